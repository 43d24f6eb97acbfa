// Bounds on what litehtml lays out: the boxes it lays out more than once (tables and shrink-to-fit boxes nested in
// each other) and the cells of table grids.
#pragma once
#include <litehtml.h>
#include <cstddef>
#include <memory>
#include <unordered_set>

namespace htmlengine
{
// litehtml lays a table's content out again on each of its own passes (up to three times), and an inline-block
// or a float whose content comes out narrower than its room twice, so a box nested in k of them is laid out up to
// 3^k or 2^k times; and each time, its line boxes ask every parent up to the one that holds floats for the room
// beside them, and a table goes through every cell of its grid (see LAYOUT_MAX_GRID_CELLS). The budget is on that
// work past one step a node: a step costs 20 to 110 ns on a desktop machine, so a page within it lays out in half
// a second at the most; a mail-style page five tables deep needs a fifth.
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

// Keeps the trees of one page within a budget of layout work, one render after the other.
class LayoutBounds
{
public:
  // Keeps the tree below `root` within `budget` layout work for its next render: the tables, inline-blocks and
  // floats nested deeper than the levels the budget allows are laid out as plain blocks in the flow (their
  // content stays). A box laid out flat is judged by its styles as cascaded, so each call on the same tree makes
  // the same cut until the tree or its styles change; a box once laid out flat stays so until it is styled again.
  // The list items are numbered first (list_markers_number), and the grids refused since the last layout logged.
  LayoutBound apply(const litehtml::element::ptr &root, double budget);

private:
  // The boxes laid out flat: the display and float that litehtml's layout reads there are ours, not their styles'.
  std::unordered_set<const litehtml::element *> flat;
};

// Writes one log line for a cut that differs from the `last` one, and keeps it as the last.
void layout_report(const LayoutBound &bound, LayoutBound &last);

// Cells the table grids of one page may hold. litehtml builds a table's grid as it initialises the table, before
// any layout: a cell of about 120 bytes for every column of every row, the columns of the widest row, so that one
// cell spanning many columns, cells pushed aside by many rows' spans or one long row among many short ones make a
// grid of any size, which every layout of the table goes through again. Real tables need a few thousand cells.
constexpr size_t LAYOUT_MAX_GRID_CELLS = 500000;

// The cells of the grids litehtml holds for the tables below `top`, itself included.
size_t layout_grid_cells(const litehtml::element::ptr &top);

// The root element of a page's tree. Before litehtml initialises the tree (which builds the grids of its tables),
// and before each subtree initialised again or added to it goes through layout_grids_before_init, the tables
// whose grids would take the page's grid cells past LAYOUT_MAX_GRID_CELLS are laid out as plain blocks with their
// rows and cells (their content stays), with one log line for the tables not refused before.
litehtml::element::ptr layout_make_root(const std::shared_ptr<litehtml::document> &doc);

// Keeps the grids of the tables below `top` (itself included) within the budget left by the other grids of the
// page's tree, before `top` is initialised; nothing when `top` is not in a tree made by layout_make_root.
void layout_grids_before_init(const litehtml::element::ptr &top);

// The tables below `top` (itself included) stop counting in the grid cells of the page whose tree `root` made
// by layout_make_root, as `top` leaves it; or count again with the grids they hold (`counted`) as it comes back.
void layout_grids_count(const litehtml::element::ptr &root, const litehtml::element::ptr &top, bool counted);
} // namespace htmlengine
