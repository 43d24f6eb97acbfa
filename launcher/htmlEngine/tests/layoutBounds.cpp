// The bounds over real litehtml documents: the tables, inline-blocks and floats that litehtml lays out again per
// level of nesting are laid out as plain blocks past the budget, what it lays out once is left alone; and the
// tables whose grids would pass the budget of grid cells are laid out as plain blocks before litehtml builds them.
#include <heContainer.h>
#include <heLayoutBounds.h>
#include <heMasterCss.h>
#include <gtest/gtest.h>
#include <litehtml/html_tag.h>
#include <stdexcept>
#include <string>

namespace
{
// Layouts of div boxes so far, and the count past which a layout stops with an exception: a layout that would
// take hours ends the case instead.
struct LayoutCount
{
  long count = 0;
  long limit = 0;
};
LayoutCount layouts;

struct LayoutLimitPassed : std::runtime_error
{
  LayoutLimitPassed() : std::runtime_error("layout limit passed") {}
};

// A div that counts its layouts: litehtml works out a box's margins, padding and borders each time it lays it out.
class CountingDiv final : public litehtml::html_tag
{
public:
  using html_tag::html_tag;
  void calc_outlines(int parentWidth) override
  {
    if (++layouts.count > layouts.limit)
      throw LayoutLimitPassed();
    html_tag::calc_outlines(parentWidth);
  }
};

class DivHost final : public htmlengine::IContainerHost
{
public:
  litehtml::element::ptr createElement(const char *tag, const litehtml::string_map &,
                                       const std::shared_ptr<litehtml::document> &doc) override
  {
    if (std::string(tag) == "html" && boundedRoot)
      return htmlengine::layout_make_root(doc);
    return std::string(tag) == "div" ? std::make_shared<CountingDiv>(doc) : nullptr;
  }
  bool boundedRoot = true;  // the page's root as the engine makes it
  void requestImage(const std::string &) override {}
  const htmlengine::Image *findImage(const std::string &) override { return nullptr; }
  void importCss(const std::string &, std::string &text) override { text.clear(); }
  void clientSize(int &w, int &h) override { w = 800, h = 600; }
  void setCursor(const char *) override {}
};

struct Documents
{
  Documents() { container.setHost(&host); }
  litehtml::document::ptr load(const std::string &html)
  {
    return litehtml::document::createFromUTF8(html.c_str(), &container, &htmlengine::master_context());
  }
  // Lays the document out with `limit` div layouts at the most; false when it passed them.
  bool render(const litehtml::document::ptr &doc, long limit)
  {
    layouts = {0, limit};
    try
    {
      doc->render(800);
      return true;
    }
    catch (const LayoutLimitPassed &)
    {
      return false;
    }
  }
  DivHost host;
  htmlengine::Container container;
};

// Visits the tree below `root` (itself included) without recursion, until `visit` answers true; that node.
template <class Visit>
litehtml::element::ptr find_node(const litehtml::element::ptr &root, Visit &&visit)
{
  std::vector<litehtml::element::ptr> stack{root};
  while (!stack.empty())
  {
    litehtml::element::ptr e = stack.back();
    stack.pop_back();
    if (visit(e))
      return e;
    for (size_t i = 0; i < e->get_children_count(); i++)
      stack.push_back(e->get_child(int(i)));
  }
  return nullptr;
}

long nodes_of(const litehtml::element::ptr &root)
{
  long n = 0;
  find_node(root, [&](const litehtml::element::ptr &) {
    n++;
    return false;
  });
  return n;
}

litehtml::element::ptr by_id(const litehtml::element::ptr &root, const char *id)
{
  return find_node(root, [&](const litehtml::element::ptr &e) {
    const char *v = e->get_attr("id");
    return v && std::string(v) == id;
  });
}

// One level of nesting: the markup that opens it and the markup that closes it.
struct Case
{
  const char *name;
  const char *open, *close, *style;
  bool laidOutPerLevel;  // litehtml lays the content out again for each level
};

const Case CASES[] = {
  {"tables", "<table><tr><td><div>", "</div></td></tr></table>", "", true},
  {"cells with percentage widths and spans",
   "<table width=100%><tr><td colspan=2>a</td></tr><tr><td width=30%>b</td><td width=70%><div>",
   "</div></td></tr></table>", "", true},
  {"tables made of divs", "<div class=t><div class=r><div class=c>", "</div></div></div>",
   ".t { display: table } .r { display: table-row } .c { display: table-cell }", true},
  {"table cells without a table", "<div class=c>", "</div>", ".c { display: table-cell }", true},
  {"inline tables", "<div class=t>", "</div>", ".t { display: inline-table }", true},
  {"inline-blocks beside inline-blocks", "<div class=i>a</div><div class=i>", "</div>",
   ".i { display: inline-block }", true},
  {"inline-blocks with percentage padding", "<div class=i>", "</div>",
   ".i { display: inline-block; padding: 0 1% }", true},
  {"floats beside floats", "<div class=f>a</div><div class=f>", "</div>", ".f { float: left }", true},
  {"floats in table cells", "<table><tr><td><div class=f>", "</div></td></tr></table>", ".f { float: left }", true},
  {"inline-blocks around tables", "<div class=i>a</div><div class=i><table><tr><td><div>",
   "</div></td></tr></table></div>", ".i { display: inline-block }", true},
  {"absolutely positioned boxes", "<div class=a>a</div><div class=a>", "</div>", ".a { position: absolute }", false},
  {"blocks with percentage widths", "<div class=w>", "</div>", ".w { width: 50% }", false},
};

std::string nested(const Case &c, int levels)
{
  std::string html = std::string("<html><head><style>") + c.style + "</style></head><body>";
  for (int i = 0; i < levels; i++)
    html += c.open;
  html += "<span id=leaf>leaf</span>";
  for (int i = 0; i < levels; i++)
    html += c.close;
  return html + "</body></html>";
}

// The div that holds the leaf: the innermost box of the nesting.
litehtml::element::ptr innermost(const litehtml::document::ptr &doc)
{
  litehtml::element::ptr e = by_id(doc->root(), "leaf");
  while (e && std::string(e->get_tagName()) != "div")
    e = e->parent();
  return e;
}

// The outermost box of the nesting, the body's first child (for table parts without a table, the table that
// litehtml makes around them).
litehtml::element::ptr outermost(const litehtml::document::ptr &doc)
{
  litehtml::element::ptr body = by_id(doc->root(), "leaf");
  while (body && !body->is_body())
    body = body->parent();
  return body && body->get_children_count() ? body->get_child(0) : nullptr;
}

constexpr int LEVELS = 40;
constexpr double BUDGET = 400000;  // below the engine's, so that the cases stay small
constexpr long RUNAWAY = 200000;   // div layouts that 40 levels of boxes laid out once never reach
} // namespace

// The fixture sees the fault: without the bound, 40 levels of each kind that litehtml lays out again per level
// run away, while the kinds it lays out once stay near one layout a box.
TEST(LayoutBounds, WithoutTheBoundNestedBoxesAreLaidOutAgainPerLevel)
{
  Documents docs;
  for (const Case &c : CASES)
  {
    auto doc = docs.load(nested(c, LEVELS));
    ASSERT_TRUE(doc) << c.name;
    const long nodes = nodes_of(doc->root());
    EXPECT_EQ(!docs.render(doc, RUNAWAY), c.laidOutPerLevel) << c.name;
    if (!c.laidOutPerLevel)
    {
      EXPECT_LE(layouts.count, 4 * nodes) << c.name;
    }
  }
}

TEST(LayoutBounds, NestedBoxesPastTheBudgetAreLaidOutAsPlainBlocks)
{
  Documents docs;
  for (const Case &c : CASES)
  {
    auto doc = docs.load(nested(c, LEVELS));
    ASSERT_TRUE(doc) << c.name;
    const long nodes = nodes_of(doc->root());
    const litehtml::element::ptr top = outermost(doc), deep = innermost(doc);
    ASSERT_TRUE(top && deep) << c.name;
    const litehtml::style_display topDisplay = top->get_display();
    const litehtml::element_float topFloat = top->get_float();

    htmlengine::LayoutBounds bounds;
    const htmlengine::LayoutBound bound = bounds.apply(doc->root(), BUDGET);
    EXPECT_LE(bound.work, BUDGET) << c.name;
    // Each box is laid out at most once per unit of the estimate (and litehtml works its outlines out twice in a
    // layout): the layout ends within the bound.
    EXPECT_TRUE(docs.render(doc, 2 * (long(BUDGET) + nodes))) << c.name;
    EXPECT_LE(double(layouts.count), 2 * (bound.work + double(nodes))) << c.name;
    if (c.laidOutPerLevel)
    {
      EXPECT_GE(bound.levels, unsigned(LEVELS)) << c.name;
      EXPECT_LT(bound.kept, bound.levels) << c.name;
      EXPECT_GE(bound.kept, 1u) << c.name;
      EXPECT_GT(bound.flattened, 0u) << c.name;
      // The outer levels keep their layout; the deep ones are blocks in the flow.
      EXPECT_EQ(top->get_display(), topDisplay) << c.name;
      EXPECT_EQ(top->get_float(), topFloat) << c.name;
      EXPECT_EQ(deep->get_display(), litehtml::display_block) << c.name;
      EXPECT_EQ(deep->get_float(), litehtml::float_none) << c.name;
    }
    else
    {
      EXPECT_EQ(bound.levels, 0u) << c.name;
      EXPECT_EQ(bound.flattened, 0u) << c.name;
    }
    // The content stays, and the next layout of the same tree makes the same cut.
    litehtml::tstring text;
    doc->root()->get_text(text);
    EXPECT_NE(text.find("leaf"), litehtml::tstring::npos) << c.name;
    const htmlengine::LayoutBound again = bounds.apply(doc->root(), BUDGET);
    EXPECT_EQ(again.kept, bound.kept) << c.name;
    EXPECT_EQ(again.flattened, bound.flattened) << c.name;
    EXPECT_TRUE(docs.render(doc, 2 * (long(BUDGET) + nodes))) << c.name;
    // And after the whole tree is styled again (as a late style sheet does; litehtml's own table boxes around
    // table parts without a table lose their display then, so fewer boxes may need the cut).
    doc->root()->refresh_styles();
    doc->root()->parse_styles();
    doc->root()->init();
    const htmlengine::LayoutBound restyled = bounds.apply(doc->root(), BUDGET);
    EXPECT_EQ(restyled.kept, bound.kept) << c.name;
    EXPECT_LE(restyled.work, BUDGET) << c.name;
    EXPECT_TRUE(docs.render(doc, 2 * (long(BUDGET) + nodes))) << c.name;
    EXPECT_EQ(deep->get_display(), c.laidOutPerLevel ? litehtml::display_block : deep->get_display()) << c.name;
  }
}

// At the engine's own budget: 40 nested tables keep their outer levels as tables and lay out within the bound,
// and so does a tree of tables three cells wide.
TEST(LayoutBounds, DeepAndWideTablesAtTheEngineBudget)
{
  Documents docs;
  std::string wide = "<span id=leaf>leaf</span>";
  for (int level = 0; level < 7; level++)
    wide = "<table><tr><td><div>" + wide + "</div></td><td><div>" + wide + "</div></td><td><div>" + wide +
           "</div></td></tr></table>";
  const std::pair<const char *, std::string> pages[] = {
    {"forty nested tables", nested(CASES[0], LEVELS)},
    {"a tree of tables", "<html><body>" + wide + "</body></html>"},
  };
  for (const auto &[name, html] : pages)
  {
    auto doc = docs.load(html);
    ASSERT_TRUE(doc) << name;
    const double nodes = double(nodes_of(doc->root()));
    htmlengine::LayoutBounds bounds;
    const htmlengine::LayoutBound bound = bounds.apply(doc->root(), htmlengine::LAYOUT_MAX_WORK);
    EXPECT_GT(bound.flattened, 0u) << name;
    EXPECT_GE(bound.kept, 2u) << name;
    EXPECT_LE(bound.work, htmlengine::LAYOUT_MAX_WORK) << name;
    EXPECT_TRUE(docs.render(doc, long(2 * (htmlengine::LAYOUT_MAX_WORK + nodes)))) << name;
  }
}

// A mail-style page: tables five deep with percentage widths, images and text in every column, laid out as styled.
TEST(LayoutBounds, MailStylePagesAreNotCut)
{
  std::string column;
  for (int i = 0; i < 4; i++)
    column += "<p>Patch notes, events and the new season's rewards in a paragraph of ordinary news text.</p>";
  std::string row = "<tr><td width=50%><table width=100%><tr><td><img src=a.png width=120 height=80></td><td>" +
                    column + "</td></tr></table></td><td width=50%><table width=100%><tr><td>" + column +
                    "</td></tr></table></td></tr>";
  std::string rows;
  for (int i = 0; i < 8; i++)
    rows += "<tr><td><table width=100%>" + row + "</table></td></tr>";
  const std::string html = "<html><body><table width=100%><tr><td align=center><table width=600><tr><td>"
                           "<table width=100%>" + rows + "</table></td></tr></table></td></tr></table></body></html>";
  Documents docs;
  auto doc = docs.load(html);
  ASSERT_TRUE(doc);
  htmlengine::LayoutBounds bounds;
  const htmlengine::LayoutBound bound = bounds.apply(doc->root(), htmlengine::LAYOUT_MAX_WORK);
  EXPECT_GE(bound.levels, 5u);
  EXPECT_EQ(bound.flattened, 0u);
  EXPECT_EQ(bound.kept, bound.levels);
  EXPECT_LT(bound.work, htmlengine::LAYOUT_MAX_WORK / 4);
}

namespace
{
std::string repeat(const std::string &piece, int count)
{
  std::string out;
  for (int i = 0; i < count; i++)
    out += piece;
  return out;
}

std::string spanned_rows(const std::string &attributes, int rows)
{
  return "<table>" + repeat("<tr><td " + attributes + ">x</td></tr>", rows) + "</table>";
}

const char *const CELL_DIVS = "<style>.t { display: table } .r { display: table-row } .c { display: table-cell }"
                              "</style>";

struct GridCase
{
  const char *name;
  std::string body;
  size_t held;      // the grid cells litehtml builds with the bound
  size_t restyled;  // and after the tree is styled again as a whole (tables of divs lose their display then)
};
} // namespace

// Without the bound, litehtml builds a grid cell for every column of every row as it loads the page.
TEST(LayoutBounds, WithoutTheBoundGridsTakeACellForEveryColumnOfEveryRow)
{
  Documents docs;
  docs.host.boundedRoot = false;
  auto doc = docs.load("<html><body>" + spanned_rows("colspan=1000", 600) + "</body></html>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(htmlengine::layout_grid_cells(doc->root()), 600000u);
}

// The cells of the grids litehtml builds, with the bound: a table within what is left of the budget gets its
// whole grid, one past it none, laid out as plain blocks with its rows and cells; the tables count in document
// order, and the text stays.
TEST(LayoutBounds, GridsAreBuiltWithinTheBudgetOfCells)
{
  const GridCase cases[] = {
    {"spans across and down", "<table><tr><td colspan=3>x</td><td>b</td></tr><tr><td rowspan=2>c</td></tr><tr><td>d"
     "</td><td>e</td></tr></table>", 12, 12},
    {"600 rows of cells spanning 1000 columns", spanned_rows("colspan=1000", 600), 0, 0},
    {"400 rows of cells spanning 1000 columns", spanned_rows("colspan=1000", 400), 400000, 400000},
    {"3000 rows each pushed aside by the spans above", spanned_rows("rowspan=65534", 3000), 0, 0},
    {"700 rows each pushed aside by the spans above", spanned_rows("rowspan=65534", 700), 490000, 490000},
    {"rows spanning 0 rows, which litehtml reads as 1", spanned_rows("rowspan=0", 700), 700, 700},
    {"one long row among 999 short ones", "<table><tr>" + repeat("<td>x</td>", 1000) + "</tr>" +
     repeat("<tr><td>x</td></tr>", 999) + "</table>", 0, 0},
    {"a table of divs with a cell spanning 2147483647 columns", std::string(CELL_DIVS) + "<div class=t><div class=r>"
     "<div class=c colspan=2147483647>x</div></div></div>", 0, 0},
    {"a table of divs with a cell spanning 450000 columns", std::string(CELL_DIVS) + "<div class=t><div class=r>"
     "<div class=c colspan=450000>x</div></div></div>", 450000, 0},
    {"six tables of 100,000 cells", repeat(spanned_rows("colspan=1000", 100), 6), 500000, 500000},
    {"a table nested in a refused one", "<table>" + repeat("<tr><td colspan=1000>x</td></tr>", 600) +
     "<tr><td><table><tr><td colspan=7>inner</td></tr></table></td></tr></table>", 7, 7},
  };
  Documents docs;
  for (const GridCase &c : cases)
  {
    auto doc = docs.load("<html><body>" + c.body + "</body></html>");
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(htmlengine::layout_grid_cells(doc->root()), c.held) << c.name;
    EXPECT_TRUE(docs.render(doc, RUNAWAY)) << c.name;
    litehtml::tstring text;
    doc->root()->get_text(text);
    EXPECT_NE(text.find('x'), litehtml::tstring::npos) << c.name;
    // Styled again as a whole, the tree makes the same grids.
    doc->root()->refresh_styles();
    doc->root()->parse_styles();
    doc->root()->init();
    EXPECT_EQ(htmlengine::layout_grid_cells(doc->root()), c.restyled) << c.name << ", styled again";
  }
}

// A table goes through every cell of its grid on each of its passes: a grid just within the budget of cells is
// laid out as a table at the top and one level down, and nested deeper it is laid out as plain blocks within the
// layout budget, while the outer tables keep their layout.
TEST(LayoutBounds, GridCellsCountInTheLayoutWork)
{
  Documents docs;
  for (int around : {0, 1, 4})
  {
    std::string html = "<table id=grid>" + repeat("<tr><td colspan=1000>x</td></tr>", 499) + "</table>";
    for (int i = 0; i < around; i++)
      html = "<table id=t" + std::to_string(i) + "><tr><td>" + html + "</td></tr></table>";
    auto doc = docs.load("<html><body>" + html + "</body></html>");
    ASSERT_TRUE(doc) << around;
    ASSERT_EQ(htmlengine::layout_grid_cells(doc->root()), 499000u + size_t(around)) << around;
    htmlengine::LayoutBounds bounds;
    const htmlengine::LayoutBound bound = bounds.apply(doc->root(), htmlengine::LAYOUT_MAX_WORK);
    EXPECT_LE(bound.work, htmlengine::LAYOUT_MAX_WORK) << around;
    const litehtml::element::ptr grid = by_id(doc->root(), "grid");
    ASSERT_TRUE(grid) << around;
    EXPECT_EQ(grid->get_display(), around < 2 ? litehtml::display_table : litehtml::display_block) << around;
    EXPECT_EQ(bound.flattened > 0, around >= 2) << around;
    if (around)
    {
      EXPECT_EQ(by_id(doc->root(), "t0")->get_display(), litehtml::display_table) << around;
    }
  }
}
