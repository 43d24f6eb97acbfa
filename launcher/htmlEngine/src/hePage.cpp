// A page's life, its element records and the walk over its tree.
#include "hePage.h"
#include "heCssScreen.h"
#include "heGuard.h"
#include "heHandles.h"
#include "heListMarkers.h"
#include "heMarkup.h"
#include "heMasterCss.h"
#include "heSelectMemo.h"
#include "heSelector.h"
#include "heState.h"
#include "heText.h"
#include "heWindow.h"
#include <litehtml/el_comment.h>
#include <litehtml/el_space.h>
#include <litehtml/el_text.h>
#include <stdio.h>
#include <optional>

namespace htmlengine
{
Page::Page(Window &window, Container &container) : window(window), container(container) {}

// Timers go first because each holds a bare pointer to this page. The document is released here by
// hand, while the other members still exist, since member order alone would destroy it after most
// of them.
Page::~Page()
{
  dropAllTimers();
  elements.clear();
  doc.reset();
}

// Parses the prepared markup into a document; litehtml calls back into createElement for the
// elements while createFromUTF8 runs, so records and sheets fill up before `doc` is set.
bool Page::load(const std::string &html, const std::string &base)
{
  container.set_base_url(base.c_str());
  loading = true;
  const std::string text = markup_prepare(html, MarkupBudget{}, "page");
  // Stays in scope for the whole load, so sheets parsed meanwhile count as nested and the list of
  // imports already given is cleared just once.
  SheetParse parse(*this);
  // Throws away the count left from earlier parsing, so that the report below covers this page
  // alone.
  container.takeWordsSplit();
  const bool parsed = guard_litehtml("page load", [&] {
    doc = litehtml::document::createFromUTF8(text.c_str(), &container, &master_context());
  });
  reportLongWords("page");
  loading = false;
  loadingDoc = nullptr;
  // Sheets gathered during the parse count as applied already; those added later are the late
  // ones.
  appliedSheets = sheets.size();
  // The page can be retired during the parse. The document is then kept, as it must live until the
  // page is deleted.
  if (retired)
    return false;
  if (!parsed || !doc || !doc->root())
  {
    doc.reset();
    return false;
  }
  return true;
}

bool Page::start()
{
  attachBehaviors(root());
  layoutDirty = true;
  return !retired;
}

void Page::retire()
{
  if (retired)
    return;
  // Runs before `retired` is set, because root() answers null afterwards. subtreeOf gives a list
  // of its own, so a detach call that changes the tree does not upset the loop, and each record is
  // looked up afresh.
  if (auto r = root())
    for (const auto &e : subtreeOf(r))
      if (ElementData *d = data(e))
        detachBehaviors(*d, e);
  retired = true;
  dropAllTimers();
  // The records keep their old handle numbers, but handleOf answers null from now on, so none is
  // given out again.
  for (auto &[el, d] : elements)
    if (d.handle)
      handles_release(d.handle);
  resources.clear();
  resourceBytes = imageBytes = 0;
  ids.clear();
}

namespace
{
// The attributes with a style attribute's declarations screened (in `copy` when there is one to screen).
const litehtml::string_map &attributes_screened(const litehtml::string_map &attributes, litehtml::string_map &copy)
{
  // The result refers either to the argument or to `copy`, so both must outlive its use; without a
  // style attribute nothing is copied.
  auto style = attributes.find("style");
  if (style == attributes.end())
    return attributes;
  copy = attributes;
  copy["style"] = css_screen_declarations(style->second);
  return copy;
}
} // namespace

litehtml::element::ptr Page::createElement(const char *tag, const litehtml::string_map &given,
                                           const std::shared_ptr<litehtml::document> &d)
{
  // litehtml's own create_element asks the container first, which leads back here. Answering null
  // to that inner call makes litehtml build its standard element; without it the two would call
  // each other without end. The outer call then registers the result.
  if (creating || !tag)
    return nullptr;
  litehtml::string_map copy;
  const litehtml::string_map &attributes = attributes_screened(given, copy);
  if (loading)
    loadingDoc = d.get();
  const std::string name = ascii_lower(tag);
  litehtml::element::ptr el;
  if (name == "input")
    el = elements_make_input(*this, d);
  else if (name == "script" || name == "style")
    el = elements_make_raw(*this, d, name.c_str(), attributes);
  else if (name == "link")
    el = elements_make_link(*this, d);
  else if (name == "html")
    el = layout_make_root(d);
  else if (name == "li")
    el = list_markers_make_item(d);
  else
  {
    creating = true;
    el = select_memo_element(name, d);
    if (!el)
      el = d->create_element(tag, attributes);
    creating = false;
  }
  if (!el)
    return nullptr;
  // Stored in lower case, so that comparisons such as the one with "img" in setAttribute hold for
  // "IMG" too.
  el->set_tagName(name.c_str());
  for (const auto &[k, v] : attributes)
    el->set_attr(k.c_str(), v.c_str());
  registerElement(el, attributes);
  return el;
}

void Page::registerElement(const litehtml::element::ptr &el, const litehtml::string_map &attributes)
{
  auto old = elements.find(el.get());
  if (old != elements.end())
  {
    // A record left from an element that lived at the same address.
    if (old->second.handle)
      handles_release(old->second.handle);
    elements.erase(old);
  }
  ElementData d;
  d.self = el;
  auto has = [&](const char *a) { return attributes.count(a) != 0; };
  // Both attributes share one state bit.
  if (has("checked") || has("selected"))
    d.state |= HE_STATE_CHECKED;
  if (has("disabled"))
    d.state |= HE_STATE_DISABLED;
  if (has("readonly"))
    d.state |= HE_STATE_READONLY;
  if (has("href") && ascii_iequals(el->get_tagName(), "a"))
    d.state |= HE_STATE_LINK;
  state_show(*el, 0, d.state);
  elements.emplace(el.get(), std::move(d));
  if (auto id = attributes.find("id"); id != attributes.end())
    indexId(el.get(), id->second.c_str(), true);
}

void Page::reportLongWords(const char *what)
{
  if (const size_t words = container.takeWordsSplit())
    fprintf(stderr, "htmlEngine: %s: words past the engine's budget of %zu bytes measured in pieces: %zu\n", what,
            TEXT_MAX_WORD_BYTES, words);
}

// The index holds bare addresses that may outlast their elements, so readers must check each
// through data(). Null and empty ids are not indexed.
void Page::indexId(const litehtml::element *el, const char *id, bool add)
{
  if (!id || !*id)
    return;
  if (add)
  {
    ids[id].push_back(el);
    return;
  }
  auto it = ids.find(id);
  if (it == ids.end())
    return;
  std::erase(it->second, el);
  if (it->second.empty())
    ids.erase(it);
}

void Page::select(const litehtml::element::ptr &scope, const Selector &selector,
                  const std::function<bool(const litehtml::element::ptr &)> &each)
{
  // The index may be out of date and is in order of registration, so each hit must be alive, still
  // carry the id and stand below `scope`. No hit ends the search and one is handed over directly;
  // with two or more, the full walk below gives them in document order.
  if (const std::string *id = selector.onlyId())
  {
    auto it = ids.find(*id);
    if (it == ids.end())
      return;
    std::vector<litehtml::element::ptr> found;
    for (const litehtml::element *e : it->second)
      if (ElementData *d = data(e))
        if (auto el = d->self.lock(); el && el != scope && *id == el->get_attr("id", ""))
        {
          auto p = el->parent();
          while (p && p != scope)
            p = p->parent();
          if (p)
            found.push_back(el);
        }
    if (found.size() == 1)
      each(found[0]);
    if (found.size() <= 1)
      return;
  }
  // Collected before the first call, so `each` may change the tree.
  std::vector<litehtml::element::ptr> all;
  descendantsOf(scope, all);
  for (const auto &el : all)
    if (selector.matches(*this, el) && each(el))
      return;
}

// A record whose element has died counts as missing. The pointer stays valid while other records
// are added, until this one is erased.
ElementData *Page::data(const litehtml::element *el)
{
  if (!el)
    return nullptr;
  auto it = elements.find(el);
  return it != elements.end() && !it->second.self.expired() ? &it->second : nullptr;
}

HELEMENT Page::handleOf(const litehtml::element::ptr &el)
{
  ElementData *d = data(el);
  if (!d || retired)
    return nullptr;
  if (!d->handle)
    d->handle = handles_assign(*this, el.get());
  return reinterpret_cast<HELEMENT>(d->handle);
}

litehtml::element::ptr Page::root() { return doc && !retired ? doc->root() : nullptr; }

// Climbs past nodes without a record, such as anonymous boxes; null when no element is above.
litehtml::element::ptr Page::parentOf(const litehtml::element::ptr &el)
{
  litehtml::element::ptr p = el ? el->parent() : nullptr;
  while (p && !isElement(p.get()))
    p = p->parent();
  return p;
}

void Page::childrenOf(const litehtml::element::ptr &el, std::vector<litehtml::element::ptr> &out)
{
  // Anonymous boxes (table parts litehtml adds) are looked through; generated content is not an element.
  tree_walk(el, [&](const litehtml::element::ptr &c) {
    // Stops at the element, so its own descendants are not taken for children: a cell in an added
    // row box is reported directly under the table.
    if (isElement(c.get()))
    {
      out.push_back(c);
      return false;
    }
    return elements_is_tag(c) && !elements_is_generated(c);
  });
}

void Page::descendantsOf(const litehtml::element::ptr &el, std::vector<litehtml::element::ptr> &out)
{
  tree_walk(el, [&](const litehtml::element::ptr &c) {
    if (elements_is_generated(c))
      return false;
    if (isElement(c.get()))
      out.push_back(c);
    return true;
  });
}

std::vector<litehtml::element::ptr> Page::subtreeOf(const litehtml::element::ptr &el)
{
  std::vector<litehtml::element::ptr> list;
  if (isElement(el.get()))
    list.push_back(el);
  descendantsOf(el, list);
  return list;
}

// Counts `el` itself and anonymous boxes too: 1 for the root, 2 for its child, 0 for null.
unsigned Page::depthOf(const litehtml::element::ptr &el)
{
  unsigned depth = 0;
  for (auto p = el; p; p = p->parent())
    depth++;
  return depth;
}

unsigned Page::heightOf(const litehtml::element::ptr &el)
{
  unsigned height = 1;
  std::vector<std::pair<litehtml::element::ptr, unsigned>> stack{{el, 1}};
  while (!stack.empty())
  {
    // Moved out before the pop, since pushing children may reallocate the stack. With a child and
    // a grandchild, the levels seen are 1, 2 and 3, so the height is 3. `el` must not be null.
    auto [node, level] = std::move(stack.back());
    stack.pop_back();
    height = std::max(height, level);
    for (size_t i = 0; i < node->get_children_count(); i++)
      if (auto c = node->get_child(int(i)))
        stack.push_back({c, level + 1});
  }
  return height;
}

std::string Page::tagOf(const litehtml::element::ptr &el)
{
  const char *t = el ? el->get_tagName() : nullptr;
  return t ? t : "";
}

// An absent attribute and an empty one both give ""; `present` tells them apart.
std::string Page::attribute(const litehtml::element::ptr &el, const std::string &name, bool *present)
{
  const char *v = el->get_attr(ascii_lower(name).c_str(), nullptr);
  if (present)
    *present = v != nullptr;
  return v ? v : "";
}

bool Page::setAttribute(const litehtml::element::ptr &el, const std::string &name, const std::string *value)
{
  const std::string key = ascii_lower(name);
  const char *was = el->get_attr(key.c_str(), nullptr);
  // A copy, because `was` points into the element's storage, which put() overwrites. An absent
  // attribute stays distinct from an empty one, so undoing removes it again.
  const std::optional<std::string> old = was ? std::optional<std::string>(was) : std::nullopt;
  auto put = [&](const std::string *v) {
    if (key == "id")
    {
      // The old id must leave the index while the element still carries it.
      indexId(el.get(), el->get_attr("id", nullptr), false);
      if (v)
        indexId(el.get(), v->c_str(), true);
    }
    if (v)
      el->set_attr(key.c_str(), v->c_str());
    else
      elements_erase_attribute(el, key);
  };
  // An image takes its new source at once; everything may now match other selectors.
  auto take = [&] {
    return guard_litehtml("attribute", [&] {
             if (key == "src" && tagOf(el) == "img")
               el->parse_attributes();
           }) &&
           restyle(el);
  };
  // Declared out here because `value` may point to it until the end.
  std::string screened;
  if (value && key == "style")
    value = &(screened = css_screen_declarations(*value));
  put(value);
  if (take())
    return true;
  // A value litehtml cannot take leaves the attribute as it was.
  put(old ? &*old : nullptr);
  take();
  return false;
}

// An edit control answers with what its record holds, not its nodes. Otherwise text and space
// nodes are joined in document order: "a<b>b</b> c" gives "ab c".
std::string Page::textOf(const litehtml::element::ptr &el)
{
  if (ElementData *d = data(el); d && d->control == Control::Edit)
    return utf16_to_utf8(d->editText);
  std::string out;
  tree_walk(el, [&](const litehtml::element::ptr &c) {
    if (elements_is_generated(c) || dynamic_cast<litehtml::el_comment *>(c.get()))
      return false;
    if (!dynamic_cast<litehtml::el_text *>(c.get()) && !dynamic_cast<litehtml::el_space *>(c.get()))
      return true;
    litehtml::tstring t;
    c->get_text(t);
    out += t;
    return false;
  });
  return out;
}

void Page::clientSize(int &width, int &height)
{
  // layoutWidth starts at -1, so the window's width serves until a layout has set one; the height
  // is the window's in both cases.
  width = layoutWidth > 0 ? layoutWidth : window.width();
  height = window.height();
}

void Page::setCursor(const char *cursor) { window.setCursor(cursor); }
} // namespace htmlengine
