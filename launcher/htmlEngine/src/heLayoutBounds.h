// A bound on the boxes litehtml lays out more than once: tables and shrink-to-fit boxes nested in each other.
#pragma once
#include <litehtml.h>
#include <cstddef>

namespace htmlengine
{
// litehtml lays a table's content out again on each of its own passes (up to three times), and an inline-block
// or a float whose content comes out narrower than its room twice, so a box nested in k of them is laid out up to
// 3^k or 2^k times; and each time, its line boxes ask every parent up to the one that holds floats for the room
// beside them. The budget is on that work past one step a node: a step costs 20 to 110 ns on a desktop machine,
// so a page within it lays out in half a second at the most, and real pages need far less.
constexpr double LAYOUT_MAX_WORK = 5e6;

// How often a box lays its content out again for each layout of its own.
constexpr double LAYOUT_TABLE_PASSES = 3;   // a table, or a lone table row, group or cell
constexpr double LAYOUT_SHRINK_PASSES = 2;  // an inline-block or a float

struct LayoutBound
{
  unsigned levels = 0;   // the deepest nesting of such boxes in the tree
  unsigned kept = 0;     // levels laid out as styled; the boxes of deeper ones are laid out as plain blocks
  size_t flattened = 0;  // the boxes laid out as plain blocks
  double work = 0;       // the estimated layout work past one step a node, after the cut
};

// The estimated layout work past one step a node in the tree below `root` when only the first `kept` levels
// keep their passes.
double layout_work(const litehtml::element::ptr &root, unsigned kept);

// Keeps the tree below `root` within `budget` layout work for its next render: the tables, inline-blocks and
// floats nested deeper than the levels the budget allows are laid out as plain blocks in the flow (their content
// stays). It reads the styles as cascaded, so calling it again before each render gives the same cut until the
// tree or its styles change. A box once laid out flat stays so until it is styled again.
LayoutBound layout_bound(const litehtml::element::ptr &root, double budget);

// Writes one log line for a cut that differs from the `last` one, and keeps it as the last.
void layout_report(const LayoutBound &bound, LayoutBound &last);
} // namespace htmlengine
