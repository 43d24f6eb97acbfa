// Selector matching over deep trees: selectors that fail near their left end are worked out once per element
// and part, so they cost no more than their depth allows, and what still costs too much stops at the budget.
#include <gtest/gtest.h>
#include "engineFixture.h"

namespace
{
std::string nested_divs(int depth, const std::string &leaf)
{
  std::string open, close;
  for (int i = 0; i < depth; i++)
  {
    open += "<div class=d" + std::to_string(i % 3) + ">";
    close += "</div>";
  }
  return open + leaf + close;
}

std::string stderr_of(const std::function<void()> &body)
{
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

const char *budget_line = "selector matching passed the engine's budget of 50000000 steps";
} // namespace

// Near misses over 200 nested divs (each of them took litehtml minutes, growing exponentially with the
// combinators) match nothing; selectors that match still do, at every combinator, and nothing is logged.
TEST(HtmlEngineSelectorMatching, NearMissesOverDeepTreesMatchNothingAndTheRestStillMatch)
{
  std::string many = "div";
  for (int i = 0; i < 24; i++)
    many += " div";
  const std::string css = ".none div div div div { color: red }\n"
                          ".none " + many + " { color: red }\n"
                          "div div div > div + div ~ .none span { color: red }\n"
                          "body > .d0 .d1 .d2 div div span#leaf { color: green }\n"
                          ".d1 > .d2 > .d0 span { font-weight: bold }\n"
                          "body div.d0 div:not(.d0) > span { font-style: italic }\n";
  TestWindow w(400, 300);
  bool loaded = false;
  const std::string log = stderr_of([&] {
    loaded = w.load("<html><head><style>" + css + "</style></head><body>" +
                    nested_divs(200, "<span id=leaf>leaf</span>") + "</body></html>");
  });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(log.find(budget_line), std::string::npos) << log;
  HELEMENT leaf = w.byId("leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(w.style(leaf, "color"), "green");
  EXPECT_EQ(w.style(leaf, "font-weight"), "bold");
  EXPECT_EQ(w.style(leaf, "font-style"), "italic");
  ASSERT_TRUE(w.show());
}

// 200 short rules that each miss near their left end over 256 nested divs (a 7 KB sheet; a minute of matching
// even when each part is worked out once): matching stops at the budget with one log line, and the page shows.
TEST(HtmlEngineSelectorMatching, MatchingPastTheBudgetStopsWithOneLogLine)
{
  std::string css;
  for (int i = 0; i < 200; i++)
    css += ".n" + std::to_string(i) + " div div div div div div div div { color: red }\n";
  TestWindow w(400, 300);
  bool loaded = false;
  const std::string log = stderr_of([&] {
    loaded = w.load("<html><head><style>" + css + "</style></head><body><p id=p>shown</p>" +
                    nested_divs(256, "x") + "</body></html>");
  });
  ASSERT_TRUE(loaded);
  size_t lines = 0;
  for (size_t p = log.find(budget_line); p != std::string::npos; p = log.find(budget_line, p + 1))
    lines++;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("htmlEngine: page load: selector matching passed"), std::string::npos) << log;
  EXPECT_EQ(w.text(w.byId("p")), "shown");
  ASSERT_TRUE(w.show());
  EXPECT_GT(w.inkIn(0, 0, 200, 60), 0);
}
