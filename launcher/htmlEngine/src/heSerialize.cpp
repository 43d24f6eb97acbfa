/*
 * Walks a subtree with an explicit stack of steps and appends the markup to one string, so deep
 * nesting costs heap and not call stack. A plain element is opened, its closing step is pushed and
 * its children go on top, so the end tag comes out after them. Generated nodes, comments, text and
 * raw-text elements are taken out before that, since each needs other output or none.
 */
#include "heSerialize.h"
#include "hePage.h"
#include "heText.h"
#include <litehtml/el_comment.h>
#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

namespace htmlengine
{
namespace
{
bool is_void(const std::string &t)
{
  static const char *const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                      "link", "meta", "param", "source", "track", "wbr"};
  for (const char *n : names)
    if (t == n)
      return true;
  return false;
}

void open_tag(std::string &out, const std::string &tag, const litehtml::string_map *attrs)
{
  out += '<';
  out += tag;
  if (attrs)
    for (const auto &[name, value] : *attrs)
    {
      out += ' ';
      out += name;
      out += "=\"";
      html_escape_append(out, value, true);
      out += '"';
    }
  out += '>';
}
} // namespace

std::string serialize_html(Page &page, const litehtml::element::ptr &el, bool outer)
{
  std::string out;
  // Each step is a node to open, or (with `close`) the end tag of one opened before.
  struct Step
  {
    litehtml::element::ptr node;
    bool close;
  };
  std::vector<Step> stack;
  // Pushed from last to first, so that the first child is popped first and the output keeps
  // document order.
  auto push_children = [&](const litehtml::element::ptr &n) {
    for (size_t i = n->get_children_count(); i-- > 0;)
      if (auto c = n->get_child(int(i)))
        stack.push_back({c, false});
  };
  if (outer)
    stack.push_back({el, false});
  else
  {
    // When the element holds raw text, that text is its whole content and goes out unescaped.
    std::string raw;
    if (elements_raw_text(el, raw, nullptr))
      return raw;
    push_children(el);
  }
  while (!stack.empty())
  {
    // Moved out of the stack, because the pushes below can reallocate it and a reference into it
    // would dangle.
    Step s = std::move(stack.back());
    stack.pop_back();
    const litehtml::element::ptr &n = s.node;
    if (s.close)
    {
      out += "</";
      out += page.tagOf(n);
      out += '>';
      continue;
    }
    if (elements_is_generated(n))
      continue;
    if (auto *c = dynamic_cast<litehtml::el_comment *>(n.get()))
    {
      litehtml::tstring t;
      c->get_text(t);
      out += "<!--" + t + "-->";
      continue;
    }
    if (dynamic_cast<litehtml::el_text *>(n.get()) || dynamic_cast<litehtml::el_space *>(n.get()))
    {
      litehtml::tstring t;
      n->get_text(t);
      html_escape_append(out, t, false);
      continue;
    }
    std::string raw;
    const litehtml::string_map *rawAttrs = nullptr;
    if (elements_raw_text(n, raw, &rawAttrs))
    {
      // Script and style text is kept as it came.
      open_tag(out, page.tagOf(n), rawAttrs);
      out += raw;
      out += "</" + page.tagOf(n) + ">";
      continue;
    }
    if (!page.isElement(n.get()))
    {
      // litehtml's anonymous boxes are not part of the page's HTML.
      push_children(n);
      continue;
    }
    const std::string tag = page.tagOf(n);
    open_tag(out, tag, elements_attributes(n));
    if (is_void(tag))
      continue;
    // The closing step lies under the children: for <p>a</p> the stack holds the end of p, then
    // "a", and "a" is popped first.
    stack.push_back({n, true});
    push_children(n);
  }
  return out;
}
} // namespace htmlengine
