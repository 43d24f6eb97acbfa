// The window's elements: lookup by id or selector, state bits, content, attributes, styles and values.
#include "appWindow.h"
#include "windowText.h"
#include <debug/tmv_log.h>
#include <glib.h>
#include <string.h>

namespace
{
// A null text from the engine empties the string.
template <typename S, typename C>
void assign_text(void *param, const C *text, uint32_t length)
{
  // The cast from void* checks nothing, so param has to be the string type that the calling getter
  // names.
  auto *out = static_cast<S *>(param);
  if (text)
    out->assign(text, length);
  else
    out->clear();
}
} // namespace

void sciter_zvstringw_getter(const char16_t *text, uint32_t length, void *param)
{
  assign_text<zv::string16>(param, text, length);
}

void sciter_zvstring_getter(const char *text, uint32_t length, void *param)
{
  assign_text<zv::string>(param, text, length);
}

// The bytes are passed on unchanged as UTF-8. Where the overloaded name is given as a callback,
// the receiver type expected there picks between the two.
void sciter_zvstring_getter(const uint8_t *bytes, uint32_t length, void *param)
{
  sciter_zvstring_getter(reinterpret_cast<const char *>(bytes), length, param);
}

void sciter_zvstringw_to_string_getter(const char16_t *text, uint32_t length, void *param)
{
  auto *out = static_cast<zv::string *>(param);
  // Cleared before the test, so a null text leaves an empty string and not the previous one.
  out->clear();
  if (text)
    window_utf16_to_utf8(text, length, *out);
}

namespace
{
const HtmlEngineApi *sapi() { return sciter::api(); }

// Null without a window or a loaded engine table. The lookups below start here, so code holding an
// element they found can call sapi() without testing it.
HELEMENT root_element()
{
  HELEMENT root = nullptr;
  if (HWINDOW w = AppWindow::getAppWnd(); w && sciter::api())
    sapi()->getRootElement(w, &root);
  return root;
}

int append_element(HELEMENT he, void *param)
{
  static_cast<std::vector<HELEMENT> *>(param)->push_back(he);
  return 0;
}

// The result steers the enumeration: 1 ends it at the first match, while append_element returns 0
// to receive the rest.
int take_first(HELEMENT he, void *param)
{
  *static_cast<HELEMENT *>(param) = he;
  return 1;
}

// The selector that matches exactly the element with that id: quotes and backslashes are escaped.
zv::string id_selector(const char *id)
{
  // The id o'k becomes [id='o\'k'], so a quote inside it cannot end the selector's string early.
  zv::string sel = "[id='";
  for (const char *p = id; *p; p++)
  {
    if (*p == '\'' || *p == '\\' || *p == '"')
      sel.push_back('\\');
    sel.push_back(*p);
  }
  return sel + "']";
}

HELEMENT find_below(HELEMENT scope, const char *id)
{
  HELEMENT found = nullptr;
  if (scope && id)
    sapi()->selectElements(scope, id_selector(id).c_str(), take_first, &found);
  return found;
}

std::vector<HELEMENT> targets(const char *sel)
{
  std::vector<HELEMENT> out;
  AppWindow::findElementsByIdOrSelector(sel, out);
  return out;
}

// The result lives in the shared unicodeStr, so the reference and its c_str() hold until the next
// conversion.
const zv::string16 &to_utf16(const char *utf8)
{
  window_utf8_to_utf16(utf8, AppWindow::unicodeStr);
  return AppWindow::unicodeStr;
}

// An attribute or a style attribute of every element of `sel`, set through the engine's `set`; each element is
// then updated with redraw.
using NamedSetter = int (*HtmlEngineApi::*)(HELEMENT, const char *, const char16_t *);
using NamedGetter = int (*HtmlEngineApi::*)(HELEMENT, const char *, HeUtf16Receiver *, void *);

void set_named(const char *sel, const char *name, const char *value, NamedSetter set)
{
  if (!name)
    return;
  // The matches are collected before the first change, so setting an attribute that the selector
  // itself tests does not alter which elements are visited.
  for (HELEMENT he : targets(sel))
  {
    (sapi()->*set)(he, name, to_utf16(value).c_str());
    sapi()->updateElement(he, 1);
  }
}

// The same of element `id` read, as UTF-8 in retBuff.
const char *get_named(const char *id, const char *name, NamedGetter get)
{
  // Cleared before the lookup, so a missing element or name gives "" and not the previous answer.
  // For the same reason id and name must not point into retBuff.
  AppWindow::retBuff.clear();
  if (HELEMENT he = name ? AppWindow::findElement(id) : nullptr)
    (sapi()->*get)(he, name, sciter_zvstringw_to_string_getter, &AppWindow::retBuff);
  return AppWindow::retBuff.c_str();
}

// False means that the engine answered HE_FAILED. A missing element or null html skips the call
// and gives true, so true does not prove that content changed.
bool set_html(const char *id, const char *html, uint32_t where)
{
  HELEMENT he = AppWindow::findElement(id);
  return !he || !html ||
         sapi()->setElementHtml(he, reinterpret_cast<const uint8_t *>(html), uint32_t(strlen(html)), where) != HE_FAILED;
}

void set_value(const char *id, const sciter::value &v)
{
  if (HELEMENT he = AppWindow::findElement(id))
    sapi()->setElementValue(he, v.raw());
}

// The element's value, undefined when there is no such element.
bool read_value(const char *id, sciter::value &v)
{
  HELEMENT he = AppWindow::findElement(id);
  return he && sapi()->getElementValue(he, v.raw()) == HE_OK;
}

// Compares as many characters as word has, so "none" also matches "None" and "none !important".
bool begins_nocase(const zv::string &text, const char *word)
{
  return g_ascii_strncasecmp(text.c_str(), word, strlen(word)) == 0;
}
} // namespace

HELEMENT AppWindow::findElement(const char *id) { return id ? find_below(root_element(), id) : nullptr; }

// An unknown parent gives null; the search does not fall back to the whole page.
HELEMENT AppWindow::findElement(const char *id, const char *parent_id)
{
  return find_below(findElement(parent_id), id);
}

void AppWindow::findElements(const char *selector, std::vector<HELEMENT> &out)
{
  if (HELEMENT root = root_element(); root && selector)
    sapi()->selectElements(root, selector, append_element, &out);
}

// Decides between id and selector for findElementsByIdOrSelector: "play-btn" is an id, ".play" and
// "#play" are selectors. A bare tag name such as "div" therefore counts as an id. Null and empty
// text pass too.
bool AppWindow::isElementId(const char *text)
{
  for (const char *p = text; p && *p; p++)
    if (!g_ascii_isalnum(*p) && *p != '-' && *p != '_')
      return false;
  return true;
}

void AppWindow::findElementsByIdOrSelector(const char *sel, std::vector<HELEMENT> &out)
{
  if (!sel)
    sel = "";
  if (isElementId(sel))
  {
    if (HELEMENT he = findElement(sel))
      out.push_back(he);
    else
      logmessage(LOGLEVEL_DEBUG, "DOM element %s not found", sel);
    return;
  }
  // The caller's vector may already hold elements, so its growth, not its emptiness, tells whether
  // this selector matched.
  const size_t before = out.size();
  findElements(sel, out);
  if (out.size() == before)
    logmessage(LOGLEVEL_DEBUG, "No DOM elements matching selector %s", sel);
}

// Turns the bits of `set` on and those of `clear` off for all matches; HE_STATE_DISABLED with 0
// disables a whole group of controls.
void AppWindow::setControlState(const char *sel, uint32_t set, uint32_t clear)
{
  for (HELEMENT he : targets(sel))
    sapi()->setElementState(he, set, clear, 1);
}

uint32_t AppWindow::getControlState(const char *id)
{
  uint32_t bits = 0;
  if (HELEMENT he = findElement(id))
    sapi()->getElementState(he, &bits);
  return bits;
}

// A missing element counts as enabled here and as visible in isVisible, but as unchecked in
// isChecked.
bool AppWindow::isEnabled(const char *id) { return !findElement(id) || !(getControlState(id) & HE_STATE_DISABLED); }

// Without the state bit a control still counts as checked when its value reads as true, which
// includes a non-zero integer.
bool AppWindow::isChecked(const char *id)
{
  if (!findElement(id))
    return false;
  return (getControlState(id) & HE_STATE_CHECKED) || getValue<bool>(id, false);
}

// Tests the element's own visibility and display. Its parents are not looked at, so an element
// inside a box with display "none" can still be reported visible.
bool AppWindow::isVisible(const char *id)
{
  if (!findElement(id))
    return true;
  if (begins_nocase(getStyleAttribute(id, "visibility"), "hidden"))
    return false;
  const zv::string shown = getStyleAttribute(id, "display");
  return shown.empty() || !begins_nocase(shown, "none");
}

bool AppWindow::setHtml(const char *id, const char *html) { return set_html(id, html, HE_SIH_REPLACE_CONTENT); }

bool AppWindow::setOuterHtml(const char *id, const char *html) { return set_html(id, html, HE_SIH_REPLACE_ELEMENT); }

// The returned pointer refers to retBuff, which the other text getters reuse; copy the text to
// keep it past the next call.
const char *AppWindow::getHtml(const char *id, bool outer)
{
  retBuff.clear();
  if (HELEMENT he = findElement(id))
    sapi()->getElementHtml(he, outer, sciter_zvstring_getter, &retBuff);
  return retBuff.c_str();
}

void AppWindow::setText(const char *id, const char *text)
{
  HELEMENT he = id && text ? findElement(id) : nullptr;
  if (!he)
    return;
  const zv::string16 &t = to_utf16(text);
  // The length counts UTF-16 units, not the bytes of `text`: an "é" is two bytes there and one
  // unit here.
  sapi()->setElementText(he, t.c_str(), uint32_t(t.size()));
}

const char *AppWindow::getText(const char *id)
{
  retBuff.clear();
  if (HELEMENT he = findElement(id))
    sapi()->getElementText(he, sciter_zvstringw_to_string_getter, &retBuff);
  return retBuff.c_str();
}

void AppWindow::setAttribute(const char *sel, const char *name, const char *value)
{
  set_named(sel, name, value, &HtmlEngineApi::setAttributeByName);
}

const char *AppWindow::getAttribute(const char *id, const char *name)
{
  return get_named(id, name, &HtmlEngineApi::getAttributeByName);
}

void AppWindow::setStyleAttribute(const char *sel, const char *name, const char *value)
{
  set_named(sel, name, value, &HtmlEngineApi::setStyleAttribute);
}

const char *AppWindow::getStyleAttribute(const char *id, const char *name)
{
  return get_named(id, name, &HtmlEngineApi::getStyleAttribute);
}

void AppWindow::deleteElement(const char *id, bool update_parent)
{
  HELEMENT he = findElement(id);
  if (!he)
    return;
  // The parent is asked for first, because a detached element no longer has one.
  HELEMENT parent = nullptr;
  sapi()->getParentElement(he, &parent);
  sapi()->detachElement(he);
  if (update_parent && parent)
    sapi()->updateElement(parent, 0);
}

// Hides the children that do not fit whole into the element's box. With a box from 0 to 100 and
// rows at 0-40, 40-80 and 80-120, the third is hidden since 120 > 100. Nothing here makes a hidden
// child visible again.
void AppWindow::hidePartialOverflow(const char *id)
{
  HELEMENT he = findElement(id);
  uint32_t n = 0;
  if (!he || sapi()->getChildrenCount(he, &n) != HE_OK || n == 0)
    return;
  // Brings the layout up to date before measuring; otherwise recent content changes could leave
  // old positions in the comparison.
  sapi()->updateElement(he, 0);
  HeRect box{};
  sapi()->getElementLocation(he, &box, HE_CONTENT_BOX_IN_ROOT);
  bool hidden = false;
  for (uint32_t i = 0; i < n; i++)
  {
    HELEMENT child = nullptr;
    HeRect r{};
    if (sapi()->getNthChild(he, i, &child) != HE_OK || !child)
      continue;
    sapi()->getElementLocation(child, &r, HE_CONTENT_BOX_IN_ROOT);
    if (r.left < box.left || r.top < box.top || r.right > box.right || r.bottom > box.bottom)
    {
      // Visibility, unlike display "none", keeps the child's space, so its siblings do not move up
      // and the boxes still to be measured stay valid.
      sapi()->setStyleAttribute(child, "visibility", u"hidden");
      hidden = true;
    }
  }
  if (hidden)
    sapi()->updateElement(he, 1);
}

void AppWindow::setValueInt(const char *id, int value) { set_value(id, sciter::value(int32_t(value))); }

void AppWindow::setValueReal(const char *id, float value) { set_value(id, sciter::value(double(value))); }

void AppWindow::setValueBool(const char *id, bool value) { set_value(id, sciter::value(value)); }

void AppWindow::setValueStr(const char *id, const char *utf8)
{
  if (!findElement(id))
    return;
  setValue<const char16_t *>(id, to_utf16(utf8).c_str());
}

template <>
void AppWindow::setValue<const char16_t *>(const char *id, const char16_t *value)
{
  set_value(id, sciter::value(value));
}

// The type must match exactly: a float, bool or string value gives `def`, without conversion.
int AppWindow::getValueInt(const char *id, int def)
{
  sciter::value v;
  return read_value(id, v) && v.is_int() ? v.get(int32_t(def)) : def;
}

// An integer value gives `def` too, so a control holding 5 and not 5.0 is not read here.
float AppWindow::getValueReal(const char *id, float def)
{
  sciter::value v;
  return read_value(id, v) && v.is_float() ? float(v.get(double(def))) : def;
}

// No type test, unlike the two getters above: whatever has integer data is accepted, and non-zero
// is true.
bool AppWindow::getValueBool(const char *id, bool def)
{
  sciter::value v;
  return read_value(id, v) ? v.get(def) : def;
}

template <>
bool AppWindow::getValue<bool>(const char *id, bool def)
{
  return getValueBool(id, def);
}

// When nothing can be read, `def` itself is returned and may be null. A value of another type
// gives a copy of `def` in retBuff, with null turned into "".
const char *AppWindow::getValueStr(const char *id, const char *def)
{
  sciter::value v;
  if (!read_value(id, v))
    return def;
  if (!v.is_string())
  {
    retBuff = def ? def : "";
    return retBuff.c_str();
  }
  retBuff = window_utf8(v.get_chars());
  return retBuff.c_str();
}

// Reports the value under its own type. `out` stays as constructed when the element is missing,
// the read fails or the type is none of the four.
ElementValue AppWindow::getValue(const char *id)
{
  ElementValue out;
  HELEMENT he = findElement(id);
  sciter::value v;
  if (!he || sapi()->getElementValue(he, v.raw()) != HE_OK)
    return out;
  if (v.is_int())
    out.kind = ElementValue::INTEGER, out.i = v.get(int32_t(0));
  else if (v.is_float())
    out.kind = ElementValue::REAL, out.f = float(v.get(0.0));
  else if (v.is_bool())
    out.kind = ElementValue::BOOL, out.b = v.get(false);
  else if (v.is_string())
  {
    retBuff = window_utf8(v.get_chars());
    uint32_t type = HE_CTL_NONE;
    // A checkbox may hold its state as the string "true" or "false", which is reported as BOOL;
    // the same text in another control stays a STRING.
    sapi()->controlGetType(he, &type);
    if (type == HE_CTL_CHECKBOX && (retBuff == "true" || retBuff == "false"))
      out.kind = ElementValue::BOOL, out.b = retBuff == "true";
    else
      out.kind = ElementValue::STRING, out.s = retBuff.c_str();
  }
  return out;
}
