// Nested tables in a real window, as a page and as news text set into one: the window draws them and its main
// loop goes on, the outer levels laid out as tables and the deep ones as plain blocks, with one log line.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include <string>

namespace
{
constexpr int LEVELS = 40;
const char *const CUT_LOG = "are laid out as plain blocks";

// One level of nesting with two cells in a row: a small one (id a<level>) and one holding the next level (id
// b<level>). Side by side while the level is laid out as a table; one below the other once it is laid out flat.
struct Nesting
{
  const char *name;
  const char *style;
  std::string (*open)(int level);
  const char *close;
};

std::string markup_level(int i)
{
  const std::string n = std::to_string(i);
  return "<table><tr><td id=a" + n + ">a</td><td id=b" + n + ">";
}

std::string css_level(int i)
{
  const std::string n = std::to_string(i);
  return "<div class=t><div class=r><div class=c id=a" + n + ">a</div><div class=c id=b" + n + ">";
}

const Nesting NESTINGS[] = {
  {"markup tables", "", markup_level, "</td></tr></table>"},
  {"tables made of divs", ".t { display: table } .r { display: table-row } .c { display: table-cell }", css_level,
   "</div></div></div>"},
};

std::string nested(const Nesting &n)
{
  std::string html;
  for (int i = 0; i < LEVELS; i++)
    html += n.open(i);
  html += "<span id=leaf>leaf</span>";
  for (int i = 0; i < LEVELS; i++)
    html += n.close;
  return html;
}

size_t count_of(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    n++;
  return n;
}

// The first level whose two cells stand one below the other; every level above it is side by side and every
// one below stacked (LEVELS when none is stacked, -1 when the cells are missing or mixed).
int first_flat_level(TestWindow &w)
{
  int first = LEVELS;
  for (int i = 0; i < LEVELS; i++)
  {
    HELEMENT a = w.byId("a" + std::to_string(i)), b = w.byId("b" + std::to_string(i));
    if (!a || !b)
      return -1;
    const HeRect ra = w.location(a), rb = w.location(b);
    const bool sideBySide = rb.left >= ra.right;
    if (!sideBySide && first == LEVELS)
      first = i;
    if (sideBySide && first != LEVELS)
      return -1;
  }
  return first;
}

gboolean count_tick(gpointer ticks)
{
  ++*static_cast<int *>(ticks);
  return G_SOURCE_CONTINUE;
}

// Sets news text into the element with the id "news" as the launcher's script does, then waits until a timer has
// fired three times and a frame is drawn; what the engine logged meanwhile.
std::string set_news(TestWindow &w, const std::string &news, const char *name)
{
  int ticks = 0;
  const guint timer = g_timeout_add(5, count_tick, &ticks);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine().setElementHtml(w.byId("news"), reinterpret_cast<const uint8_t *>(news.data()),
                                    uint32_t(news.size()), HE_SIH_REPLACE_CONTENT),
            HE_OK)
    << name;
  EXPECT_TRUE(pump_until([&] { return ticks >= 3; })) << name;
  w.waitFrame();
  g_source_remove(timer);
  return testing::internal::GetCapturedStderr();
}
} // namespace

TEST(HtmlEngineLayoutBounds, FortyNestedTablesAsAPageShowWithTheirDeepLevelsFlat)
{
  for (const Nesting &n : NESTINGS)
  {
    TestWindow w;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(w.load(std::string("<html><head><style>") + n.style + "</style></head><body>" + nested(n) +
                       "</body></html>"))
      << n.name;
    EXPECT_TRUE(w.show()) << n.name;
    w.waitFrame();
    const int flat = first_flat_level(w);
    EXPECT_GE(flat, 2) << n.name;
    EXPECT_LT(flat, LEVELS) << n.name;
    EXPECT_EQ(w.text(w.byId("leaf")), "leaf") << n.name;
    // A deep cell styled again (a class set by a script) is laid out flat again, without another log line.
    engine().setAttributeByName(w.byId("b" + std::to_string(LEVELS - 1)), "class", u"c late");
    w.waitFrame();
    EXPECT_EQ(first_flat_level(w), flat) << n.name;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, CUT_LOG), 1u) << n.name << ": " << log;
  }
}

// News text set into a shown page, as the launcher's script sets it: the call returns, timers go on firing and
// the window draws the news.
TEST(HtmlEngineLayoutBounds, FortyNestedTablesAsNewsTextShowAndTheMainLoopGoesOn)
{
  for (const Nesting &n : NESTINGS)
  {
    TestWindow w;
    ASSERT_TRUE(w.load(std::string("<html><head><style>") + n.style +
                       "</style></head><body><p>News</p><div id=news></div></body></html>"))
      << n.name;
    ASSERT_TRUE(w.show()) << n.name;
    const std::string log = set_news(w, nested(n), n.name);
    EXPECT_EQ(count_of(log, CUT_LOG), 1u) << n.name << ": " << log;
    const int flat = first_flat_level(w);
    EXPECT_GE(flat, 2) << n.name;
    EXPECT_LT(flat, LEVELS) << n.name;
    EXPECT_GT(w.inkIn(0, 0, 400, 300), 0) << n.name;
    EXPECT_EQ(w.text(w.byId("leaf")), "leaf") << n.name;
  }
}

// Inline-blocks and floats, each beside another of its kind, 40 deep as news text: shown, with the log line.
TEST(HtmlEngineLayoutBounds, NestedShrinkToFitBoxesAsNewsTextShow)
{
  const std::pair<const char *, const char *> kinds[] = {
    {"inline-blocks", ".n { display: inline-block }"},
    {"floats", ".n { float: left }"},
  };
  for (const auto &[name, style] : kinds)
  {
    TestWindow w;
    ASSERT_TRUE(w.load(std::string("<html><head><style>") + style +
                       "</style></head><body><div id=news></div></body></html>"))
      << name;
    ASSERT_TRUE(w.show()) << name;
    std::string news;
    for (int i = 0; i < LEVELS; i++)
      news += "<div class=n>a</div><div class=n>";
    news += "<span id=leaf>leaf</span>";
    for (int i = 0; i < LEVELS; i++)
      news += "</div>";
    const std::string log = set_news(w, news, name);
    EXPECT_EQ(count_of(log, CUT_LOG), 1u) << name << ": " << log;
    EXPECT_GT(w.inkIn(0, 0, 400, 300), 0) << name;
    EXPECT_EQ(w.text(w.byId("leaf")), "leaf") << name;
  }
}

// Levels within the budget are left as they are styled, without a log line.
TEST(HtmlEngineLayoutBounds, ShallowTablesAreLaidOutAsStyled)
{
  TestWindow w;
  std::string html;
  for (int i = 0; i < 5; i++)
    html += markup_level(i);
  html += "leaf";
  for (int i = 0; i < 5; i++)
    html += "</td></tr></table>";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w.load("<body>" + html + "</body>"));
  EXPECT_TRUE(w.show());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, CUT_LOG), 0u) << log;
  for (int i = 0; i < 5; i++)
  {
    const HeRect ra = w.location(w.byId("a" + std::to_string(i))), rb = w.location(w.byId("b" + std::to_string(i)));
    EXPECT_GE(rb.left, ra.right) << i;
  }
}
