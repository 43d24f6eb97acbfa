// Selector matching over deep trees: selectors that fail near their left end are worked out once per element
// and part, so they cost no more than their depth allows, and what still costs too much stops at the budget.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include <optional>

namespace
{
// `depth` levels around `leaf`, each opened by `open` ending in a tag whose class is d0, d1 or d2 in turn.
std::string nested(int depth, const std::string &open, const std::string &close, const std::string &leaf)
{
  std::string opened, closed;
  for (int i = 0; i < depth; i++)
  {
    opened += open + " class=d" + std::to_string(i % 3) + ">";
    closed += close;
  }
  return opened + leaf + closed;
}

std::string nested_divs(int depth, const std::string &leaf) { return nested(depth, "<div", "</div>", leaf); }

// Lists nested `depth` deep, each item holding the next list.
std::string nested_lists(int depth, const std::string &leaf) { return nested(depth, "<ul><li", "</li></ul>", leaf); }

std::string stderr_of(const std::function<void()> &body)
{
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Loads a page of the style sheet `css` over `body` into `w`; what the engine logged meanwhile, none when the page
// did not load.
std::optional<std::string> load_logged(TestWindow &w, const std::string &css, const std::string &body)
{
  bool loaded = false;
  const std::string log = stderr_of(
    [&] { loaded = w.load("<html><head><style>" + css + "</style></head><body>" + body + "</body></html>"); });
  return loaded ? std::optional<std::string>(log) : std::nullopt;
}

const char *budget_line = "selector matching passed the engine's budget of 50000000 steps";

// A page of `css` over `body` loads without reaching the budget, and its element "leaf" is green, bold and italic.
void expect_leaf_styled(const std::string &css, const std::string &body)
{
  TestWindow w(400, 300);
  const std::optional<std::string> log = load_logged(w, css, body);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->find(budget_line), std::string::npos) << *log;
  HELEMENT leaf = w.byId("leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(w.style(leaf, "color"), "green");
  EXPECT_EQ(w.style(leaf, "font-weight"), "bold");
  EXPECT_EQ(w.style(leaf, "font-style"), "italic");
  ASSERT_TRUE(w.show());
}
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
  expect_leaf_styled(css, nested_divs(200, "<span id=leaf>leaf</span>"));
}

// 200 short rules that each miss near their left end over 256 nested divs (a 7 KB sheet; a minute of matching
// even when each part is worked out once): matching stops at the budget with one log line, and the page shows.
TEST(HtmlEngineSelectorMatching, MatchingPastTheBudgetStopsWithOneLogLine)
{
  std::string css;
  for (int i = 0; i < 200; i++)
    css += ".n" + std::to_string(i) + " div div div div div div div div { color: red }\n";
  TestWindow w(400, 300);
  const std::optional<std::string> logged = load_logged(w, css, "<p id=p>shown</p>" + nested_divs(256, "x"));
  ASSERT_TRUE(logged);
  const std::string &log = *logged;
  size_t lines = 0;
  for (size_t p = log.find(budget_line); p != std::string::npos; p = log.find(budget_line, p + 1))
    lines++;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("htmlEngine: page load: selector matching passed"), std::string::npos) << log;
  EXPECT_EQ(w.text(w.byId("p")), "shown");
  ASSERT_TRUE(w.show());
  EXPECT_GT(w.inkIn(0, 0, 200, 60), 0);
}

// List items and the root are made by the engine's own classes: they match through the memo and the budget too.
// Near misses over lists nested 120 deep (without the memo, litehtml tries every way of placing the items and
// does not finish) match nothing, and selectors that match still do.
TEST(HtmlEngineSelectorMatching, NearMissesOverNestedListsMatchNothingAndTheRestStillMatch)
{
  const std::string css = ".none li li li li li li li li { color: red }\n"
                          ".none html li li li li { color: red }\n"
                          "html body li.d0 li.d1 li.d2 li li span#leaf { color: green }\n"
                          "ul > li.d2 > ul > li.d0 span { font-weight: bold }\n"
                          "body li.d0 li:not(.d0) > ul > li span { font-style: italic }\n";
  expect_leaf_styled(css, nested_lists(120, "<span id=leaf>leaf</span>"));
}
