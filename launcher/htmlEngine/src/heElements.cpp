// The engine's own page elements: the input control, script and style elements that keep their text, and
// style-sheet links that load through the page's resource requests.
#include "hePage.h"
#include "heText.h"
#include <litehtml/el_before_after.h>
#include <math.h>

namespace htmlengine
{
namespace
{
// Reaches html_tag's attribute map, which litehtml keeps protected.
struct TagAccess : litehtml::html_tag
{
  // Naming m_attrs through the derived type is what makes the protected member reachable. The
  // result is a pointer to a member of html_tag itself, so it works on any html_tag and no
  // TagAccess object has to exist. The reference is to the live map, not a copy.
  static litehtml::string_map &attributes(litehtml::html_tag &t) { return t.*(&TagAccess::m_attrs); }
};

// Paints what a control shows on top of the box that html_tag draws. The text, caret and check
// state are kept in the page's ElementData, so an element without such data is drawn as a plain
// tag.
class InputElement final : public litehtml::html_tag
{
public:
  InputElement(Page &page, const std::shared_ptr<litehtml::document> &doc) : html_tag(doc), page(page) {}

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position *clip) override
  {
    // The base class goes first so that its background and borders lie under the text or mark.
    html_tag::draw(hdc, x, y, clip);
    const ElementData *d = page.data(this);
    if (!d || !is_visible())
      return;
    // m_pos is relative to the parent, and x and y bring in the parent's origin.
    litehtml::position box = m_pos;
    box.x += x;
    box.y += y;
    cairo_t *cr = reinterpret_cast<cairo_t *>(hdc);
    const litehtml::web_color color = get_color("color", true);
    // Line width, colour and the clip set in drawEdit last until the matching cairo_restore, so no
    // path between the two may return early.
    cairo_save(cr);
    switch (d->control)
    {
      case Control::Edit: drawEdit(cr, *d, box, color); break;
      case Control::CheckBox:
        if (d->state & HE_STATE_CHECKED)
        {
          cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
          // A box 14 wide gets a line of 2, and the floor of 1.5 applies to boxes narrower than
          // 10.5. The tick runs down from the left edge to a low point and up to the right, all in
          // fractions of the box.
          cairo_set_line_width(cr, std::max(1.5, box.width / 7.0));
          cairo_move_to(cr, box.x + box.width * 0.2, box.y + box.height * 0.5);
          cairo_line_to(cr, box.x + box.width * 0.42, box.y + box.height * 0.74);
          cairo_line_to(cr, box.x + box.width * 0.82, box.y + box.height * 0.26);
          cairo_stroke(cr);
        }
        break;
      case Control::Radio:
        if (d->state & HE_STATE_CHECKED)
        {
          cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
          // The dot scales with the shorter side: a box of 14 by 14 gives a radius of 4.
          cairo_arc(cr, box.x + box.width / 2.0, box.y + box.height / 2.0, std::min(box.width, box.height) / 3.5, 0,
                    2 * M_PI);
          cairo_fill(cr);
        }
        break;
      default: break;
    }
    cairo_restore(cr);
  }

private:
  void drawEdit(cairo_t *cr, const ElementData &d, const litehtml::position &box, litehtml::web_color color)
  {
    const bool secret = ascii_iequals(get_attr("type", ""), "password");
    // One bullet stands for each UTF-16 unit, so d.caret, which counts the same units, indexes the
    // masked text as well as the real one.
    std::u16string shown = secret ? std::u16string(d.editText.size(), u'\u2022') : d.editText;
    const std::string text = utf16_to_utf8(shown);
    const std::string beforeCaret = utf16_to_utf8(shown.substr(0, std::min(d.caret, shown.size())));
    const litehtml::uint_ptr font = get_font();
    litehtml::font_metrics fm;
    get_font(&fm);
    const int caretX = page.container.text_width(beforeCaret.c_str(), font);
    // The text scrolls left once the caret would leave the box.
    const int shift = caretX > box.width - 1 ? caretX - box.width + 1 : 0;
    // Centres the line vertically, then goes down by the ascent to the baseline. With a box 20
    // high, a font height of 16 and an ascent of 12, the baseline is 14 below the top of the box.
    const int baseline = box.y + (box.height - fm.height) / 2 + fm.ascent;
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    // Cuts off the text that the shift moves out of the box. With a width of 100 and the caret at
    // 130, the shift is 31 and the caret is drawn at 99, the last column inside.
    cairo_clip(cr);
    page.container.drawTextAt(cr, text.c_str(), font, color, box.x - shift, baseline);
    if (d.state & HE_STATE_FOCUS)
    {
      cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1);
      cairo_rectangle(cr, box.x + caretX - shift, baseline - fm.ascent, 1, fm.height);
      cairo_fill(cr);
    }
  }

  Page &page;
};

// script and style: their text is kept as it came; a style element's text is a style sheet of the page.
class RawTextElement final : public litehtml::element
{
public:
  RawTextElement(Page &page, const std::shared_ptr<litehtml::document> &doc, const char *tag,
                 const litehtml::string_map &attributes)
    : element(doc), page(page), tag(ascii_lower(tag)), attrs(attributes)
  {
  }

  // Takes over only the child's text. The child is not stored, so nothing below this element is
  // laid out or found by walking the tree.
  bool appendChild(const ptr &el) override
  {
    litehtml::tstring t;
    el->get_text(t);
    text += t;
    return true;
  }
  const litehtml::tchar_t *get_tagName() const override { return tag.c_str(); }
  // The tag name is fixed by the constructor, since parse_attributes depends on it.
  void set_tagName(const litehtml::tchar_t *) override {}
  void set_attr(const litehtml::tchar_t *name, const litehtml::tchar_t *val) override
  {
    if (name && val)
      attrs[ascii_lower(name)] = val;
  }
  // Names are compared as given, while set_attr stores them in lower case, so ask in lower case.
  // The pointer returned points into the map and lasts only until that attribute is changed or
  // erased.
  const litehtml::tchar_t *get_attr(const litehtml::tchar_t *name, const litehtml::tchar_t *def) const override
  {
    auto it = name ? attrs.find(name) : attrs.end();
    return it == attrs.end() ? def : it->second.c_str();
  }
  // Passes on the text gathered so far, so it has to run after the children were appended. A
  // script's text is only kept.
  void parse_attributes() override
  {
    if (tag == "style")
      page.addSheet(text, "", get_attr("media", ""), shared_from_this());
  }
  litehtml::style_display get_display() const override { return litehtml::display_none; }

  Page &page;
  std::string tag;
  litehtml::string_map attrs;
  std::string text;
};

class LinkElement final : public litehtml::html_tag
{
public:
  LinkElement(Page &page, const std::shared_ptr<litehtml::document> &doc) : html_tag(doc), page(page) {}

  void parse_attributes() override
  {
    html_tag::parse_attributes();
    const char *rel = get_attr("rel", "");
    const char *href = get_attr("href", "");
    bool sheet = false;
    // rel is a list of words, matched without regard to case: "preload StyleSheet" counts because
    // its second word matches.
    for (const std::string &word : split_words(rel))
      sheet = sheet || ascii_iequals(word, "stylesheet");
    if (sheet && *href)
      page.linkSheet(href, get_attr("media", ""), shared_from_this());
  }

private:
  static std::vector<std::string> split_words(const std::string &s)
  {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size())
    {
      // The cast matters because isspace is undefined for negative char values, which bytes of
      // UTF-8 text can be.
      while (i < s.size() && isspace((unsigned char)s[i]))
        i++;
      const size_t b = i;
      while (i < s.size() && !isspace((unsigned char)s[i]))
        i++;
      // Trailing white space leaves an empty word at the end, which is dropped: "a  b " gives "a"
      // and "b".
      if (i > b)
        words.push_back(s.substr(b, i - b));
    }
    return words;
  }

  Page &page;
};
} // namespace

litehtml::element::ptr elements_make_input(Page &page, const std::shared_ptr<litehtml::document> &doc)
{
  return std::make_shared<InputElement>(page, doc);
}

litehtml::element::ptr elements_make_raw(Page &page, const std::shared_ptr<litehtml::document> &doc, const char *tag,
                                         const litehtml::string_map &attributes)
{
  return std::make_shared<RawTextElement>(page, doc, tag, attributes);
}

litehtml::element::ptr elements_make_link(Page &page, const std::shared_ptr<litehtml::document> &doc)
{
  return std::make_shared<LinkElement>(page, doc);
}

// Copies the text, but hands out the attributes as a pointer into the element, good only while the
// element lives. When the element is of another kind, both outputs stay untouched.
bool elements_raw_text(const litehtml::element::ptr &el, std::string &text, const litehtml::string_map **attributes)
{
  auto *raw = dynamic_cast<RawTextElement *>(el.get());
  if (!raw)
    return false;
  text = raw->text;
  if (attributes)
    *attributes = &raw->attrs;
  return true;
}

// The two element classes share no attribute map, so each is tried in turn. The result is the
// element's own map, or null for kinds such as text nodes.
const litehtml::string_map *elements_attributes(const litehtml::element::ptr &el)
{
  if (auto *tag = dynamic_cast<litehtml::html_tag *>(el.get()))
    return &TagAccess::attributes(*tag);
  if (auto *raw = dynamic_cast<RawTextElement *>(el.get()))
    return &raw->attrs;
  return nullptr;
}

void elements_erase_attribute(const litehtml::element::ptr &el, const std::string &name)
{
  if (auto *tag = dynamic_cast<litehtml::html_tag *>(el.get()))
  {
    // html_tag keeps the class names split into a list of their own, which set_attr refreshes.
    // Erasing the map entry alone would leave the old names matching selectors. The erase must
    // come second, because set_attr writes an entry.
    if (name == "class")
      tag->set_attr("class", "");
    TagAccess::attributes(*tag).erase(name);
  }
  else if (auto *raw = dynamic_cast<RawTextElement *>(el.get()))
    raw->attrs.erase(name);
}

// Generated before and after elements derive from html_tag and pass this test too;
// elements_is_generated tells them apart.
bool elements_is_tag(const litehtml::element::ptr &el)
{
  return dynamic_cast<litehtml::html_tag *>(el.get()) || dynamic_cast<RawTextElement *>(el.get());
}

bool elements_is_generated(const litehtml::element::ptr &el)
{
  return dynamic_cast<litehtml::el_before_after_base *>(el.get()) != nullptr;
}
} // namespace htmlengine
