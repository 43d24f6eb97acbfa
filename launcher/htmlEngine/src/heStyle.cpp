// Styles of a page: state bits as pseudo-classes, inline style properties, late style sheets, restyle and
// layout, and the behaviours the cascaded `behavior` property names.
#include "heCssScreen.h"
#include "heGuard.h"
#include "heLayoutBounds.h"
#include "heMasterCss.h"
#include "hePage.h"
#include "heState.h"
#include "heText.h"
#include "heWindow.h"
#include <litehtml/media_query.h>
#include <utility>
#include <unordered_set>

namespace htmlengine
{
namespace
{
struct Declaration
{
  std::string name, value;
};

std::string trim(std::string_view s)
{
  // The casts matter: isspace is undefined for negative values, which bytes above 127 can be as
  // plain char.
  size_t b = 0, e = s.size();
  while (b < e && isspace((unsigned char)s[b]))
    b++;
  while (e > b && isspace((unsigned char)s[e - 1]))
    e--;
  return std::string(s.substr(b, e - b));
}

// The declarations of a style attribute; ';' inside quotes or brackets does not split.
std::vector<Declaration> parse_declarations(std::string_view text)
{
  std::vector<Declaration> out;
  size_t start = 0;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i <= text.size(); i++)
  {
    // One step past the end acts as a ';', so the last declaration needs none of its own. If a
    // quote or bracket is still open there, that last declaration is left out.
    const char c = i < text.size() ? text[i] : ';';
    if (quote)
    {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        i++;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'')
      quote = c;
    else if (c == '(')
      depth++;
    else if (c == ')' && depth > 0)
      depth--;
    else if (c == ';' && depth == 0)
    {
      const std::string_view decl = text.substr(start, i - start);
      // The first colon splits; later ones, as in a URL, stay in the value.
      const size_t colon = decl.find(':');
      if (colon != std::string_view::npos)
      {
        std::string name = ascii_lower(trim(decl.substr(0, colon)));
        if (!name.empty())
          out.push_back({std::move(name), trim(decl.substr(colon + 1))});
      }
      start = i + 1;
    }
  }
  return out;
}

// Tells styleProperty whether litehtml may take the value from an ancestor when the element has
// none itself.
bool inherited_property(const std::string &name)
{
  static const char *const names[] = {"color", "cursor", "direction", "font", "font-family", "font-size",
                                      "font-style", "font-variant", "font-weight", "letter-spacing", "line-height",
                                      "list-style", "list-style-image", "list-style-position", "list-style-type",
                                      "quotes", "text-align", "text-indent", "text-transform", "visibility",
                                      "white-space", "word-spacing", "border-collapse", "border-spacing"};
  for (const char *n : names)
    if (name == n)
      return true;
  return false;
}

// Control::None means the name is not built in, and attachBehaviors then asks the host window for
// it.
Control builtin_control(std::string_view name)
{
  if (name == "button")
    return Control::Button;
  if (name == "checkbox" || name == "check")
    return Control::CheckBox;
  if (name == "radio")
    return Control::Radio;
  if (name == "select" || name == "select-list")
    return Control::Select;
  if (name == "edit")
    return Control::Edit;
  return Control::None;
}

// Splits at white space and commas: "button, foo" gives "button" and "foo". The order is kept,
// because the first built-in name decides the control.
std::vector<std::string> behavior_names(const std::string &value)
{
  std::vector<std::string> names;
  size_t i = 0;
  while (i < value.size())
  {
    while (i < value.size() && (isspace((unsigned char)value[i]) || value[i] == ','))
      i++;
    const size_t b = i;
    while (i < value.size() && !isspace((unsigned char)value[i]) && value[i] != ',')
      i++;
    if (i > b)
      names.push_back(value.substr(b, i - b));
  }
  return names;
}
} // namespace

void Page::setState(const litehtml::element::ptr &el, uint32_t set, uint32_t clear)
{
  ElementData *d = data(el);
  if (!d)
    return;
  const uint32_t was = d->state;
  // Clearing comes after setting, so a bit in both masks ends up clear.
  d->state = (was | set) & ~clear;
  if (d->state == was)
    return;
  state_show(*el, was, d->state);
  // Only marked here: update() does the restyle, so several state changes in a row cost one pass.
  stylesDirty = true;
  window.queuePaint();
}

bool Page::setStyleProperty(const litehtml::element::ptr &el, const std::string &name, const std::string &value)
{
  const std::string key = ascii_lower(trim(name));
  // The style attribute is the only store: it is parsed, changed and written back whole. With
  // "color: red; width: 5px", an empty value for width writes "color: red".
  std::vector<Declaration> decls = parse_declarations(attribute(el, "style"));
  auto it = std::find_if(decls.begin(), decls.end(), [&](const Declaration &d) { return d.name == key; });
  if (value.empty())
  {
    if (it != decls.end())
      decls.erase(it);
  }
  else if (it != decls.end())
    it->value = value;
  else
    decls.push_back({key, value});
  std::string text;
  for (const Declaration &d : decls)
    text += (text.empty() ? "" : "; ") + d.name + ": " + d.value;
  // With no declaration left, null is passed instead of an empty text.
  return setAttribute(el, "style", text.empty() ? nullptr : &text);
}

std::string Page::styleProperty(const litehtml::element::ptr &el, const std::string &name)
{
  // Pending state and sheet changes are worked in first, so that the answer is the current
  // cascade.
  update();
  const std::string key = ascii_lower(trim(name));
  const char *v = el->get_style_property(key.c_str(), inherited_property(key), nullptr);
  return v ? v : "";
}

void Page::addSheet(const std::string &text, const std::string &base, const std::string &media,
                    const litehtml::element::ptr &owner)
{
  // litehtml gets the sheet and its media as the screen leaves them.
  std::string queries;
  if (!css_screen_media(media, queries))
  {
    css_report(nullptr, "style sheet", "media=\"" + media + "\"" + (base.empty() ? "" : " of " + base),
               "no media query of its media parses");
    return;
  }
  sheets.push_back({css_screen_sheet(text), base, queries, owner, owner.get(), loading, {}});
  const SheetText &sheet = sheets.back();
  if (loading)
  {
    // litehtml takes the page's own sheets while it builds the document.
    const size_t was = std::exchange(parsingSheet, sheets.size() - 1);
    if (loadingDoc)
      loadingDoc->add_stylesheet(sheet.text.c_str(), sheet.baseUrl.c_str(),
                                 sheet.media.empty() ? nullptr : sheet.media.c_str());
    parsingSheet = was;
    // Counts the sheet as applied, so that applyLateSheets does not take it a second time.
    appliedSheets = sheets.size();
    return;
  }
  // While styleNewNodes runs, the sheet just stays in the list beyond appliedSheets.
  if (insertDepth == 0)
    applyLateSheets();
}

// Sheets below appliedSheets are in effect and those from there on wait. This parses the waiting
// ones as one sheet, applies them and moves the boundary to the end.
bool Page::applyLateSheets()
{
  auto r = root();
  const size_t first = appliedSheets;
  if (!r || first >= sheets.size())
    return true;
  litehtml::css css;
  // The waiting sheets go in together or not at all: one that litehtml cannot parse drops them all.
  const bool parsed = guard_litehtml("style sheet", [&] {
    parseSheets(css, first, SIZE_MAX);
    css.sort_selectors();
  });
  if (!parsed)
  {
    // Cuts the list back to the sheets in effect, so the next late sheet does not meet the failed
    // ones again.
    sheets.resize(std::min(sheets.size(), first));
    appliedSheets = sheets.size();
    return false;
  }
  // Taken after parsing, which may itself have added sheets that parseSheets then took too. It is
  // set before the rules are applied, so the sheets count as applied even if that step fails.
  appliedSheets = sheets.size();
  // A late sheet comes after the page's own: it wins where both set a property.
  const bool applied = guard_litehtml("style sheet", [&] { r->apply_stylesheet(css); });
  restyle(r);
  window.queuePaint();
  return applied;
}

void Page::parseSheets(litehtml::css &css, size_t from, size_t to, bool withMedia)
{
  litehtml::media_features features;
  if (withMedia)
    container.get_media_features(features);
  // A sheet may come while another is parsed (the vector grows): up to `to` is up to the last there is.
  for (size_t i = from; i < std::min(to, sheets.size()); i++)
  {
    // A copy, because parsing can grow the vector and move its entries.
    const SheetText s = sheets[i];
    litehtml::media_query_list::ptr media;
    if (withMedia && !s.media.empty())
    {
      media = litehtml::media_query_list::create_from_string(s.media, doc);
      if (media)
        media->apply_media_features(features);
    }
    SheetParse parse(*this);
    // The previous index is put back afterwards, since one parse can run inside another.
    const size_t was = std::exchange(parsingSheet, i);
    css.parse_stylesheet(s.text.c_str(), s.baseUrl.c_str(), doc, media);
    parsingSheet = was;
  }
}

// Compacts the list in place and keeps its order, on which the cascade depends. With five sheets,
// three of them applied, dropping the second leaves four: applied counts 2, and the two waiting
// sheets still follow them.
void Page::dropSheetsOf(const std::vector<litehtml::element::ptr> &gone)
{
  if (sheets.empty())
    return;
  std::unordered_set<const litehtml::element *> keys;
  for (const auto &e : gone)
    keys.insert(e.get());
  size_t applied = 0, kept = 0;
  for (size_t i = 0; i < sheets.size(); i++)
  {
    const SheetText &s = sheets[i];
    // A sheet without an owner key stays. An expired owner counts as gone even when it is not in
    // the list, since its address could be reused by another element.
    if (s.ownerKey && (keys.count(s.ownerKey) || s.owner.expired()))
      continue;
    applied += i < appliedSheets;
    // Skips moving an entry onto itself, which could empty its strings.
    if (kept != i)
      sheets[kept] = std::move(sheets[i]);
    kept++;
  }
  if (kept == sheets.size())
    return;
  sheets.resize(kept);
  if (applied != appliedSheets)
  {
    // Their rules still stand in the elements' styles until the page is styled again.
    sheetsDropped = true;
    // authorCss compares only the number of sheets, so one dropped and one added would look like
    // no change. The cache must go here.
    author.reset();
  }
  appliedSheets = applied;
}

void Page::restyleSheets()
{
  sheetsDropped = false;
  auto r = root();
  if (!r)
    return;
  // Must come before the sheets are applied again: apply_stylesheet adds to what an element has
  // matched, so rules of dropped sheets would otherwise remain.
  styles_forget_matches(r);
  // The page's own sheets as one, as litehtml took them, then each late one in its turn: the later wins where
  // both set a property.
  size_t own = 0;
  while (own < appliedSheets && sheets[own].own)
    own++;
  guard_litehtml("style sheet", [&] {
    // The master sheet goes first, so that the page's rules can override it.
    r->apply_stylesheet(master_context().master_css());
    // With own = 2 and four applied sheets, i takes 0, 2 and 3: sheets 0 and 1 are parsed and
    // sorted together, then 2 and 3 each alone.
    for (size_t i = 0; i < appliedSheets; i = i < own ? own : i + 1)
    {
      litehtml::css css;
      parseSheets(css, i, i < own ? own : i + 1);
      css.sort_selectors();
      r->apply_stylesheet(css);
    }
  });
  restyle(r);
}

// Sheets in effect, parsed once and kept for styling inserted nodes. The cache is rebuilt when the
// number of applied sheets has changed or dropSheetsOf has reset it.
const litehtml::css &Page::authorCss()
{
  if (!author || authorSheets != appliedSheets)
  {
    author = std::make_unique<litehtml::css>();
    parseSheets(*author, 0, appliedSheets, false);
    author->sort_selectors();
    authorSheets = appliedSheets;
  }
  return *author;
}

void Page::styleNewNodes(const std::vector<litehtml::element::ptr> &nodes)
{
  // Sheets the nodes bring wait until the nodes are styled (see applyLateSheets).
  struct Depth
  {
    explicit Depth(int &d) : d(d) { d++; }
    // Done in a destructor, so that an exception from litehtml cannot leave the depth raised and
    // every later sheet waiting.
    ~Depth() { d--; }
    int &d;
  } depth(insertDepth);
  for (const auto &n : nodes)
  {
    n->apply_stylesheet(master_context().master_css());
    n->parse_attributes();
  }
  const litehtml::css &css = authorCss();
  for (const auto &n : nodes)
  {
    // Author rules come after the master rules of the first loop and win over them. parse_styles
    // then reads the result, so it must follow both.
    n->apply_stylesheet(css);
    n->parse_styles();
    layout_grids_before_init(n);
    n->init();
  }
}

// Recomputes the styles of a subtree, but leaves layout to the next layout() call. False means
// litehtml failed; layout is marked dirty and behaviours are attached all the same.
bool Page::restyle(const litehtml::element::ptr &el)
{
  if (!el || retired)
    return true;
  usesChanged = true;
  const bool styled = guard_litehtml("style", [&] {
    el->refresh_styles();
    el->parse_styles();
    layout_grids_before_init(el);
    el->init();
  });
  layoutDirty = true;
  window.queuePaint();
  // Comes last, because it reads the cascaded behavior property that the steps above have just
  // worked out.
  attachBehaviors(el);
  return styled;
}

// The order counts: dropped sheets are restyled first, then changed states, and layout runs last
// on the final styles.
void Page::update()
{
  if (!doc || retired)
    return;
  if (sheetsDropped)
    restyleSheets();
  if (stylesDirty)
  {
    // Cleared before the work, so that a state set by a behaviour attached below marks the page
    // again for the next update.
    stylesDirty = false;
    litehtml::position::vector boxes;
    bool changed = false;
    if (auto r = root())
      guard_litehtml("style", [&] { changed = r->find_styles_changes(boxes, 0, 0); });
    if (changed)
    {
      layoutDirty = true;
      usesChanged = true;
      attachBehaviors(root());
      // Attaching calls into the host, which may have retired the page meanwhile.
      if (retired)
        return;
    }
  }
  layout(window.width());
}

void Page::layout(int width)
{
  if (!doc || retired)
    return;
  // A window of zero width is laid out as one pixel wide.
  width = std::max(1, width);
  if (!layoutDirty && !sizeDirty && width == layoutWidth)
    return;
  // Nested tables and shrink-to-fit boxes cost litehtml time exponential in their depth: past a budget the deep
  // ones are laid out flat. The cut follows the tree and its styles alone.
  if (layoutDirty)
    layout_report(layoutBounds.apply(doc->root(), LAYOUT_MAX_WORK), layoutCut);
  layoutWidth = width;
  layoutDirty = sizeDirty = false;
  doc->render(width);
}

void Page::detachBehaviors(ElementData &d, const litehtml::element::ptr &el)
{
  std::vector<Handler> gone;
  // The list is emptied before the first call, so a handler that calls back into the page finds
  // the element already detached. After that call d is not touched again, as its data may be gone.
  gone.swap(d.handlers);
  d.control = Control::None;
  d.behavior.clear();
  HELEMENT he = handleOf(el);
  for (const Handler &h : gone)
  {
    HeInitParams p{HE_BEHAVIOR_DETACH};
    h.proc(h.tag, he, HE_HANDLE_INITIALIZATION, &p);
  }
}

void Page::attachBehaviors(const litehtml::element::ptr &top)
{
  for (const auto &el : subtreeOf(top))
  {
    ElementData *d = data(el);
    if (!d || retired)
      continue;
    const char *b = el->get_style_property("behavior", false, nullptr);
    const std::string value = b ? b : "";
    // An unchanged value keeps its handlers, so every restyle can run this over a whole subtree
    // without attaching twice.
    if (value == d->behavior)
      continue;
    if (!d->handlers.empty() || d->control != Control::None)
    {
      detachBehaviors(*d, el);
      // The detach calls ran host code, so the element's data is looked up again; the same holds
      // after each host call below.
      d = data(el);
      if (!d || retired)
        continue;
    }
    // Recorded before any host call, so that a nested pass over this element sees the value and
    // does not attach it again.
    d->behavior = value;
    for (const std::string &name : behavior_names(value))
    {
      if (const Control kind = builtin_control(name); kind != Control::None)
      {
        // The first built-in name wins; further ones are passed over.
        if (d->control == Control::None)
          createControl(*d, kind, el);
        continue;
      }
      if (name == "none")
        continue;
      HeBehaviorNotification n{};
      n.hdr.code = HE_NOTIFY_ATTACH_BEHAVIOR;
      n.element = handleOf(el);
      n.behaviorName = name.c_str();
      const uint32_t answer = window.notify(&n.hdr);
      if (retired)
        return;
      d = data(el);
      if (!d)
        break;
      if (!answer || !n.proc)
        continue;
      uint32_t groups = 0;
      // A handler that does not answer the request is subscribed to every group.
      const uint32_t subscription = n.proc(n.tag, n.element, HE_SUBSCRIPTIONS_REQUEST, &groups) ? groups : ~0u;
      d = data(el);
      if (!d || retired)
        break;
      d->handlers.push_back({n.proc, n.tag, subscription});
      // The host takes the control's place only if no built-in one has it.
      if (d->control == Control::None)
        d->control = Control::Host;
      // Sent once the handler is in the list, so that anything it triggers while attaching can
      // already reach it.
      HeInitParams p{HE_BEHAVIOR_ATTACH};
      n.proc(n.tag, n.element, HE_HANDLE_INITIALIZATION, &p);
      d = data(el);
      if (!d || retired)
        break;
    }
  }
}
} // namespace htmlengine
