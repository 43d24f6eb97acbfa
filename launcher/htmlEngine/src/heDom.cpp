// Changes to a page's tree: HTML fragments parsed in place, insertion at an index, removal and text.
#include "heGuard.h"
#include "heHandles.h"
#include "heLayoutBounds.h"
#include "heMarkup.h"
#include "heMasterCss.h"
#include "hePage.h"
#include "heText.h"
#include "heWindow.h"
#include <gumbo.h>
#include <unordered_set>
#include <litehtml/el_comment.h>
#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

namespace htmlengine
{
namespace
{
// Reaches html_tag's list of matched selectors, which litehtml keeps protected.
struct UsedStylesAccess : litehtml::html_tag
{
  // Naming the member through the derived class satisfies the protected access rule, yet the
  // pointer's type is that of an html_tag member. It therefore applies to a plain html_tag without
  // a cast.
  static litehtml::used_selector::vector &used(litehtml::html_tag &t) { return t.*(&UsedStylesAccess::m_used_styles); }
};

// Gumbo has no normalized name for a tag it does not know, so that name is cut from the source:
// "<My-Widget a=1>" gives "my-widget". original_tag points into the parsed text, which must still
// be alive.
std::string gumbo_tag_name(const GumboElement &e)
{
  if (e.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return ascii_lower(std::string_view(piece.data, piece.length));
}
} // namespace

// Builds the nodes without attaching them: top receives the fragment's top level and insertNodes
// puts it into the tree. On failure top is empty.
bool Page::parseFragment(const std::string &html, const litehtml::element::ptr &parent,
                         std::vector<litehtml::element::ptr> &top)
{
  top.clear();
  if (!doc || retired)
    return false;
  const unsigned depth = depthOf(parent);
  MarkupBudget budget;
  // The fragment may only use the levels left below parent; a parent already at the limit still
  // gets one level, which also keeps the unsigned subtraction from wrapping.
  budget.depth = depth < MARKUP_MAX_DEPTH ? MARKUP_MAX_DEPTH - depth : 1;
  // Has to outlive the parser's output, whose pieces point into this string.
  const std::string text = markup_prepare(html, budget, "HTML fragment");
  GumboOptions options = kGumboDefaultOptions;
  const GumboTag context = gumbo_tag_enum(tagOf(parent).c_str());
  // HTML parses by context: a `<tr>` is kept inside a table body but dropped inside a body. Tags
  // unknown to gumbo, and html itself, are parsed as body content.
  options.fragment_context = context == GUMBO_TAG_UNKNOWN || context == GUMBO_TAG_HTML ? GUMBO_TAG_BODY : context;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput *out = gumbo_parse_with_options(&options, text.data(), text.size());
  if (!out)
    return false;
  container.takeWordsSplit();
  // The guard turns a failure into false, so the parser's output is destroyed below on both paths.
  const bool built = guard_litehtml("HTML fragment", [&] { buildFragment(out, top); });
  reportLongWords("HTML fragment");
  gumbo_destroy_output(&options, out);
  if (!built)
  {
    // A build that stopped halfway may have left nodes in top; their bookkeeping has to go before
    // the nodes do.
    for (const auto &n : top)
      forget(n);
    top.clear();
  }
  return built;
}

// Walks depth first with its own stack. For `<p>a</p>b`, p goes to the top level and is pushed,
// "a" goes into p, p is popped, and "b" goes to the top level.
void Page::buildFragment(const GumboOutput *out, std::vector<litehtml::element::ptr> &top)
{
  // The fragment's nodes are the children of the parser's root; built without recursion.
  struct Step
  {
    const GumboVector *children;
    unsigned next;
    litehtml::element::ptr into;  // null: the fragment's top level
  };
  std::vector<Step> stack;
  if (out->root->type == GUMBO_NODE_ELEMENT)
    stack.push_back({&out->root->v.element.children, 0, nullptr});
  auto add = [&](const litehtml::element::ptr &into, const litehtml::element::ptr &node) {
    if (into)
      into->appendChild(node);
    else
      top.push_back(node);
  };
  while (!stack.empty())
  {
    Step &step = stack.back();
    if (step.next >= step.children->length)
    {
      stack.pop_back();
      continue;
    }
    const GumboNode *node = static_cast<const GumboNode *>(step.children->data[step.next++]);
    // Copied because the push_back below can move the stack's storage and leave step dangling. For
    // the same reason next is advanced before the node is handled.
    const litehtml::element::ptr into = step.into;
    switch (node->type)
    {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
      {
        litehtml::string_map attrs;
        const GumboVector &a = node->v.element.attributes;
        for (unsigned i = 0; i < a.length; i++)
        {
          const auto *attr = static_cast<const GumboAttribute *>(a.data[i]);
          attrs[attr->name] = attr->value;
        }
        litehtml::element::ptr el = doc->create_element(gumbo_tag_name(node->v.element).c_str(), attrs);
        // Leaving here without a push drops the element together with its subtree.
        if (!el)
          break;
        add(into, el);
        stack.push_back({&node->v.element.children, 0, el});
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        // litehtml lays out words and spaces as separate nodes, so "a b" becomes a text, a space
        // and a text node.
        container.split_text(
          node->v.text.text, [&](const char *word) { add(into, std::make_shared<litehtml::el_text>(word, doc)); },
          [&](const char *space) { add(into, std::make_shared<litehtml::el_space>(space, doc)); });
        break;
      case GUMBO_NODE_COMMENT:
      {
        auto comment = std::make_shared<litehtml::el_comment>(doc);
        comment->set_data(node->v.text.text);
        add(into, comment);
        break;
      }
      default: break;
    }
  }
}

// Covers top as well as what lies below it; nodes that are not html_tag, such as text, have no
// list. The caller has to apply the style sheets again afterwards, as moveElement does.
void styles_forget_matches(const litehtml::element::ptr &top)
{
  auto forget = [](const litehtml::element::ptr &e) {
    if (auto *tag = dynamic_cast<litehtml::html_tag *>(e.get()))
      UsedStylesAccess::used(*tag).clear();
    return true;
  };
  forget(top);
  tree_walk(top, forget);
}

// Turns an index among childrenOf's elements into a node to insert in front of. An index past the
// end gives null, which splice_children takes as appending.
litehtml::element::ptr Page::childSlot(const litehtml::element::ptr &parent, uint32_t index)
{
  std::vector<litehtml::element::ptr> kids;
  childrenOf(parent, kids);
  if (index >= kids.size())
    return nullptr;
  litehtml::element::ptr c = kids[index];
  // A listed child can sit inside another node below parent; the climb ends at the direct child
  // that holds it, since only that can serve as an anchor.
  while (c && c->parent() != parent)
    c = c->parent();
  return c;
}

// Takes `nodes` out of `parent` in one pass over its children: litehtml's removeChild searches them for each
// node, which made replacing thousands of children quadratic.
static void take_out(const litehtml::element::ptr &parent, const std::vector<litehtml::element::ptr> &nodes)
{
  auto *tag = dynamic_cast<litehtml::html_tag *>(parent.get());
  if (!tag || nodes.size() < 2)
  {
    for (const auto &n : nodes)
      parent->removeChild(n);
    return;
  }
  std::unordered_set<const litehtml::element *> gone;
  // Nodes that are not children of parent are left out, so their parent link stays untouched
  // below. The raw pointers are good because nodes holds the references.
  for (const auto &n : nodes)
    if (n && n->parent() == parent)
      gone.insert(n.get());
  std::erase_if(tag->children(), [&](const litehtml::element::ptr &c) { return gone.count(c.get()) != 0; });
  for (const auto &n : nodes)
    if (n && gone.count(n.get()))
      n->parent(nullptr);
}

// Puts `nodes` into `parent` in front of its child `before` (null: at the end). litehtml only appends: the
// children from `before` on come off and go back after the new ones.
static void splice_children(const litehtml::element::ptr &parent, const std::vector<litehtml::element::ptr> &nodes,
                            const litehtml::element::ptr &before)
{
  std::vector<litehtml::element::ptr> after;
  if (before)
  {
    bool found = false;
    for (size_t i = 0; i < parent->get_children_count(); i++)
    {
      litehtml::element::ptr c = parent->get_child(int(i));
      // Stays true once before is met, so it and its followers are collected. With A B C, before B
      // and a new X, B and C come off and the result is A X B C. If before is not a child, the new
      // nodes go to the end.
      found = found || c == before;
      if (found)
        after.push_back(c);
    }
    take_out(parent, after);
  }
  for (const auto &n : nodes)
    parent->appendChild(n);
  for (const auto &c : after)
    parent->appendChild(c);
}

// Swaps leaving for nodes, or puts leaving back and returns false. The leaving nodes are forgotten
// only after styling succeeds, so their handles, timers and behaviours survive a failed insertion.
bool Page::insertNodes(const litehtml::element::ptr &parent, const std::vector<litehtml::element::ptr> &nodes,
                       const litehtml::element::ptr &before, const std::vector<litehtml::element::ptr> &leaving)
{
  // The nodes that leave go out first and come back in front of what followed them when the new ones fail.
  litehtml::element::ptr back;
  // Looks from the end for the child right after the last leaving one: with A L1 L2 B C, back
  // becomes C, then B, and the loop stops at L2. It stays null when nothing follows.
  for (size_t i = parent->get_children_count(); i-- > 0;)
  {
    litehtml::element::ptr c = parent->get_child(int(i));
    if (std::find(leaving.begin(), leaving.end(), c) != leaving.end())
      break;
    back = c;
  }
  // With nothing leaving, the loop ran to the front and back holds the first child, which marks no
  // gap.
  if (leaving.empty())
    back = nullptr;
  // An anchor that leaves is no longer a child after take_out, so back has to take its place.
  const bool beforeLeaves = std::find(leaving.begin(), leaving.end(), before) != leaving.end();
  take_out(parent, leaving);
  // The grids of the tables leaving make room for those of the new nodes, and their images may too.
  for (const auto &l : leaving)
    layout_grids_count(root(), l, false);
  usesChanged = true;
  splice_children(parent, nodes, beforeLeaves ? back : before);
  const size_t sheetsBefore = sheets.size();
  bool styled = guard_litehtml("HTML fragment", [&] { styleNewNodes(nodes); });
  // Nested insertions, where insertDepth is above 0, skip the late sheets here.
  styled = styled && (insertDepth > 0 || applyLateSheets());
  if (!styled)
  {
    for (const auto &n : nodes)
      forget(n);
    take_out(parent, nodes);
    // The sheets the nodes brought go with them.
    sheets.resize(std::min(sheets.size(), sheetsBefore));
    // Keeps the count of applied sheets within the shortened list.
    appliedSheets = std::min(appliedSheets, sheets.size());
    // back is used only while it is still a child of parent; otherwise the old nodes are appended.
    splice_children(parent, leaving, back && back->parent() == parent ? back : nullptr);
    for (const auto &l : leaving)
      layout_grids_count(root(), l, true);
    layoutDirty = true;
    window.queuePaint();
    return false;
  }
  for (const auto &l : leaving)
    if (!retired)
      forget(l);
  // Behaviours are attached last, when the nodes are in the tree and styled. retired is read again
  // for each node, so the loop attaches no more once it is set.
  for (const auto &n : nodes)
    if (!retired && (isElement(n.get()) || elements_is_tag(n)))
      attachBehaviors(n);
  layoutDirty = true;
  window.queuePaint();
  return true;
}

// Moves el with its ElementData, handle and behaviours, since forget is not called; only its
// styles are worked out anew.
void Page::moveElement(const litehtml::element::ptr &el, const litehtml::element::ptr &parent,
                       const litehtml::element::ptr &before)
{
  if (auto old = el->parent())
    old->removeChild(el);
  splice_children(parent, {el}, before == el ? nullptr : before);
  // The selectors it matched belonged to its old place: they are matched again from the start.
  styles_forget_matches(el);
  guard_litehtml("style", [&] {
    // The master sheet goes first so that author rules of equal weight, applied later, override
    // it.
    el->apply_stylesheet(master_context().master_css());
    el->apply_stylesheet(authorCss());
  });
  restyle(el);
}

// Drops what the page keeps for node and its subtree, but leaves the node in the tree; taking it
// out is the caller's part. A node without ElementData is passed over in both loops.
void Page::forget(const litehtml::element::ptr &node)
{
  const std::vector<litehtml::element::ptr> list = subtreeOf(node);
  // Behaviours are detached in a pass of their own, so that no ElementData of the subtree is
  // erased before the last detach call has been made.
  for (const auto &e : list)
    if (ElementData *d = data(e); d && (!d->handlers.empty() || d->control != Control::None))
      detachBehaviors(*d, e);
  for (const auto &e : list)
  {
    ElementData *d = data(e);
    if (!d)
      continue;
    dropTimers(e.get());
    indexId(e.get(), e->get_attr("id", nullptr), false);
    if (d->handle)
      handles_release(d->handle);
    // Comes last because d points into the erased entry, and the handle is read through it.
    elements.erase(e.get());
  }
  // The style sheets of its style and link elements go with them, and the grids of its tables leave the count.
  dropSheetsOf(list);
  layout_grids_count(root(), node, false);
  usesChanged = true;
}

void Page::removeNode(const litehtml::element::ptr &node)
{
  // node may refer to the very entry in the child list that removeChild erases; this copy keeps
  // the element alive until the end.
  litehtml::element::ptr keep = node;
  // Runs while the node is still attached, so behaviours are detached with its place in the tree
  // intact.
  forget(node);
  if (auto p = node->parent())
    p->removeChild(node);
  layoutDirty = true;
  window.queuePaint();
}

// Generated children are left out, so replacing an element's content does not remove them. The
// result is a copy, which lets removeChildren change the child list while it loops.
std::vector<litehtml::element::ptr> Page::contentOf(const litehtml::element::ptr &el)
{
  std::vector<litehtml::element::ptr> kids;
  for (size_t i = 0; i < el->get_children_count(); i++)
    if (litehtml::element::ptr k = el->get_child(int(i)); !elements_is_generated(k))
      kids.push_back(k);
  return kids;
}

void Page::removeChildren(const litehtml::element::ptr &el)
{
  for (const auto &k : contentOf(el))
    removeNode(k);
}

// An edit control takes the text into its own buffer, without an event. Elsewhere the text
// replaces the content as one fragment, so it is split into words like parsed markup; if parsing
// fails, the old content stays.
void Page::setText(const litehtml::element::ptr &el, const std::string &text)
{
  if (ElementData *d = data(el); d && d->control == Control::Edit)
  {
    d->editText = utf8_to_utf16(text);
    d->caret = d->editText.size();
    window.queuePaint();
    return;
  }
  std::string html;
  // Escaping keeps markup characters literal: "<b>" shows as these three characters and makes no
  // element.
  html_escape_append(html, text, false);
  std::vector<litehtml::element::ptr> nodes;
  if (parseFragment(html, el, nodes))
    insertNodes(el, nodes, nullptr, contentOf(el));
}
} // namespace htmlengine
