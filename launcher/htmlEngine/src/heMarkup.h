// A pass over HTML bytes before they are parsed: keeps the markup within the engine's budgets (its size, the
// element tree's depth, the attributes of one tag) and table spans and list starts within HTML's ranges.
#pragma once
#include <stddef.h>
#include <string>
#include <string_view>

namespace htmlengine
{
// Deepest element nesting a page may have; deeper start tags (and their end tags) are left out, their text kept.
// The HTML parser's and the layout's cost and stack use grow with the depth.
constexpr unsigned MARKUP_MAX_DEPTH = 256;
// Attributes one tag may have; the later ones are left out. The HTML parser compares each attribute of a tag
// with all the earlier ones, so its cost grows with the square of their number.
constexpr size_t MARKUP_MAX_ATTRIBUTES = 256;
// Bytes of markup a page or one fragment may have; the markup is cut there (never inside a tag). litehtml's
// styling, text splitting and measuring cost grows with every element and word, so this counts the text and
// the first MARKUP_TAG_COUNTED_BYTES of each tag; the rest of a long tag (a data URI) and the text of style,
// script and the other raw-text elements count towards MARKUP_MAX_BULK_BYTES instead.
constexpr size_t MARKUP_MAX_BYTES = 256 * 1024;
constexpr size_t MARKUP_TAG_COUNTED_BYTES = 1024;
// Bytes of raw text (style sheets, scripts) and of long tags a page or fragment may have. Raw text past it is
// cut and its element closed (a sheet cut that way loses its last rule to the style screen); a long tag past
// it ends the markup as the size budget does. Their cost is linear, and the style screen bounds each rule.
constexpr size_t MARKUP_MAX_BULK_BYTES = 4 * 1024 * 1024;

// The spans HTML allows a table cell: litehtml makes a grid cell for every column and row a cell spans.
constexpr int MARKUP_MAX_COLSPAN = 1000;
constexpr int MARKUP_MAX_ROWSPAN = 65534;

struct MarkupBudget
{
  unsigned depth = MARKUP_MAX_DEPTH;
  size_t attributes = MARKUP_MAX_ATTRIBUTES;
  size_t bytes = MARKUP_MAX_BYTES;
  size_t bulk = MARKUP_MAX_BULK_BYTES;
};

// What a pass left out.
struct MarkupCuts
{
  size_t deepTags = 0;       // start tags past the depth
  size_t attributes = 0;     // attributes past the budget of their tag
  size_t crowdedTags = 0;    // tags that lost attributes
  size_t bytesCut = 0;       // bytes past the size budget
  size_t rawBytesCut = 0;    // raw text past the bulk budget
};

// The markup within `budget`. Open elements are counted the way an HTML parser closes them: void elements never
// open, end tags close up to their start tag, and a start tag closes the p, li, option, dt, dd, td, th, tr or
// table section on top that it ends implicitly. Tags and their attributes are read the way the HTML tokenizer
// reads them. The colspan and rowspan of td and th and the start of ol are written again as HTML reads them,
// within their ranges.
std::string markup_screen(std::string_view html, const MarkupBudget &budget, MarkupCuts &cuts);

// The bytes repaired as UTF-8 and screened, with one log line for each budget they passed; `what` names them
// ("page", "HTML fragment").
std::string markup_prepare(std::string_view html, const MarkupBudget &budget, const char *what);
} // namespace htmlengine
