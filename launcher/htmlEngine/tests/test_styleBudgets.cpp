// Style rules past the engine's budgets, and rules litehtml cannot take, in pages and in news fragments: each rule
// is dropped with a log line naming it, and the page shows with the rest of its sheets applied.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include "textRepeat.h"

namespace
{
struct BadRule
{
  const char *name;
  std::string rule;  // would make #x red if it applied
  const char *logged;
  bool restOfSheet;  // whether the rules after it in its sheet apply (an open bracket takes the rest, as CSS reads it)
};

const std::vector<BadRule> &bad_rules()
{
  static const std::vector<BadRule> rules = {
    {"a selector of 5,000 compounds", "#x, " + text_repeat("div ", 4999) + "p { color: red }",
     "htmlEngine: style rule dropped, a selector has more than 256 compounds: #x, div div", true},
    {":not( nested 50,000 deep", "#x, p" + text_repeat(":not(", 50000) + "a" + text_repeat(")", 50000) + " { color: red }",
     "htmlEngine: style rule dropped, its brackets nest deeper than 16: #x, p:not(:not(", true},
    {":not( nested 50,000 deep, never closed", "#x, p" + text_repeat(":not(", 50000) + "a { color: red }",
     "htmlEngine: style rule dropped, it has no block: #x, p:not(:not(", false},
    {"@media (", "@media ( { #x { color: red } }", "htmlEngine: style at-rule dropped, it has no block: @media (", false},
    {"@media screen and (", "@media screen and ( { #x { color: red } }",
     "htmlEngine: style at-rule dropped, it has no block: @media screen and (", false},
    {"@media (,)", "@media (,) { #x { color: red } }",
     "htmlEngine: style at-rule dropped, no media query of it parses: @media (,)", true},
    {"a rule of 40,000 bytes", "#x { color: red; font-family: " + std::string(40000, 'a') + " }",
     "htmlEngine: style rule dropped, it is longer than 32768 bytes: #x { color: red;", true},
  };
  return rules;
}

std::string sheet_with(const BadRule &bad) { return "#x { color: green } " + bad.rule + "\n#z { font-weight: bold }"; }

// The ways a sheet reaches a page: a style element, a link and an @import.
enum class Road
{
  Style,
  Link,
  Import
};

std::string head_for(Road road, const std::string &sheet)
{
  switch (road)
  {
    case Road::Style: return "<style>" + sheet + "</style>";
    case Road::Link: return "<link rel=stylesheet href=bad.css>";
    case Road::Import: return "<style>@import url(bad.css);</style>";
  }
  return "";
}

const char *const road_names[] = {"style", "link", "import"};

const char *const body = "<p id=x>x</p><p id=y>y</p><p id=z>z</p>";

// The rest of the page's sheets applied and nothing of the dropped rule.
void expect_rest_applied(TestWindow &w, const BadRule &bad, const std::string &where)
{
  EXPECT_EQ(w.style(w.byId("x"), "color"), "green") << bad.name << where;
  EXPECT_EQ(w.style(w.byId("y"), "color"), "blue") << bad.name << where;
  if (bad.restOfSheet)
  {
    EXPECT_EQ(w.style(w.byId("z"), "font-weight"), "bold") << bad.name << where;
  }
}

bool load_with_base(TestWindow &w, const std::string &html)
{
  return engine().loadHtml(w.hwnd, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), u"res/");
}
} // namespace

TEST(HtmlEngineStyleBudgets, PageShowsWithTheRestOfItsSheets)
{
  for (const BadRule &bad : bad_rules())
    for (Road road : {Road::Style, Road::Link, Road::Import})
    {
      const std::string where = std::string(" by ") + road_names[int(road)];
      TestWindow w;
      w.resources["res/bad.css"] = sheet_with(bad);
      const std::string page = "<html><head>" + head_for(road, sheet_with(bad)) +
                               "<style>#y { color: blue }</style></head><body>" + body + "</body></html>";
      testing::internal::CaptureStderr();
      const bool loaded = load_with_base(w, page);
      const std::string log = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(loaded) << bad.name << where;
      EXPECT_NE(log.find(bad.logged), std::string::npos) << bad.name << where << ": " << log.substr(0, 300);
      expect_rest_applied(w, bad, where);
      EXPECT_TRUE(w.show()) << bad.name << where;
    }
}

TEST(HtmlEngineStyleBudgets, FirstPageWithSuchARuleShows)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<style>#x { color: green } @media ( { #x { color: red } }</style>"
                     "<style>#y { color: blue }</style>" + std::string(body)));
  EXPECT_NE(w.root(), nullptr);
  EXPECT_TRUE(w.show());
  EXPECT_EQ(w.style(w.byId("x"), "color"), "green");
}

TEST(HtmlEngineStyleBudgets, NewsFragmentGoesInWithTheRestOfItsSheets)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<style>#y { color: blue }</style><div id=news>old news</div>"));
  ASSERT_TRUE(w.show());
  for (const BadRule &bad : bad_rules())
  {
    const std::string news = "<style>" + sheet_with(bad) + "</style>" + body;
    testing::internal::CaptureStderr();
    const int set = engine().setElementHtml(w.byId("news"), reinterpret_cast<const uint8_t *>(news.data()),
                                            uint32_t(news.size()), HE_SIH_REPLACE_CONTENT);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(set, HE_OK) << bad.name;
    EXPECT_NE(log.find(bad.logged), std::string::npos) << bad.name << ": " << log.substr(0, 300);
    expect_rest_applied(w, bad, " in news");
    EXPECT_TRUE(w.waitFrame()) << bad.name;
  }
}

TEST(HtmlEngineStyleBudgets, StyleAttributesAndMediaListsDropOnlyWhatIsPastThem)
{
  TestWindow w;
  const std::string deep = text_repeat("calc(", 50000) + "1px" + text_repeat(")", 50000);
  ASSERT_TRUE(w.load("<style media='('>#y { color: red }</style>"
                     "<style media='(,), screen'>#z { font-weight: bold }</style>"
                     "<p id=x style='color: green; width: " + deep + "'>x</p>"
                     "<p id=y style='color: blue'>y</p><p id=z>z</p>"));
  EXPECT_EQ(w.style(w.byId("x"), "color"), "green");
  EXPECT_EQ(w.style(w.byId("y"), "color"), "blue");
  EXPECT_EQ(w.style(w.byId("z"), "font-weight"), "bold");
  ASSERT_TRUE(w.show());
  // A style set later goes through the same screen.
  HELEMENT y = w.byId("y");
  const std::string style = "color: green; margin: " + deep;
  EXPECT_EQ(engine().setAttributeByName(y, "style", u16(style).c_str()), HE_OK);
  EXPECT_EQ(w.style(y, "color"), "green");
  EXPECT_TRUE(w.waitFrame());
}

// litehtml parses an imported sheet inside the one that imports it: a chain of 20,000 imports ran the stack out.
TEST(HtmlEngineStyleBudgets, ImportChainsStopAtTheBudget)
{
  TestWindow w;
  const int chain = 20000;
  for (int i = 0; i < chain; i++)
    w.resources["res/s" + std::to_string(i) + ".css"] =
      "@import url(s" + std::to_string(i + 1) + ".css); #p" + std::to_string(i) + " { color: green }";
  std::string page = "<html><head><link rel=stylesheet href=s0.css><style>#y { color: blue }</style></head><body>";
  for (int i : {0, 1, 10, 64, 65, 1000})
    page += "<p id=p" + std::to_string(i) + ">x</p>";
  page += "<p id=y>y</p></body></html>";
  testing::internal::CaptureStderr();
  const bool loaded = load_with_base(w, page);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  EXPECT_NE(log.find("htmlEngine: style import dropped, the sheets import more than 64 sheets"), std::string::npos)
    << log.substr(0, 300);
  // The linked sheet and the 64 it imports apply.
  for (int i : {0, 1, 10, 64})
    EXPECT_EQ(w.style(w.byId("p" + std::to_string(i)), "color"), "green") << i;
  for (int i : {65, 1000})
    EXPECT_NE(w.style(w.byId("p" + std::to_string(i)), "color"), "green") << i;
  EXPECT_EQ(w.style(w.byId("y"), "color"), "blue");
  EXPECT_TRUE(w.show());
}

// The selectors the host looks elements up with: past the budgets they are refused as bad selectors are (a
// 100,000-deep :not( ran the stack out), and within them a selector that cannot match ends at once however its
// compounds could be placed (`span div div div div p` on 40 nested divs tried every placement).
TEST(HtmlEngineStyleBudgets, LookupSelectorsWithinTheBudgets)
{
  TestWindow w;
  ASSERT_TRUE(w.load(text_repeat("<div>", 40) + "<p id=x>x</p>" + text_repeat("</div>", 40)));
  struct Case
  {
    const char *name;
    std::string selector;
    int result;
    size_t found;
  };
  const Case cases[] = {
    {":not( 100,000 deep", "p" + text_repeat(":not(", 100000) + "a" + text_repeat(")", 100000), HE_BAD_PARAMETER, 0},
    {":not( 17 deep", "p" + text_repeat(":not(", 17) + "a" + text_repeat(")", 17), HE_BAD_PARAMETER, 0},
    {":not( 16 deep", "p" + text_repeat(":not(", 16) + "a" + text_repeat(")", 16), HE_OK, 0},
    {":not( 15 deep", "p" + text_repeat(":not(", 15) + "a" + text_repeat(")", 15), HE_OK, 1},
    {"5,000 compounds", text_repeat("div ", 4999) + "p", HE_BAD_PARAMETER, 0},
    {"256 compounds", text_repeat("div ", 255) + "p", HE_OK, 0},
    {"40 compounds that match", text_repeat("div ", 40) + "p", HE_OK, 1},
    {"a first compound that never matches", "span " + text_repeat("div ", 30) + "p", HE_OK, 0},
    {"siblings that never match", "span ~ " + text_repeat("div ~ ", 30) + "p", HE_OK, 0},
  };
  for (const Case &c : cases)
  {
    int result = -1;
    EXPECT_EQ(w.select(w.root(), c.selector, &result).size(), c.found) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}
