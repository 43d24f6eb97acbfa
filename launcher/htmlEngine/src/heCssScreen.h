// A pass over style sheet text before litehtml parses it: statements past the engine's budgets, or that litehtml
// cannot take, are dropped one by one with a log line, and the rest of the sheet applies.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace htmlengine
{
// Bytes of one rule: its selectors and its declarations (the rules inside an @media block count one by one).
// litehtml copies a rule's declarations into every element the rule matches.
constexpr size_t CSS_MAX_RULE_LENGTH = 32 * 1024;
// Compound selectors in one selector of a list (`div div p` has three). litehtml splits a selector by copying the
// rest of its text for every compound, and matches it with one recursion per compound.
constexpr unsigned CSS_MAX_COMPOUNDS = 256;
// Brackets ((), [] and {}) open at once, counted from the top of the sheet: nested `:not(`, @media blocks inside
// @media blocks. litehtml parses and matches each level by recursion and searches the closing bracket again at
// every level.
constexpr unsigned CSS_MAX_NESTING = 16;

// Sheets imported within one parse of a page's sheets (at any depth): litehtml parses an imported sheet inside the
// one that imports it, one recursion a level, so a long chain of imports would run the stack out.
constexpr size_t CSS_MAX_IMPORTS = 64;

// Receives the log lines of what a screen dropped; null: they go to stderr.
using CssLog = std::vector<std::string>;

// Writes the log line of something the screen dropped: what it is, why, and a short prefix of its text.
void css_report(CssLog *log, const char *what, std::string_view text, const std::string &why);

// The sheet as litehtml gets it: its statements split the way CSS splits them (comments, strings, escapes,
// balanced brackets, at-rules ending in `;` or a block), each statement past a budget, or that does not parse,
// left out with one log line naming it; blocks left open at the end are closed.
std::string css_screen_sheet(std::string_view sheet, CssLog *log = nullptr);

// A media query list (of `<style media=>`, `<link media=>`, `@import ... media`, `@media`) with the queries that
// do not parse left out, each with a log line. False when it had queries and none is left: what it guards never
// applies, and the caller writes the one log line of dropping it.
bool css_screen_media(std::string_view media, std::string &out, CssLog *log = nullptr);

// The declarations of a style attribute, each past the budgets left out with one log line.
std::string css_screen_declarations(std::string_view declarations, CssLog *log = nullptr);
} // namespace htmlengine
