// The bounds on nested tables, inline-blocks and floats and on table grids: the tree's layout work and the grids'
// cells estimated, and the boxes past the budgets laid out as plain blocks.
#include "heLayoutBounds.h"
#include "heListMarkers.h"
#include "heSelectMemo.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

namespace htmlengine
{
namespace
{
// Reaches the display and float that html_tag's layout reads, which litehtml keeps protected.
struct LayoutAccess : litehtml::html_tag
{
  static litehtml::style_display &display(litehtml::html_tag &t) { return t.*(&LayoutAccess::m_display); }
  static litehtml::element_float &floating(litehtml::html_tag &t) { return t.*(&LayoutAccess::m_float); }
  static const litehtml::table_grid *grid(const litehtml::html_tag &t) { return (t.*(&LayoutAccess::m_grid)).get(); }
};

void lay_out_flat(litehtml::html_tag &t)
{
  LayoutAccess::display(t) = litehtml::display_block;
  LayoutAccess::floating(t) = litehtml::float_none;
}

// The cells of the grid litehtml holds for a table.
double cells_of(const litehtml::html_tag &t)
{
  const litehtml::table_grid *g = LayoutAccess::grid(t);
  return g ? double(g->rows_count()) * double(g->cols_count()) : 0;
}

constexpr size_t NO_PARENT = size_t(-1);

// One node of the tree as the layout sees it, in document order (a parent before its children).
struct Node
{
  litehtml::html_tag *tag;  // null for text and other nodes
  size_t parent;
  unsigned level;    // boxes laid out more than once from the root down to this node, itself included
  double passes;     // how often the node lays its content out again (1: once)
  bool flattenable;  // a table, a part of one, an inline-block or a float, with content
  bool holder;       // holds the floats of what is below it, as styled
  bool flatHolder;   // the same when laid out as a plain block
  double cells;      // the cells of its grid, each gone through on every layout of its content
};

bool table_box(litehtml::style_display d)
{
  return d == litehtml::display_table || d == litehtml::display_inline_table;
}

bool row_holder(litehtml::style_display d)
{
  using namespace litehtml;
  return d == display_table_row_group || d == display_table_header_group || d == display_table_footer_group ||
         d == display_table_row;
}

bool table_part(litehtml::style_display d)
{
  using namespace litehtml;
  return row_holder(d) || d == display_table_cell || d == display_table_caption || d == display_table_column ||
         d == display_table_column_group;
}

bool out_of_flow(const litehtml::element &el)
{
  const litehtml::element_position pos = el.get_element_position();
  return pos == litehtml::element_position_absolute || pos == litehtml::element_position_fixed;
}

// Whether the box holds floats when laid out as a plain block.
bool holds_floats_flat(const litehtml::element &el)
{
  return !el.have_parent() || el.is_body() || el.get_overflow() > litehtml::overflow_visible || out_of_flow(el);
}

// A box's display and float as litehtml's layout reads them, or for a box laid out flat as it was styled.
struct BoxStyle
{
  litehtml::style_display display;
  bool floating;
  bool holder;  // holds the floats of what is below it
};

BoxStyle box_style(litehtml::element &el, bool flattened)
{
  if (!flattened)
    return {el.get_display(), el.get_float() != litehtml::float_none, el.is_floats_holder()};
  BoxStyle s{litehtml::style_display(litehtml::value_index(el.get_style_property("display", false, "inline"),
                                                           style_display_strings, litehtml::display_inline)),
             litehtml::value_index(el.get_style_property("float", false, "none"), element_float_strings,
                                   litehtml::float_none) != litehtml::float_none,
             false};
  // As litehtml styles it: a float or a positioned box is a block, or a table for an inline table.
  if (s.floating || out_of_flow(el))
  {
    if (s.display == litehtml::display_inline_table)
      s.display = litehtml::display_table;
    else if (!table_box(s.display) && !table_part(s.display))
      s.display = litehtml::display_block;
  }
  s.holder = holds_floats_flat(el) || s.floating || s.display == litehtml::display_inline_block ||
             s.display == litehtml::display_table_cell;
  return s;
}

// The nodes that are laid out (subtrees with display none are not), without recursion. The boxes in `flat`
// count as they were styled.
std::vector<Node> collect(const litehtml::element::ptr &root, const std::unordered_set<const litehtml::element *> &flat)
{
  struct Step
  {
    litehtml::element *el;
    size_t parent;
    unsigned level;
    bool inRows;  // the parent is a table, a row group or a row: a table part here belongs to its table
  };
  std::vector<Node> nodes;
  std::vector<Step> stack;
  if (root)
    stack.push_back({root.get(), NO_PARENT, 0, false});
  while (!stack.empty())
  {
    const Step s = stack.back();
    stack.pop_back();
    if (s.el->get_display() == litehtml::display_none)
      continue;
    auto *tag = dynamic_cast<litehtml::html_tag *>(s.el);
    const size_t kids = s.el->get_children_count();
    const BoxStyle style = box_style(*s.el, tag && !flat.empty() && flat.count(s.el));
    const litehtml::style_display d = style.display;
    double passes = 1;
    // A box without content lays nothing out again.
    if (tag && kids)
    {
      if (table_box(d) || (table_part(d) && !s.inRows))
        passes = LAYOUT_TABLE_PASSES;
      else if (d == litehtml::display_inline_block || style.floating)
        passes = LAYOUT_SHRINK_PASSES;
    }
    const bool flattenable = tag && kids && (passes > 1 || table_part(d));
    const unsigned level = s.level + (passes > 1 ? 1 : 0);
    // What holds floats is where litehtml's line boxes stop asking their parents for the room beside floats.
    const bool flatHolder = flattenable ? holds_floats_flat(*s.el) : style.holder;
    const size_t index = nodes.size();
    const double cells = tag && table_box(d) ? cells_of(*tag) : 0;
    nodes.push_back({tag, s.parent, level, passes, flattenable, style.holder, flatHolder, cells});
    const bool rows = table_box(d) || row_holder(d);
    if (tag)
    {
      // The children as the tag keeps them, without a shared pointer copied for each.
      const litehtml::elements_vector &children = tag->children();
      for (auto c = children.rbegin(); c != children.rend(); ++c)
        if (*c)
          stack.push_back({c->get(), index, level, rows});
    }
    else
      for (size_t i = kids; i-- > 0;)
        if (litehtml::element::ptr c = s.el->get_child(int(i)))
          stack.push_back({c.get(), index, level, rows});
  }
  return nodes;
}

// The layout work past one step for each node when the first `kept` levels keep their passes: a node is laid
// out once per pass of each box around it, and each time its line boxes ask every parent up to the one that holds
// their floats; a table goes through every cell of its grid on each of its passes. The count stops as soon as it
// passes `stopAbove`.
double work_of(const std::vector<Node> &nodes, unsigned kept, double stopAbove)
{
  struct Cost
  {
    double times;
    double reach;  // parents asked, up to the one that holds the floats
    bool holder;
  };
  std::vector<Cost> costs(nodes.size());
  double work = 0;
  for (size_t i = 0; i < nodes.size() && work <= stopAbove; i++)
  {
    const Node &n = nodes[i];
    const bool flat = n.flattenable && n.level > kept;
    Cost &c = costs[i];
    c.holder = flat ? n.flatHolder : n.holder;
    if (n.parent == NO_PARENT)
      c.times = c.reach = 1;
    else
    {
      const Cost &p = costs[n.parent];
      c.times = p.times * (flat ? 1 : n.passes);
      c.reach = p.holder ? 1 : p.reach + 1;
    }
    work += c.times * c.reach - 1 + (flat ? 0 : c.times * n.cells);
  }
  return work;
}

unsigned deepest(const std::vector<Node> &nodes)
{
  unsigned levels = 0;
  for (const Node &n : nodes)
    levels = std::max(levels, n.level);
  return levels;
}
} // namespace

namespace
{
// The tags of the tree below `top` (itself included) in document order, without the subtree of `skip`.
std::vector<litehtml::html_tag *> tags_below(const litehtml::element::ptr &top, const litehtml::element *skip = nullptr)
{
  std::vector<litehtml::html_tag *> tags;
  std::vector<litehtml::element *> stack{top.get()};
  while (!stack.empty())
  {
    litehtml::element *el = stack.back();
    stack.pop_back();
    auto *tag = dynamic_cast<litehtml::html_tag *>(el);
    if (!tag || el == skip)
      continue;
    tags.push_back(tag);
    const litehtml::elements_vector &children = tag->children();
    for (auto c = children.rbegin(); c != children.rend(); ++c)
      if (*c)
        stack.push_back(c->get());
  }
  return tags;
}

// A cell's span as litehtml reads it, with atoi: a value past 32 bits wraps.
int span_of(const litehtml::element &cell, const char *name)
{
  return int(strtol(cell.get_attr(name, "1"), nullptr, 10));
}

// The cells of the grid litehtml builds for `table` as it is styled now, at the most, and the rows, row groups,
// cells, captions and columns it is made of (in `parts`). Its rows are its table-row children and those of its
// row groups, a row's cells its table-cell children. A row is as wide as its cells' spans and those of the cells
// above it that reach down to it, and the grid is as wide as its widest row; litehtml reads a span below 1 as 1.
double grid_estimate(litehtml::html_tag &table, std::vector<litehtml::html_tag *> &parts)
{
  using namespace litehtml;
  std::vector<html_tag *> rows;
  for (const element::ptr &c : table.children())
  {
    auto *tag = dynamic_cast<html_tag *>(c.get());
    if (!tag)
      continue;
    const style_display d = tag->get_display();
    if (d == display_table_row)
      rows.push_back(tag);
    else if (row_holder(d))
      for (const element::ptr &r : tag->children())
        if (auto *row = dynamic_cast<html_tag *>(r.get()); row && row->get_display() == display_table_row)
          rows.push_back(row);
    if (table_part(d))
      parts.push_back(tag);
  }
  // The columns of the cells above that reach down, and those that end, by the row just past their last.
  std::vector<double> ending(rows.size() + 1, 0);
  double reaching = 0, widest = 0;
  for (size_t r = 0; r < rows.size(); r++)
  {
    if (rows[r]->parent().get() != &table)
      parts.push_back(rows[r]);
    reaching -= ending[r];
    double own = 0, down = 0;
    for (const element::ptr &c : rows[r]->children())
    {
      auto *cell = dynamic_cast<html_tag *>(c.get());
      if (!cell || cell->get_display() != display_table_cell)
        continue;
      parts.push_back(cell);
      const double colspan = std::max(1, span_of(*cell, "colspan"));
      const int rowspan = span_of(*cell, "rowspan");
      const size_t last = std::min(rows.size(), r + size_t(std::max(1, rowspan)));
      own += colspan;
      if (last > r + 1)
      {
        down += colspan;
        ending[last] += colspan;
      }
    }
    widest = std::max(widest, own + reaching);
    reaching += down;
  }
  return widest * double(rows.size());
}

// The page's root: it bounds the grids of its tree before litehtml initialises it, and of each subtree after.
class BoundedRoot final : public MemoElement<litehtml::html_tag>
{
public:
  using MemoElement::MemoElement;

  void init() override
  {
    bound(shared_from_this());
    html_tag::init();
  }

  void bound(const litehtml::element::ptr &top)
  {
    std::vector<litehtml::html_tag *> tables;
    for (litehtml::html_tag *t : tags_below(top))
      if (table_box(t->get_display()))
        tables.push_back(t);
    // The whole tree builds its grids again; the tables refused stay known, so that each is logged once.
    if (top.get() == this)
    {
      for (auto &[el, known] : tables_)
        known.cells = 0;
      held = 0;
    }
    if (tables.empty())
      return;
    // The grids of tables gone from memory leave the count now and then, so that each call costs what it bounds.
    if (++calls > tables_.size() / 2 + 16)
      recount();
    std::vector<litehtml::html_tag *> parts;
    for (litehtml::html_tag *t : tables)
    {
      parts.clear();
      const double cells = grid_estimate(*t, parts);
      Table &known = entry(*t);
      // The table's grid is built again in place of the one it holds.
      if (held - known.cells + cells <= double(LAYOUT_MAX_GRID_CELLS))
      {
        held += cells - known.cells;
        known.cells = cells;
        continue;
      }
      lay_out_flat(*t);
      for (litehtml::html_tag *part : parts)
        lay_out_flat(*part);
      if (!known.refused)
      {
        known.refused = true;
        fresh++;
        largest = std::max(largest, cells);
      }
    }
  }

  // The tables below `top` leave the count of grid cells as `top` leaves the tree, or come back with the grids
  // they hold (`counted`) as it returns.
  void count(const litehtml::element::ptr &top, bool counted)
  {
    for (litehtml::html_tag *t : tags_below(top))
    {
      auto it = tables_.find(t);
      if (it == tables_.end() || it->second.el.expired())
        continue;
      const double cells = counted ? cells_of(*t) : 0;
      held += cells - it->second.cells;
      it->second.cells = cells;
    }
  }

  // One log line for the tables refused since the last one, each table once; a fragment's nodes are bounded one
  // after the other, and logged together.
  void report()
  {
    if (fresh)
      fprintf(stderr,
              "htmlEngine: tables whose grids pass the budget of %zu cells are laid out as plain blocks: %zu, the "
              "largest of %.0f cells\n",
              LAYOUT_MAX_GRID_CELLS, fresh, largest);
    fresh = 0;
    largest = 0;
  }

private:
  // A table met by the bound: the cells its grid holds, and whether it was refused (and logged).
  struct Table
  {
    std::weak_ptr<litehtml::element> el;
    double cells = 0;
    bool refused = false;
  };

  Table &entry(litehtml::html_tag &t)
  {
    Table &known = tables_[&t];
    // A table gone from memory leaves its place to one made where it was.
    if (known.el.expired())
    {
      held -= known.cells;
      known = {t.shared_from_this()};
    }
    return known;
  }

  // The tables still in memory, with the cells their grids hold now; those out of the tree (kept by a script)
  // hold none of the page's.
  void recount()
  {
    calls = 0;
    held = 0;
    for (auto it = tables_.begin(); it != tables_.end();)
    {
      const litehtml::element::ptr el = it->second.el.lock();
      auto *tag = dynamic_cast<litehtml::html_tag *>(el.get());
      if (!tag)
      {
        it = tables_.erase(it);
        continue;
      }
      litehtml::element::ptr top = el;
      while (litehtml::element::ptr p = top->parent())
        top = p;
      it->second.cells = top.get() == this ? cells_of(*tag) : 0;
      held += it->second.cells;
      ++it;
    }
  }

  std::unordered_map<const litehtml::element *, Table> tables_;
  double held = 0;    // the cells of the tables' grids
  size_t calls = 0;   // bounds since the last recount
  size_t fresh = 0;   // tables refused and not logged yet, and the largest of their grids
  double largest = 0;
};
} // namespace

LayoutBound LayoutBounds::apply(const litehtml::element::ptr &root, double budget)
{
  if (auto *bounded = dynamic_cast<BoundedRoot *>(root.get()))
    bounded->report();
  list_markers_number(root);
  const std::vector<Node> nodes = collect(root, flat);
  LayoutBound r;
  r.levels = deepest(nodes);
  r.work = work_of(nodes, r.levels, budget);
  r.kept = r.levels;
  if (r.work > budget)
  {
    // The most levels that stay within the budget; with none kept each box is laid out once, the least a cut does.
    unsigned lo = 0, hi = r.levels;
    while (hi - lo > 1)
    {
      const unsigned mid = lo + (hi - lo) / 2;
      (work_of(nodes, mid, budget) <= budget ? lo : hi) = mid;
    }
    r.kept = lo;
    r.work = work_of(nodes, lo, HUGE_VAL);
  }
  // A box laid out flat before stays so until it is styled again; the set keeps only the boxes in the tree.
  std::unordered_set<const litehtml::element *> now;
  for (const Node &n : nodes)
  {
    if (n.flattenable && n.level > r.kept)
    {
      LayoutAccess::display(*n.tag) = litehtml::display_block;
      LayoutAccess::floating(*n.tag) = litehtml::float_none;
      r.flattened++;
      now.insert(n.tag);
    }
    else if (n.tag && !flat.empty() && flat.count(n.tag))
      now.insert(n.tag);
  }
  flat.swap(now);
  return r;
}

size_t layout_grid_cells(const litehtml::element::ptr &top)
{
  double cells = 0;
  if (top)
    for (litehtml::html_tag *t : tags_below(top))
      cells += cells_of(*t);
  return size_t(cells);
}

litehtml::element::ptr layout_make_root(const std::shared_ptr<litehtml::document> &doc)
{
  return std::make_shared<BoundedRoot>(doc);
}

void layout_grids_before_init(const litehtml::element::ptr &top)
{
  if (!top)
    return;
  litehtml::element::ptr root = top;
  while (litehtml::element::ptr p = root->parent())
    root = p;
  // The root bounds its own tree as it is initialised.
  if (auto *bounded = dynamic_cast<BoundedRoot *>(root.get()); bounded && root != top)
    bounded->bound(top);
}

void layout_grids_count(const litehtml::element::ptr &root, const litehtml::element::ptr &top, bool counted)
{
  if (auto *bounded = dynamic_cast<BoundedRoot *>(root.get()); bounded && top)
    bounded->count(top, counted);
}

void layout_report(const LayoutBound &bound, LayoutBound &last)
{
  if (bound.flattened && (bound.kept != last.kept || bound.flattened != last.flattened || bound.levels != last.levels))
    fprintf(stderr,
            "htmlEngine: tables, inline-blocks and floats nested %u deep pass the layout budget of %.0f steps; the "
            "%zu boxes below level %u are laid out as plain blocks\n",
            bound.levels, LAYOUT_MAX_WORK, bound.flattened, bound.kept);
  last = bound;
}
} // namespace htmlengine
