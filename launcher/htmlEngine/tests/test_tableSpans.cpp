// Table spans of any size in a real window, as a page and as news text: cells keep the spans HTML gives them,
// and the tables whose grids would pass the engine's budget of grid cells show as plain blocks with one log line.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include "textRepeat.h"
#include <string>

namespace
{
const char *const GRID_LOG = "htmlEngine: tables whose grids pass the budget of 500000 cells";

size_t count_of(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    n++;
  return n;
}

int set_html(HELEMENT he, const std::string &html)
{
  return engine().setElementHtml(he, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()),
                                 HE_SIH_REPLACE_CONTENT);
}

// One attribute as the markup gives it, and what the element holds after the markup pass ("" for no change).
struct SpanCase
{
  const char *markup;  // the tag's attribute text, on an element with the id "e"
  const char *tag;
  const char *attribute;
  const char *held;
};

const SpanCase SPAN_CASES[] = {
  {"colspan=2147483647", "td", "colspan", "1000"},
  {"colspan=\"1000000\"", "td", "colspan", "1000"},
  {"COLSPAN='99999999999999999999'", "th", "colspan", "1000"},
  {"colspan=1000", "td", "colspan", "1000"},
  {"colspan=3", "td", "colspan", "3"},
  {"colspan=' +7px'", "td", "colspan", "7"},
  {"colspan=0", "td", "colspan", "1"},
  {"colspan=-5", "td", "colspan", "1"},
  {"colspan=two", "td", "colspan", "1"},
  {"colspan", "td", "colspan", "1"},
  {"rowspan=2147483647", "td", "rowspan", "65534"},
  {"rowspan=65535", "th", "rowspan", "65534"},
  {"rowspan=0", "td", "rowspan", "0"},
  {"rowspan=-1", "td", "rowspan", "1"},
  {"rowspan=''", "td", "rowspan", "1"},
  {"rowspan=12", "td", "rowspan", "12"},
  {"start=2147483647", "ol", "start", "2147483647"},
  {"start=99999999999", "ol", "start", "2147483647"},
  {"start=-2147483649", "ol", "start", "-2147483648"},
  {"start=-3", "ol", "start", "-3"},
  {"start=x", "ol", "start", "1"},
  // HTML gives these attributes no meaning on other elements: they stay as they are.
  {"colspan=2147483647", "div", "colspan", "2147483647"},
  {"start=99999999999", "ul", "start", "99999999999"},
};

// A page's tables with the cells a<k> and b<k> side by side in the first row of table k: side by side while the
// table is laid out as a table, one below the other once it is laid out as plain blocks.
struct GridCase
{
  const char *name;
  std::string html;
  int tables;
  int flatFrom;  // the first table laid out flat (`tables` when none is)
  const char *logged;  // the end of the log line, or "" for none
};

std::string first_row(int k, const std::string &bAttributes = "")
{
  const std::string n = std::to_string(k);
  return "<table id=t" + n + "><tr><td id=a" + n + ">a</td><td id=b" + n + " " + bAttributes + ">b</td></tr>";
}

std::vector<GridCase> grid_cases()
{
  const std::string cellDivs = "<div style='display: table'><div style='display: table-row'><div id=a0 "
                               "style='display: table-cell'>a</div><div id=b0 style='display: table-cell' "
                               "colspan=2147483647>b</div></div></div>";
  std::string tablesOf100000, tablesOf1000;
  for (int k = 0; k < 6; k++)
    tablesOf100000 += first_row(k, "colspan=1000") + text_repeat("<tr><td colspan=1000>x</td></tr>", 99) + "</table>";
  for (int k = 0; k < 600; k++)
    tablesOf1000 += first_row(k, "colspan=999") + "</table>";
  return {
    {"one cell spanning 2147483647 columns", first_row(0, "colspan=2147483647") + "</table>", 1, 1, ""},
    {"a table of 100 rows of 10 cells", first_row(0) + text_repeat("<tr>" + text_repeat("<td>x</td>", 10) + "</tr>", 99) +
       "</table>", 1, 1, ""},
    {"1000 rows of cells spanning 1000 columns", first_row(0, "colspan=1000") +
       text_repeat("<tr><td colspan=1000>x</td></tr>", 999) + "</table>", 1, 0, ": 1, the largest of 1001000 cells\n"},
    {"3000 rows each pushed aside by the spans of the rows above", first_row(0, "rowspan=2147483647") +
       text_repeat("<tr><td rowspan=2147483647>x</td></tr>", 2999) + "</table>", 1, 0, ": 1, the largest of 9000000 cells\n"},
    {"one long row among 999 short ones", "<table id=t0><tr><td id=a0>a</td><td id=b0>b</td>" +
       text_repeat("<td>x</td>", 998) + "</tr>" + text_repeat("<tr><td>x</td></tr>", 999) + "</table>", 1, 0,
     ": 1, the largest of 1000000 cells\n"},
    {"a table of divs with a cell spanning 2147483647 columns", cellDivs, 1, 0, ": 1, the largest of 2147483648 cells\n"},
    {"six tables of 100,100 cells", tablesOf100000, 6, 4, ": 2, the largest of 100100 cells\n"},
    {"600 tables of 1,000 cells", tablesOf1000, 600, 500, ": 100, the largest of 1000 cells\n"},
  };
}

// Whether table k's first two cells stand side by side; -1 when they are missing.
int side_by_side(TestWindow &w, int k)
{
  HELEMENT a = w.byId("a" + std::to_string(k)), b = w.byId("b" + std::to_string(k));
  if (!a || !b)
    return -1;
  return w.location(b).left >= w.location(a).right ? 1 : 0;
}

// Checks the tables of a case as shown in `w`, and what the engine logged.
void expect_grids(TestWindow &w, const GridCase &c, const std::string &log, const char *as)
{
  for (int k = 0; k < c.tables; k++)
  {
    EXPECT_EQ(side_by_side(w, k), k < c.flatFrom ? 1 : 0) << c.name << as << ", table " << k;
    EXPECT_EQ(w.text(w.byId("b" + std::to_string(k))), "b") << c.name << as;
  }
  if (*c.logged)
  {
    EXPECT_EQ(count_of(log, GRID_LOG), 1u) << c.name << as << ": " << log;
    EXPECT_EQ(count_of(log, std::string(GRID_LOG) + " are laid out as plain blocks" + c.logged), 1u)
      << c.name << as << ": " << log;
  }
  else
  {
    EXPECT_EQ(count_of(log, GRID_LOG), 0u) << c.name << as << ": " << log;
  }
}

std::string span_markup(const SpanCase &c)
{
  const std::string tag = c.tag;
  const std::string open = "<" + tag + " id=e " + c.markup + ">x";
  if (tag == "td" || tag == "th")
    return "<table><tr>" + open + "</" + tag + "></tr></table>";
  if (tag == "ol" || tag == "ul")
    return open + "<li>x</li></" + tag + ">";
  return open + "</" + tag + ">";
}
} // namespace

// Each span and start as a page and as news text: the element holds the value HTML reads, within its range.
TEST(HtmlEngineTableSpans, SpansAndStartsAreReadWithinHtmlsRanges)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<body><div id=news></div></body>"));
  for (const SpanCase &c : SPAN_CASES)
  {
    TestWindow page;
    ASSERT_TRUE(page.load("<body>" + span_markup(c) + "</body>")) << c.markup;
    EXPECT_EQ(page.tag(page.byId("e")), c.tag) << c.markup;
    EXPECT_EQ(page.attr(page.byId("e"), c.attribute), c.held) << c.markup;

    ASSERT_EQ(set_html(w.byId("news"), span_markup(c)), HE_OK) << c.markup;
    EXPECT_EQ(w.attr(w.byId("e"), c.attribute), c.held) << c.markup << " as news text";
  }
  EXPECT_TRUE(w.show());
}

// Each case as a page, and as news text set into a shown page: the tables within the budget are laid out as
// tables, those past it as plain blocks with one log line, and the window draws. A table styled again (a class
// set by a script) is laid out flat again without another log line.
TEST(HtmlEngineTableSpans, GridsPastTheBudgetAreLaidOutAsPlainBlocks)
{
  for (const GridCase &c : grid_cases())
  {
    TestWindow w(400, 300);
    testing::internal::CaptureStderr();
    const bool loaded = w.load("<body>" + c.html + "</body>");
    EXPECT_TRUE(w.show()) << c.name;
    engine().setAttributeByName(w.byId("t" + std::to_string(c.tables - 1)), "class", u"late");
    w.waitFrame();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << c.name;
    expect_grids(w, c, log, "");
    EXPECT_GT(w.inkIn(0, 0, 400, 300), 0) << c.name;

    TestWindow news(400, 300);
    ASSERT_TRUE(news.load("<body><p>News</p><div id=news></div></body>")) << c.name;
    ASSERT_TRUE(news.show()) << c.name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_html(news.byId("news"), c.html), HE_OK) << c.name;
    news.waitFrame();
    expect_grids(news, c, testing::internal::GetCapturedStderr(), " as news text");
  }
}

// A span set by a script is not read by the markup pass: litehtml builds the grid again when the table is styled
// again (here by a class set on it), and a table the span takes past the budget is laid out as plain blocks then,
// with one log line.
TEST(HtmlEngineTableSpans, ASpanSetByAScriptIsBoundedToo)
{
  TestWindow w(400, 300);
  ASSERT_TRUE(w.load("<body>" + first_row(0) + "<tr><td>x</td></tr></table></body>"));
  ASSERT_TRUE(w.show());
  EXPECT_EQ(side_by_side(w, 0), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine().setAttributeByName(w.byId("b0"), "colspan", u"2147483647"), HE_OK);
  EXPECT_EQ(engine().setAttributeByName(w.byId("t0"), "class", u"late"), HE_OK);
  w.waitFrame();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(side_by_side(w, 0), 0);
  EXPECT_EQ(count_of(log, std::string(GRID_LOG) + " are laid out as plain blocks: 1, the largest of 4294967296 cells\n"),
            1u)
    << log;
  EXPECT_GT(w.inkIn(0, 0, 400, 300), 0);
}

// News text with a table of 300,300 cells set again in place of itself (and a third time, after its own table
// went from memory): the table leaving makes room for the one that comes, so each stays laid out as a table.
TEST(HtmlEngineTableSpans, NewsSetAgainKeepsItsTableWithinTheBudget)
{
  const std::string news = first_row(0, "colspan=1000") + text_repeat("<tr><td colspan=1000>x</td></tr>", 299) +
                           "</table>";
  TestWindow w(400, 300);
  ASSERT_TRUE(w.load("<body><div id=news></div></body>"));
  ASSERT_TRUE(w.show());
  for (int i = 0; i < 3; i++)
  {
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_html(w.byId("news"), news), HE_OK);
    w.waitFrame();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(side_by_side(w, 0), 1) << "set " << i + 1;
    EXPECT_EQ(count_of(log, GRID_LOG), 0u) << "set " << i + 1 << ": " << log;
  }
}
