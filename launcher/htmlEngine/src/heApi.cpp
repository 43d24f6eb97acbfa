// The API table: argument checks, handle resolution and the calls into windows and pages.
#include "heHandles.h"
#include "heMarkup.h"
#include "hePage.h"
#include "heSelector.h"
#include "heSerialize.h"
#include "heText.h"
#include "heValue.h"
#include "heWindow.h"
#include <memory>
#include <unordered_map>

namespace htmlengine
{
namespace
{
// The element behind a handle, `r`, with its window held; RESOLVE also names its page and element.
#define RESOLVE_ONLY(h)              \
  Resolved r;                        \
  if (!handles_resolve((h), r))      \
    return HE_INVALID_HANDLE;        \
  Window::Busy busy(r.page->window);
// Both macros declare locals and may return from the calling function, so use one of them once per
// scope and only where HE_INVALID_HANDLE is a fitting result. `el` refers into `r` and lives as
// long as it does.
#define RESOLVE(h)  \
  RESOLVE_ONLY(h)   \
  Page &page = *r.page; \
  const litehtml::element::ptr &el = r.el;

// api_insert_element writes the name into markup unescaped, so only letters, digits, "-" and "_"
// may pass, with a letter first. The casts keep isalpha and isalnum defined for bytes above 0x7F.
bool valid_tag_name(const char *t)
{
  if (!t || !isalpha((unsigned char)*t))
    return false;
  for (; *t; t++)
    if (!isalnum((unsigned char)*t) && *t != '-' && *t != '_')
      return false;
  return true;
}

// Refuses control characters, spaces and the characters that would end a name in markup. Bytes
// above 0x7F compare as unsigned and pass, so UTF-8 names are accepted.
bool valid_attribute_name(const char *n)
{
  if (!n || !*n)
    return false;
  for (; *n; n++)
    if ((unsigned char)*n <= ' ' || strchr("\"'>/=", *n))
      return false;
  return true;
}

// Keeps ":" and ";" out of the name. A leading "-" is allowed, as in "-x-y".
bool valid_property_name(const char *n)
{
  if (!n || !*n)
    return false;
  for (; *n; n++)
    if (!isalnum((unsigned char)*n) && *n != '-' && *n != '_')
      return false;
  return true;
}

// The length counts UTF-16 units, so a character outside the basic plane counts as two. The text
// is a local and dies when the receiver returns.
void give_utf16(HeUtf16Receiver *receiver, void *param, const std::string &utf8)
{
  const std::u16string text = utf8_to_utf16(utf8);
  receiver(text.c_str(), uint32_t(text.size()), param);
}

// Parsed selectors, kept for the lookups a page makes again and again.
std::shared_ptr<const Selector> selector_of(const char *text)
{
  // Has no lock: it relies on every call coming from the GTK main thread.
  static std::unordered_map<std::string, std::shared_ptr<const Selector>> cache;
  auto it = cache.find(text);
  if (it != cache.end())
    return it->second;
  auto s = std::make_shared<Selector>();
  // A selector that fails to parse is not cached and is parsed again on the next lookup.
  if (!s->parse(text))
    return nullptr;
  // Tested before the insert, so the cache reaches 257 entries and the next new selector empties
  // it. Shared ownership keeps a selector alive for a lookup still using it.
  if (cache.size() > 256)
    cache.clear();
  cache.emplace(text, s);
  return s;
}

// Both delegate arguments are ignored, and a parent is refused because page windows are top-level.
HWINDOW api_create_window(uint32_t flags, const HeRect *frame, void *, void *, HWINDOW parent)
{
  if (parent)
    return nullptr;
  Window *w = Window::create(flags, frame);
  return w ? w->handle() : nullptr;
}

int api_set_host_callback(HWINDOW window, HeHostCallback *callback, void *param)
{
  Window *w = Window::find(window);
  if (!w)
    return HE_INVALID_HANDLE;
  w->setHostCallback(callback, param);
  return HE_OK;
}

// Null html is accepted with size 0 and loads as an empty string. The result is a truth value, not
// an HeResult, so 0 means failure.
int api_load_html(HWINDOW window, const uint8_t *html, uint32_t size, const char16_t *baseUrl)
{
  Window *w = Window::find(window);
  if (!w || (!html && size))
    return 0;
  Window::Busy busy(*w);
  return w->load(std::string(reinterpret_cast<const char *>(html), html ? size : 0), utf16z_to_utf8(baseUrl));
}

int api_data_ready(HWINDOW window, const char16_t *uri, const uint8_t *data, uint32_t size)
{
  Window *w = Window::find(window);
  if (!w || !uri || (!data && size))
    return 0;
  Window::Busy busy(*w);
  Page *page = w->page();
  // Without a loaded page there is nothing to receive the data, and the answer is false.
  return page && page->dataReady(utf16z_to_utf8(uri), data, size);
}

uint32_t api_min_width(HWINDOW window)
{
  Window *w = Window::find(window);
  if (!w)
    return 0;
  Window::Busy busy(*w);
  return w->minWidth();
}

uint32_t api_min_height(HWINDOW window, uint32_t width)
{
  Window *w = Window::find(window);
  if (!w)
    return 0;
  Window::Busy busy(*w);
  return w->minHeight(width);
}

int api_window_attach(HWINDOW window, HeElementProc *proc, void *tag, uint32_t subscription)
{
  Window *w = Window::find(window);
  if (!w)
    return HE_INVALID_HANDLE;
  if (!proc)
    return HE_BAD_PARAMETER;
  Window::Busy busy(*w);
  w->attachHandler(proc, tag, subscription);
  return HE_OK;
}

int api_window_detach(HWINDOW window, HeElementProc *proc, void *tag)
{
  Window *w = Window::find(window);
  if (!w)
    return HE_INVALID_HANDLE;
  return w->detachHandler(proc, tag) ? HE_OK : HE_FAILED;
}

// `*out` is cleared before the window is checked, so a failed call leaves null rather than an old
// handle. A window without a page or root gives HE_FAILED.
int api_root(HWINDOW window, HELEMENT *out)
{
  Window *w = Window::find(window);
  if (!out)
    return HE_BAD_PARAMETER;
  *out = nullptr;
  if (!w)
    return HE_INVALID_HANDLE;
  Page *page = w->page();
  litehtml::element::ptr root = page ? page->root() : nullptr;
  if (!root)
    return HE_FAILED;
  *out = page->handleOf(root);
  return HE_OK;
}

int api_focus(HWINDOW window, HELEMENT *out)
{
  Window *w = Window::find(window);
  if (!out)
    return HE_BAD_PARAMETER;
  *out = nullptr;
  if (!w)
    return HE_INVALID_HANDLE;
  // Unlike api_root, a window with no page still succeeds here, with a null handle.
  if (Page *page = w->page())
    if (auto f = page->focused())
      *out = page->handleOf(f);
  return HE_OK;
}

int api_parent(HELEMENT he, HELEMENT *out)
{
  if (!out)
    return HE_BAD_PARAMETER;
  *out = nullptr;
  RESOLVE(he);
  // For the root there is no parent: the call succeeds and `*out` stays null.
  if (auto p = page.parentOf(el))
    *out = page.handleOf(p);
  return HE_OK;
}

int api_children_count(HELEMENT he, uint32_t *count)
{
  if (!count)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  std::vector<litehtml::element::ptr> kids;
  page.childrenOf(el, kids);
  *count = uint32_t(kids.size());
  return HE_OK;
}

// Indexes the same list that api_children_count counts: with three children, 2 is the last valid n
// and 3 is refused. The list is rebuilt on each call.
int api_nth_child(HELEMENT he, uint32_t n, HELEMENT *out)
{
  if (!out)
    return HE_BAD_PARAMETER;
  *out = nullptr;
  RESOLVE(he);
  std::vector<litehtml::element::ptr> kids;
  page.childrenOf(el, kids);
  if (n >= kids.size())
    return HE_BAD_PARAMETER;
  *out = page.handleOf(kids[n]);
  return HE_OK;
}

int api_element_type(HELEMENT he, HeCharReceiver *receiver, void *param)
{
  if (!receiver)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  const std::string tag = page.tagOf(el);
  receiver(tag.c_str(), uint32_t(tag.size()), param);
  return HE_OK;
}

int api_select(HELEMENT he, const char *selector, HeElementCallback *callback, void *param)
{
  if (!selector || !callback)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  // Held for the walk: the callback may look up other selectors.
  const std::shared_ptr<const Selector> sel = selector_of(selector);
  if (!sel)
    return HE_BAD_PARAMETER;
  page.select(el, *sel, [&](const litehtml::element::ptr &found) {
    // A callback may change the page under the walk. Once the page is marked retired, returning
    // true ends the walk without calling back again.
    if (page.retired)
      return true;
    HELEMENT h = page.handleOf(found);
    // A match that gets no handle is passed over and the walk goes on; only a nonzero answer from
    // the callback stops it.
    return h && callback(h, param) != 0;
  });
  return HE_OK;
}

int api_get_state(HELEMENT he, uint32_t *bits)
{
  if (!bits)
    return HE_BAD_PARAMETER;
  RESOLVE_ONLY(he);
  *bits = r.data->state;
  return HE_OK;
}

int api_set_state(HELEMENT he, uint32_t set, uint32_t clear, int)
{
  RESOLVE(he);
  // Focus goes through setFocusBits rather than setState, so its bit is masked out below: a set of
  // 0xA (hover and focus) reaches setState as 0x2. Setting wins when focus is in both masks, and
  // clearing it on an element that is not focused does nothing.
  if (set & HE_STATE_FOCUS)
    page.setFocusBits(el);
  else if ((clear & HE_STATE_FOCUS) && page.focused() == el)
    page.setFocusBits(nullptr);
  page.setState(el, set & ~HE_STATE_FOCUS, clear & ~HE_STATE_FOCUS);
  return HE_OK;
}

int api_get_attribute(HELEMENT he, const char *name, HeUtf16Receiver *receiver, void *param)
{
  if (!name || !receiver)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  bool present = false;
  const std::string value = page.attribute(el, name, &present);
  // Tells a missing attribute from an empty one: the first fails without calling the receiver, the
  // second hands out a text of length 0.
  if (!present)
    return HE_FAILED;
  give_utf16(receiver, param, value);
  return HE_OK;
}

int api_set_attribute(HELEMENT he, const char *name, const char16_t *value)
{
  if (!valid_attribute_name(name))
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  // The null pointer passed on means removal, while an empty value is set as an empty string.
  const std::string v = value ? utf16z_to_utf8(value) : std::string();
  return page.setAttribute(el, name, value ? &v : nullptr) ? HE_OK : HE_FAILED;
}

int api_get_style(HELEMENT he, const char *name, HeUtf16Receiver *receiver, void *param)
{
  if (!valid_property_name(name) || !receiver)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  give_utf16(receiver, param, page.styleProperty(el, name));
  return HE_OK;
}

int api_set_style(HELEMENT he, const char *name, const char16_t *value)
{
  if (!valid_property_name(name))
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  return page.setStyleProperty(el, name, utf16z_to_utf8(value)) ? HE_OK : HE_FAILED;
}

int api_get_html(HELEMENT he, int outer, HeByteReceiver *receiver, void *param)
{
  if (!receiver)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  const std::string html = serialize_html(page, el, outer != 0);
  receiver(reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), param);
  return HE_OK;
}

int api_get_text(HELEMENT he, HeUtf16Receiver *receiver, void *param)
{
  if (!receiver)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  give_utf16(receiver, param, page.textOf(el));
  return HE_OK;
}

// The length rules, so the text needs no terminator. Null with length 0 sets an empty text.
int api_set_text(HELEMENT he, const char16_t *text, uint32_t length)
{
  if (!text && length)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  page.setText(el, utf16_to_utf8(std::u16string_view(text ? text : u"", length)));
  return HE_OK;
}

int api_set_html(HELEMENT he, const uint8_t *html, uint32_t size, uint32_t where)
{
  if (!html && size)
    return HE_BAD_PARAMETER;
  if (where != HE_SIH_REPLACE_CONTENT && where != HE_SIH_APPEND_AFTER_LAST && where != HE_SIH_REPLACE_ELEMENT)
    return HE_NOT_SUPPORTED;
  RESOLVE(he);
  const std::string text(reinterpret_cast<const char *>(html), html ? size : 0);
  // HTML that litehtml cannot take is refused whole: the element keeps what it held.
  std::vector<litehtml::element::ptr> nodes;
  // The replacement is parsed in the context of the parent, since that is where the nodes will
  // live. An element without a parent, such as the root, cannot be replaced. `keep` holds its own
  // reference to the old element during the swap.
  if (where == HE_SIH_REPLACE_ELEMENT)
  {
    litehtml::element::ptr parent = page.parentOf(el);
    litehtml::element::ptr holder = el->parent();
    if (!parent || !holder)
      return HE_BAD_PARAMETER;
    litehtml::element::ptr keep = el;
    if (!page.parseFragment(text, parent, nodes) || !page.insertNodes(holder, nodes, keep, {keep}))
      return HE_FAILED;
    return HE_OK;
  }
  if (!page.parseFragment(text, el, nodes))
    return HE_FAILED;
  // Replacing and appending differ only in the list of old nodes handed over: the present content,
  // or nothing.
  const bool replace = where == HE_SIH_REPLACE_CONTENT;
  return page.insertNodes(el, nodes, nullptr, replace ? page.contentOf(el) : std::vector<litehtml::element::ptr>{})
           ? HE_OK
           : HE_FAILED;
}

int api_update(HELEMENT he, int forceRedraw)
{
  RESOLVE_ONLY(he);
  r.page->update();
  if (forceRedraw)
    r.page->window.queuePaint();
  return HE_OK;
}

int api_location(HELEMENT he, HeRect *out, uint32_t area)
{
  if (!out)
    return HE_BAD_PARAMETER;
  if (area != HE_CONTENT_BOX_IN_ROOT)
    return HE_NOT_SUPPORTED;
  RESOLVE(he);
  // Layout is brought up to date first, or the box could predate the latest changes.
  page.update();
  const litehtml::position box = page.contentBox(el);
  out->left = box.x;
  out->top = box.y;
  // The right and bottom edges are exclusive: x 10 with width 200 gives right 210.
  out->right = out->left + box.width;
  out->bottom = out->top + box.height;
  return HE_OK;
}

int api_control_type(HELEMENT he, uint32_t *type)
{
  if (!type)
    return HE_BAD_PARAMETER;
  RESOLVE_ONLY(he);
  // There is no default case, so a new Control value needs its own line here, or `*type` would
  // stay unwritten while the call returns HE_OK.
  switch (r.data->control)
  {
    case Control::None: *type = HE_CTL_NONE; break;
    case Control::Host: *type = HE_CTL_UNKNOWN; break;
    case Control::Edit: *type = HE_CTL_EDIT; break;
    case Control::Button: *type = HE_CTL_BUTTON; break;
    case Control::CheckBox: *type = HE_CTL_CHECKBOX; break;
    case Control::Radio: *type = HE_CTL_RADIO; break;
    case Control::Select: *type = HE_CTL_SELECT_SINGLE; break;
  }
  return HE_OK;
}

// Only records the tag and text under a new handle; api_insert_element makes the element. The tag
// is lowered because it is later compared exactly with the parsed one.
int api_create_element(const char *tagName, const char16_t *text, HELEMENT *out)
{
  if (!out)
    return HE_BAD_PARAMETER;
  *out = nullptr;
  if (!valid_tag_name(tagName))
    return HE_BAD_PARAMETER;
  *out = handles_new_element({ascii_lower(tagName), utf16z_to_utf8(text)});
  return HE_OK;
}

// Takes either a handle from api_create_element that is not yet in a page, which is built here, or
// a live element, which is moved within its page.
int api_insert_element(HELEMENT he, HELEMENT parent, uint32_t index)
{
  Resolved pr;
  if (!handles_resolve(parent, pr))
    return HE_INVALID_HANDLE;
  Window::Busy busy(pr.page->window);
  Page &page = *pr.page;
  // The parent must leave room for at least one more level.
  if (page.depthOf(pr.el) >= MARKUP_MAX_DEPTH)
    return HE_FAILED;
  if (const NewElement *made = handles_new_element_of(he))
  {
    // A created element is made in the parent's page, by the same parser as any other HTML there.
    std::string html = "<" + made->tag + ">";
    // Tag "p" with text "Hi" becomes "<p>Hi</p>". Escaping keeps the text from being read as
    // markup.
    html_escape_append(html, made->text, false);
    html += "</" + made->tag + ">";
    const std::string tag = made->tag;
    std::vector<litehtml::element::ptr> nodes;
    page.parseFragment(html, pr.el, nodes);
    litehtml::element::ptr made_el;
    // The parser may return other nodes too, so the first element with the requested tag is taken.
    for (const auto &n : nodes)
      if (!made_el && page.isElement(n.get()) && page.tagOf(n) == tag)
        made_el = n;
    if (!made_el)
      return HE_FAILED;  // the parent cannot hold such an element
    // Binding comes before the insert, so the element enters the page under the handle the caller
    // already holds. The element's data gets the same handle, so that both directions agree.
    handles_bind(he, page, made_el.get());
    page.data(made_el)->handle = reinterpret_cast<uintptr_t>(he);
    return page.insertNodes(pr.el, {made_el}, page.childSlot(pr.el, index)) ? HE_OK : HE_FAILED;
  }
  Resolved r;
  if (!handles_resolve(he, r))
    return HE_INVALID_HANDLE;
  // Moving between pages is refused, and so is moving the root.
  if (r.page != &page || r.el == page.root())
    return HE_BAD_PARAMETER;
  // The walk starts at the parent itself, so this covers both an element put into itself and one
  // put into its own descendant.
  for (auto p = pr.el; p; p = p->parent())
    if (p == r.el)
      return HE_BAD_PARAMETER;  // into itself
  // A move carries the whole subtree, so its height counts, not just one level.
  if (page.depthOf(pr.el) + page.heightOf(r.el) > MARKUP_MAX_DEPTH)
    return HE_FAILED;
  // Taken out before the slot is looked up, so the index counts the remaining children: moving A
  // of A, B, C to index 2 gives B, C, A. `r` keeps the element alive in between.
  if (auto old = r.el->parent())
    old->removeChild(r.el);
  page.moveElement(r.el, pr.el, page.childSlot(pr.el, index));
  return HE_OK;
}

int api_detach_element(HELEMENT he)
{
  RESOLVE(he);
  if (el == page.root())
    return HE_BAD_PARAMETER;
  page.removeNode(el);
  return HE_OK;
}

int api_set_timer(HELEMENT he, uint32_t ms, uintptr_t id)
{
  RESOLVE(he);
  page.setTimer(el, ms, id);
  return HE_OK;
}

int api_traverse(uint32_t group, void *params, int *handled)
{
  // Cleared first, so every early return reports the event as not handled.
  if (handled)
    *handled = 0;
  if (!params)
    return HE_BAD_PARAMETER;
  HELEMENT target = nullptr;
  // The group decides how params is read, so the two must match. The target inside selects the
  // page.
  if (group == HE_HANDLE_MOUSE)
    target = static_cast<HeMouseParams *>(params)->target;
  else if (group == HE_HANDLE_BEHAVIOR_EVENT)
    target = static_cast<HeBehaviorEventParams *>(params)->target;
  else
    return HE_NOT_SUPPORTED;
  RESOLVE(target);
  const bool done = page.dispatch(el, group, params);
  if (handled)
    *handled = done;
  return HE_OK;
}

// A string result owns engine memory, so the caller releases it with valueClear.
int api_get_value(HELEMENT he, HeValue *out)
{
  if (!out)
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  Value v;
  page.getValue(el, v);
  value_store(v, out);
  return HE_OK;
}

int api_set_value(HELEMENT he, const HeValue *value)
{
  Value v;
  // The value is loaded before the handle is resolved, so a malformed value gives HE_BAD_PARAMETER
  // even for a stale handle.
  if (!value || !value_load(value, v))
    return HE_BAD_PARAMETER;
  RESOLVE(he);
  return page.setValue(el, v) ? HE_OK : HE_FAILED;
}

// Filled by position, so the order must follow HtmlEngineApi exactly. Several entries share a
// signature, such as api_children_count, api_get_state and api_control_type, and swapping those
// would still compile.
const HtmlEngineApi api_table = {
  HTML_ENGINE_API_VERSION,
  api_create_window,
  api_set_host_callback,
  api_load_html,
  api_data_ready,
  api_min_width,
  api_min_height,
  api_window_attach,
  api_window_detach,
  api_root,
  api_focus,
  api_parent,
  api_children_count,
  api_nth_child,
  api_element_type,
  api_select,
  api_get_state,
  api_set_state,
  api_get_attribute,
  api_set_attribute,
  api_get_style,
  api_set_style,
  api_get_html,
  api_get_text,
  api_set_text,
  api_set_html,
  api_update,
  api_location,
  api_control_type,
  api_create_element,
  api_insert_element,
  api_detach_element,
  api_set_timer,
  api_traverse,
  api_get_value,
  api_set_value,
  value_init,
  value_clear,
  value_int_data,
  value_int_data_set,
  value_float_data,
  value_float_data_set,
  value_string_data,
  value_string_data_set,
};
} // namespace
} // namespace htmlengine

// C linkage and default visibility keep the plain name findable in the loaded library. The table
// is static, so the pointer stays valid while the library is loaded.
extern "C" __attribute__((visibility("default"))) const HtmlEngineApi *SciterAPI(void)
{
  return &htmlengine::api_table;
}
