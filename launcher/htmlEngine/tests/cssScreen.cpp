// The screen of style sheets: what it keeps, what it drops with which log line, and that litehtml takes what it
// keeps without throwing.
#include "plainHost.h"
#include "textRepeat.h"
#include <heContainer.h>
#include <heCssScreen.h>
#include <heMasterCss.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using htmlengine::CssLog;

namespace
{
// The log lines of what the screen drops.
std::string rule(const char *rest) { return std::string("htmlEngine: style rule dropped, ") + rest; }
// These helpers hold only the fixed start of a line. The cases spell out the rest, the reason and
// the quoted beginning of the statement, so a change of wording or of where the quote is cut shows
// up as a failure.
std::string at_rule(const char *rest) { return std::string("htmlEngine: style at-rule dropped, ") + rest; }
std::string query(const char *rest) { return std::string("htmlEngine: media query dropped, ") + rest; }
std::string declaration(const char *rest) { return std::string("htmlEngine: style declaration dropped, ") + rest; }

// 300 div and the p make 301 compounds, past the budget of 256. It is used alone, inside a list
// and inside @media, to show how much is dropped with it each time.
const std::string big_selector = text_repeat("div ", 300) + "p";
// Twenty brackets inside each other, past the nesting budget of 16, while the selector stays well
// within the compound budget.
const std::string deep_not = "p" + text_repeat(":not(", 20) + "a" + text_repeat(")", 20);

// One input with the exact text the screen has to return and the exact log lines, in order. An
// empty log means that nothing may be reported. The style attribute test uses the same type for
// declaration lists.
struct SheetCase
{
  const char *name;
  std::string in, out;
  std::vector<std::string> log;
};

// Shared by two tests: one compares text and log, the other gives each result to litehtml. A row
// added here therefore also has to come out as a sheet litehtml can load.
const std::vector<SheetCase> &sheet_cases()
{
  // Kept statements come back one per line, with comments and the space between them gone. The
  // limits are tried from both sides: 255 times "div > " plus p is 256 compounds and stays, and a
  // list of two selectors with 201 compounds each stays because each is counted alone. An unclosed
  // bracket swallows what follows it, so "@media ( {" costs the rest of the sheet, whereas "@media
  // (,)" costs only its own block.
  static const std::vector<SheetCase> cases = {
    {"plain rules are kept as they are", "p { color: red }\n#a > b, c { x: y }",
     "p { color: red }\n#a > b, c { x: y }", {}},
    {"a selector past the compound budget drops its rule, the rest stays",
     "a { x: y } " + big_selector + " { color: red } b { x: y }",
     "a { x: y }\nb { x: y }",
     {rule("a selector has more than 256 compounds: div div div div div div div div div div d...")}},
    {"one such selector in a list drops the whole rule", "#x, " + big_selector + " { color: red }", "",
     {rule("a selector has more than 256 compounds: #x, div div div div div div div div div d...")}},
    {"a selector of the budget's compounds is kept", text_repeat("div > ", 255) + "p { x: y }",
     text_repeat("div > ", 255) + "p { x: y }", {}},
    {"the selectors of a list count their compounds alone",
     text_repeat("a ", 200) + "b, " + text_repeat("c ", 200) + "d { x: y }",
     text_repeat("a ", 200) + "b, " + text_repeat("c ", 200) + "d { x: y }", {}},
    {"compounds inside :not() count", "p:not(" + text_repeat("a ", 300) + ") { x: y }", "",
     {rule("a selector has more than 256 compounds: p:not(a a a a a a a a a a a a a a a a a a...")}},
    {"nested :not( past the nesting budget", deep_not + " { x: y } b { x: y }", "b { x: y }",
     {rule("its brackets nest deeper than 16: p:not(:not(:not(:not(:not(:not(:not(:not...")}},
    {"nesting at the budget is kept", "p" + text_repeat(":not(", 15) + "a" + text_repeat(")", 15) + " { x: y }",
     "p" + text_repeat(":not(", 15) + "a" + text_repeat(")", 15) + " { x: y }", {}},
    {"brackets nested in declarations count", "p { width: " + text_repeat("calc(", 20) + "1px" + text_repeat(")", 20) + " } b { x: y }",
     "b { x: y }", {rule("its brackets nest deeper than 16: p { width: calc(calc(calc(calc(calc(calc...")}},
    {"a rule past the length budget", "p { background: url(data:" + std::string(40000, 'A') + ") } b { x: y }",
     "b { x: y }",
     {rule("it is longer than 32768 bytes: p { background: url(data:AAAAAAAAAAAAAAA...")}},
    {"@media ( takes the rest of the sheet into its prelude, as CSS reads it",
     "a { x: y } @media ( { p { color: red } } b { x: y }", "a { x: y }",
     {at_rule("it has no block: @media ( { p { color: red } } b { x: y }")}},
    {"@media screen and ( likewise", "@media screen and ( { p { color: red } }", "",
     {at_rule("it has no block: @media screen and ( { p { color: red } }")}},
    {"@media whose only query does not parse, the rule after it applies", "@media (,) { p { x: y } } b { x: y }",
     "b { x: y }", {at_rule("no media query of it parses: @media (,) { p { x: y } }")}},
    {"@media keeps the queries that parse", "@media (,), screen { p { x: y } }", "@media screen {\np { x: y }\n}",
     {query("it does not parse: (,)")}},
    {"a rule inside @media drops alone", "@media screen { a { x: y } " + big_selector + " { x: y } b { x: y } }",
     "@media screen {\na { x: y }\nb { x: y }\n}",
     {rule("a selector has more than 256 compounds: div div div div div div div div div div d...")}},
    {"@media inside @media is kept within the nesting budget", "@media screen { @media print { p { x: y } } }",
     "@media screen {\n@media print {\np { x: y }\n}\n}", {}},
    {"@media nested past the nesting budget",
     text_repeat("@media screen { ", 20) + "p { x: y }" + text_repeat(" }", 20) + " b { x: y }",
     "b { x: y }",
     {at_rule("its brackets nest deeper than 16: @media screen { @media screen { @media s...")}},
    {"@import of a media list that does not parse", "@import url(a.css) (,); b { x: y }", "b { x: y }",
     {at_rule("no media query of it parses: @import url(a.css) (,);")}},
    {"@import keeps the queries that parse", "@import \"a.css\" screen, (,);", "@import \"a.css\" screen;",
     {query("it does not parse: (,)")}},
    {"@import without media", "@import url(a.css);\n@import 'b.css' print;",
     "@import url(a.css);\n@import 'b.css' print;", {}},
    {"@import of no sheet", "@import screen; b { x: y }", "b { x: y }",
     {at_rule("it names no sheet: @import screen;")}},
    {"other at-rules are kept", "@font-face { font-family: x; src: url(x.ttf) } @charset \"utf-8\";",
     "@font-face { font-family: x; src: url(x.ttf) }\n@charset \"utf-8\";", {}},
    {"strings, comments and escapes do not split", "a[title=\"}{;\"] { content: \"}\" } /* } { */ b\\{ { x: y }",
     "a[title=\"}{;\"] { content: \"}\" }\nb\\{ { x: y }", {}},
    {"an unquoted url is taken whole", "p { background: url(x;y{.png) } b { x: y }",
     "p { background: url(x;y{.png) }\nb { x: y }", {}},
    {"a string ends at its line", "p { content: \"x\n} b { x: y }", "p { content: \"x\n}\nb { x: y }", {}},
    {"a rule without a block at the end", "a { x: y } b", "a { x: y }",
     {rule("it has no block: b")}},
    {"a selector holding a brace or a semicolon", "} a { x: y } b; c { x: y } d { x: y }", "d { x: y }",
     {rule("its selector does not parse: } a { x: y }"),
      rule("its selector does not parse: b; c { x: y }")}},
    {"blocks and strings left open at the end are closed", "a { x: y; b: url(c", "a { x: y; b: url(c)}", {}},
    {"a string left open at the end is closed", "a { content: 'x", "a { content: 'x'}", {}},
    {"an at-rule left open at the end ends", "@import url(a.css)", "@import url(a.css);", {}},
    {"HTML comment markers around a sheet", "<!-- a { x: y } -->", "a { x: y }", {}},
    {"comments only", "/* a { x: y } */ /* open", "", {}},
    {"an at-rule's prelude of more words than the compound budget", "@page " + text_repeat("a ", 300) + "{ x: y } b { x: y }",
     "b { x: y }", {at_rule("its prelude has more than 256 words: @page a a a a a a a a a a a a a a a a a a...")}},
    {"a sheet of many bad statements logs the first few", text_repeat("b ", 20) + text_repeat("} a { x: y } ", 20) + "c { x: y }",
     "c { x: y }",
     [] {
       // Twenty statements are bad: the first "}" joins the run of b before it into one selector,
       // and the other nineteen begin with their own "}". Sixteen get a line each and the
       // remaining four are only counted.
       std::vector<std::string> lines;
       // This statement is quoted from the run of b, so its line differs from the fifteen after
       // it.
       lines.push_back(rule("its selector does not parse: b b b b b b b b b b b b b b b b b b b b }..."));
       for (int i = 0; i < 15; i++)
         lines.push_back(rule("its selector does not parse: } a { x: y }"));
       // 20 dropped less the 16 logged above. The good rule at the end of the sheet is still kept
       // after logging has stopped.
       lines.push_back("htmlEngine: 4 more style statements dropped");
       return lines;
     }()},
  };
  return cases;
}

TEST(HtmlEngineCssScreen, SheetsKeepAndDrop)
{
  for (const SheetCase &c : sheet_cases())
  {
    // A new log for each row, so lines and the limit on their number do not carry over from the
    // row before.
    CssLog log;
    EXPECT_EQ(htmlengine::css_screen_sheet(c.in, &log), c.out) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
  }
}

// The expected return value, the list that is left and the log. When no query parses, the result
// is false with an empty list and no line: reporting that is left to the caller, which is why the
// @media (,) sheet above logs a single at-rule line and no query line.
struct MediaCase
{
  const char *in;
  bool applies;
  const char *out;
  std::vector<std::string> log;
};

TEST(HtmlEngineCssScreen, MediaQueryListsKeepTheQueriesThatParse)
{
  // An empty or blank list is true, as CSS applies a rule without media everywhere. A comma inside
  // brackets does not separate queries: "(,), screen" is two queries and keeps the second, while
  // "( , screen" is one that never closes and keeps nothing. After "screen," the missing query
  // counts as one that does not parse.
  const MediaCase cases[] = {
    {"", true, "", {}},
    {"  ", true, "", {}},
    {"screen", true, "screen", {}},
    {"not print", true, "not print", {}},
    {"only screen and (min-width : 768px) and (max-width: 1024px)", true,
     "only screen and (min-width : 768px) and (max-width: 1024px)", {}},
    {"(orientation: landscape)", true, "(orientation: landscape)", {}},
    {"all and (color) and (monochrome)", true, "all and (color) and (monochrome)", {}},
    {"(-webkit-min-device-pixel-ratio: 2), (min-resolution: 192dpi)", true,
     "(-webkit-min-device-pixel-ratio: 2), (min-resolution: 192dpi)", {}},
    {"(min-aspect-ratio: 16/9)", true, "(min-aspect-ratio: 16/9)", {}},
    {"(", false, "", {}},
    {"( ", false, "", {}},
    {"screen and (", false, "", {}},
    {"( , screen", false, "", {}},
    {"(color", false, "", {}},
    {"screen and", false, "", {}},
    {"and", false, "", {}},
    {"()", false, "", {}},
    {"(: 1px)", false, "", {}},
    {"(width:)", false, "", {}},
    {"(,), screen", true, "screen", {query("it does not parse: (,)")}},
    {"screen,", true, "screen", {query("it does not parse: (empty)")}},
    {"print, screen and (", true, "print", {query("it does not parse: screen and (")}},
  };
  for (const MediaCase &c : cases)
  {
    CssLog log;
    // Filled beforehand so that a call returning false has to empty the string; leaving it
    // untouched would fail the comparison.
    std::string out = "stale";
    EXPECT_EQ(htmlengine::css_screen_media(c.in, out, &log), c.applies) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(log, c.log) << c.in;
  }
}

TEST(HtmlEngineCssScreen, StyleAttributesKeepTheDeclarationsWithinTheBudgets)
{
  // What is kept is joined again with "; " and no semicolon at the end, so "a: b;;; c: d;" becomes
  // "a: b; c: d". A declaration over a budget goes alone and its neighbours stay, unlike in a
  // sheet, where the whole rule is dropped.
  const SheetCase cases[] = {
    {"declarations are kept", "color: red; width: 1px", "color: red; width: 1px", {}},
    {"empty declarations go", "a: b;;; c: d;", "a: b; c: d", {}},
    {"a semicolon in a string or url does not split", "content: \"a;b\"; background: url(x;y)",
     "content: \"a;b\"; background: url(x;y)", {}},
    {"brackets nested past the budget", "color: red; width: " + text_repeat("calc(", 20) + "1px" + text_repeat(")", 20) + "; x: y",
     "color: red; x: y",
     {declaration("its brackets nest deeper than 16: width: calc(calc(calc(calc(calc(calc(cal...")}},
    {"a declaration past the length budget", "font-family: " + std::string(40000, 'A') + "; x: y", "x: y",
     {declaration("it is longer than 32768 bytes: font-family: AAAAAAAAAAAAAAAAAAAAAAAAAAA...")}},
    {"a bracket left open at the end is closed", "width: calc(1px", "width: calc(1px)", {}},
  };
  for (const SheetCase &c : cases)
  {
    CssLog log;
    EXPECT_EQ(htmlengine::css_screen_declarations(c.in, &log), c.out) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
  }
}

// Loads sheets into real litehtml documents. The document is declared last and so destroyed first,
// while the container and host it works with still exist.
struct Pages
{
  Pages()
  {
    host.importText = "p { color: green }";
    container.setHost(&host);
  }
  // A page with the sheet, laid out; false when litehtml threw.
  bool load(const std::string &sheet, const std::string &body = "<p id=x class=y>x</p>")
  {
    // If parsing throws, doc still holds the page loaded before, so it says something about this
    // sheet only after a true result.
    try
    {
      const std::string html = "<html><head><style>" + sheet + "</style></head><body>" + body + "</body></html>";
      doc = litehtml::document::createFromUTF8(html.c_str(), &container, &htmlengine::master_context());
      doc->render(640);
      return true;
    }
    catch (...)
    {
      return false;
    }
  }
  std::string color(const char *id)
  {
    // The property is asked for with inheritance. A missing element or property gives an empty
    // string, which matches no expected colour, so the caller's comparison fails instead of
    // reading a null pointer.
    auto el = doc->root()->select_one(std::string("#") + id);
    const char *c = el ? el->get_style_property("color", true, nullptr) : nullptr;
    return c ? c : "";
  }
  PlainHost host;
  htmlengine::Container container;
  litehtml::document::ptr doc;
};

// Sheets that make litehtml throw as they are.
const char *const throwing_sheets[] = {
  "@media ( { p { color: red } }",
  "@media screen and ( { p { color: red } }",
  "@media ( , screen { p { color: red } }",
  "@media (\t{ p { color: red } }",
  "@media (,) { p { color: red } }",
  "@import url(more.css) screen and ( ;",
  "@import url(more.css) (,) ;",
};

TEST(HtmlEngineCssScreen, LitehtmlTakesWhatIsKept)
{
  Pages pages;
  for (const char *sheet : throwing_sheets)
  {
    // Shows first that the raw sheet still throws. Otherwise the check of the screened one below
    // would pass whatever the screen did.
    EXPECT_FALSE(pages.load(sheet)) << "litehtml takes it now: the table is stale: " << sheet;
    CssLog log;
    const std::string kept = htmlengine::css_screen_sheet(sheet, &log);
    EXPECT_TRUE(pages.load(kept)) << sheet;
    // Each sheet in the table is a single bad statement, so exactly one line is due: more would
    // mean it was split, none that it was dropped silently.
    EXPECT_EQ(log.size(), 1u) << sheet;
  }
  // Also covers sheets that were harmless to begin with, as the screen rewrites them too by
  // joining statements and closing what was left open. The log argument is left out here.
  for (const SheetCase &c : sheet_cases())
    EXPECT_TRUE(pages.load(htmlengine::css_screen_sheet(c.in))) << c.name;
}

TEST(HtmlEngineCssScreen, LitehtmlReadsTheStatementsAsTheScreenSplitsThem)
{
  Pages pages;
  // Braces and quotes sit inside strings, comments, escapes and selectors, where they must not end
  // a statement. If the screen and litehtml disagreed, as on the brace in content: "{", the #x
  // rule could be swallowed and the paragraph would not be green.
  const char *const sheets[] = {
    "p[title=\"}\"] { color: red } #x { color: green }",
    "p { content: \"{\" } #x { color: green }",
    "/* } */ #x { color: green }",
    "@media (,), screen { #x { color: green } }",
    "@media (,) { #x { color: red } } #x { color: green }",
    "p { content: \"\\\"\" } #x { color: green }",
    "p[title=\"\\\"\"] { x: y } #x { color: green }",
    "p\\{ { x: y } #x { color: green }",
    "p { content: 'a\"b' } #x { color: green }",
    "#x { color: green } p { content: \"\\\\\" }",
  };
  for (const char *sheet : sheets)
  {
    // The title lets p[title="}"] match the same paragraph and colour it red; #x still wins
    // because an id outranks a type with an attribute. A failed load stops the test, since the
    // colour would then be read from an earlier page.
    ASSERT_TRUE(pages.load(htmlengine::css_screen_sheet(sheet, nullptr), "<p id=x title=}>x</p>")) << sheet;
    EXPECT_EQ(pages.color("x"), "green") << sheet;
  }
}

// Every media list of up to four pieces of the table that the screen keeps, litehtml takes.
TEST(HtmlEngineCssScreen, LitehtmlTakesEveryMediaListThatIsKept)
{
  Pages pages;
  // The sheet does not matter; the parser called below only needs a document to work with.
  ASSERT_TRUE(pages.load(""));
  const char *const pieces[] = {"(", ")", " ", ":", ",", "screen", "and", "not", "min-width", "1px", "\t", "/"};
  const size_t n = std::size(pieces);
  int kept = 0;
  // Twelve pieces in lists of one to four make 12 + 144 + 1728 + 20736 = 22620 media lists.
  for (size_t len = 1; len <= 4; len++)
  {
    // One index into the pieces for each position, counted up like the digits of a number in base
    // n.
    std::vector<size_t> k(len, 0);
    for (bool more = true; more;)
    {
      // Joined without spaces, so "screen" and "and" make one word; the space and tab pieces
      // supply the gaps.
      std::string media;
      for (size_t i : k)
        media += pieces[i];
      std::string out;
      CssLog log;
      if (htmlengine::css_screen_media(media, out, &log))
      {
        kept++;
        // Parses the text the screen returned, not its input; the message shows the input so that
        // the case can be found.
        EXPECT_NO_THROW(litehtml::media_query_list::create_from_string(out, pages.doc)) << media;
      }
      // Steps the last index and carries to the left: with two positions, {0, 11} becomes {1, 0}.
      // When {11, 11} wraps around, p reaches 0 and this length is done.
      size_t p = len;
      while (p > 0 && ++k[p - 1] == n)
        k[--p] = 0;
      more = p > 0;
    }
  }
  // A screen that refused each list would never reach the check inside the loop, and the test
  // would pass without having tried anything.
  EXPECT_GT(kept, 0);
}
} // namespace
