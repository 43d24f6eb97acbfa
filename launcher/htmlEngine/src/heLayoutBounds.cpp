// The bound on nested tables, inline-blocks and floats: the tree's layout work estimated, and the boxes past the
// budget laid out as plain blocks.
#include "heLayoutBounds.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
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
};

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
    nodes.push_back({tag, s.parent, level, passes, flattenable, style.holder, flatHolder});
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
// their floats. The count stops as soon as it passes `stopAbove`.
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
    work += c.times * c.reach - 1;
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

LayoutBound LayoutBounds::apply(const litehtml::element::ptr &root, double budget)
{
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
