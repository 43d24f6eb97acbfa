// Long lists with numbers past their marker style's range in a real window, as a page and as news text: the
// window draws them and its main loop goes on, each item numbered as litehtml numbers it.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include "textRepeat.h"
#include <string>

namespace
{
gboolean count_tick(gpointer ticks)
{
  ++*static_cast<int *>(ticks);
  return G_SOURCE_CONTINUE;
}

const std::string ROMAN_LIST =
  "<ol id=list start=2147483647 style='list-style-type: lower-roman'>" + text_repeat("<li>item</li>", 20000) + "</ol>";

// The numbers the first, second and last items hold.
void expect_numbers(TestWindow &w, const char *as)
{
  const std::vector<HELEMENT> items = w.select(w.byId("list"), "li");
  ASSERT_EQ(items.size(), 20000u) << as;
  EXPECT_EQ(w.attr(items.front(), "list_index"), "2147483647") << as;
  EXPECT_EQ(w.attr(items[1], "list_index"), "2147483647") << as;
  EXPECT_EQ(w.attr(items.back(), "list_index"), "2147483647") << as;
}
} // namespace

TEST(HtmlEngineListMarkers, TwentyThousandRomanItemsFromTheLargestStartShow)
{
  TestWindow w(400, 300);
  ASSERT_TRUE(w.load("<body>" + ROMAN_LIST + "</body>"));
  ASSERT_TRUE(w.show());
  expect_numbers(w, "as a page");
  EXPECT_GT(w.inkIn(0, 0, 400, 300), 0);

  TestWindow news(400, 300);
  ASSERT_TRUE(news.load("<body><p>News</p><div id=news></div></body>"));
  ASSERT_TRUE(news.show());
  int ticks = 0;
  const guint timer = g_timeout_add(5, count_tick, &ticks);
  EXPECT_EQ(engine().setElementHtml(news.byId("news"), reinterpret_cast<const uint8_t *>(ROMAN_LIST.data()),
                                    uint32_t(ROMAN_LIST.size()), HE_SIH_REPLACE_CONTENT),
            HE_OK);
  EXPECT_TRUE(pump_until([&] { return ticks >= 3; }));
  EXPECT_TRUE(news.waitFrame());
  g_source_remove(timer);
  expect_numbers(news, "as news text");
}
