#include "heMarkup.h"
#include "heText.h"
#include <algorithm>
#include <vector>

namespace htmlengine
{
namespace
{
bool one_of(std::string_view name, std::initializer_list<std::string_view> names)
{
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_void(std::string_view n)
{
  return one_of(n, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                     "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image", "menuitem"});
}

bool is_raw_text(std::string_view n)
{
  return one_of(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Start tags that close an open p.
bool closes_p(std::string_view n)
{
  return one_of(n, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                     "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
                     "header", "hgroup", "hr", "main", "menu", "nav", "ol", "p", "pre", "section", "summary",
                     "table", "ul", "li", "dd", "dt", "listing", "plaintext"});
}

bool name_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':' || (unsigned char)c >= 0x80;
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Open
{
  std::string name;
  bool dropped;
};

class Capper
{
public:
  Capper(std::string_view in, unsigned limit) : in(in), limit(limit) { out.reserve(in.size()); }

  std::string run()
  {
    size_t i = 0;
    while (i < in.size())
    {
      const size_t lt = in.find('<', i);
      if (lt == std::string_view::npos)
      {
        out.append(in.substr(i));
        break;
      }
      out.append(in.substr(i, lt - i));
      i = markup(lt);
    }
    return std::move(out);
  }

private:
  // Handles what starts with '<' at `lt`; returns where the text goes on.
  size_t markup(size_t lt)
  {
    const std::string_view rest = in.substr(lt);
    if (rest.starts_with("<!--"))
      return copy_until(lt, "-->", 4);
    if (rest.starts_with("<!") || rest.starts_with("<?"))
      return copy_until(lt, ">", 2);
    if (rest.size() > 2 && rest[1] == '/' && letter(rest[2]))
      return end_tag(lt);
    if (rest.size() > 1 && letter(rest[1]))
      return start_tag(lt);
    out += '<';
    return lt + 1;
  }

  size_t copy_until(size_t from, std::string_view end, size_t skip)
  {
    const size_t e = in.find(end, from + skip);
    const size_t stop = e == std::string_view::npos ? in.size() : e + end.size();
    out.append(in.substr(from, stop - from));
    return stop;
  }

  std::string read_name(size_t &p) const
  {
    const size_t b = p;
    while (p < in.size() && name_char(in[p]))
      p++;
    return ascii_lower(in.substr(b, p - b));
  }

  // The index just past the tag's closing '>' (quoted attribute values may hold '>'), or npos.
  size_t tag_end(size_t p) const
  {
    char quote = 0;
    for (; p < in.size(); p++)
    {
      const char c = in[p];
      if (quote)
      {
        if (c == quote)
          quote = 0;
      }
      else if (c == '"' || c == '\'')
        quote = c;
      else if (c == '>')
        return p + 1;
    }
    return std::string_view::npos;
  }

  size_t end_tag(size_t lt)
  {
    size_t p = lt + 2;
    const std::string name = read_name(p);
    size_t e = tag_end(p);
    if (e == std::string_view::npos)
      e = in.size();
    auto it = std::find_if(stack.rbegin(), stack.rend(), [&](const Open &o) { return o.name == name; });
    if (it == stack.rend())
    {
      out.append(in.substr(lt, e - lt));
      return e;
    }
    const bool dropped = it->dropped;
    pop_to(stack.size() - 1 - size_t(it - stack.rbegin()));
    if (!dropped)
      out.append(in.substr(lt, e - lt));
    return e;
  }

  size_t start_tag(size_t lt)
  {
    size_t p = lt + 1;
    const std::string name = read_name(p);
    const size_t e = tag_end(p);
    if (e == std::string_view::npos)
    {
      // An unclosed tag at the end: the parser drops it.
      out.append(in.substr(lt));
      return in.size();
    }
    implied_closes(name);
    if (is_void(name))
    {
      if (depth < limit)
        out.append(in.substr(lt, e - lt));
      return e;
    }
    const bool drop = depth >= limit;
    stack.push_back({name, drop});
    if (!drop)
    {
      depth++;
      out.append(in.substr(lt, e - lt));
    }
    if (name == "plaintext")
    {
      if (!drop)
        out.append(in.substr(e));
      return in.size();
    }
    if (!is_raw_text(name))
      return e;
    // Raw text runs to the element's end tag; it is dropped with a dropped element.
    const size_t close = find_end_tag(e, name);
    if (!drop)
      out.append(in.substr(e, close - e));
    return close;
  }

  size_t find_end_tag(size_t from, const std::string &name) const
  {
    for (size_t p = in.find("</", from); p != std::string_view::npos; p = in.find("</", p + 2))
    {
      size_t q = p + 2;
      if (read_name(q) == name)
        return p;
    }
    return in.size();
  }

  // Closes the open elements on top of the stack that the new start tag ends implicitly. Only the top is
  // looked at, so the count may stay above the parser's, never below it.
  void implied_closes(const std::string &name)
  {
    while (!stack.empty() && closed_by(stack.back().name, name))
      pop_to(stack.size() - 1);
  }

  static bool closed_by(std::string_view open, std::string_view name)
  {
    if (open == "p")
      return closes_p(name) || one_of(name, {"tr", "td", "th", "tbody", "thead", "tfoot"});
    if (open == "li")
      return name == "li";
    if (open == "dt" || open == "dd")
      return name == "dt" || name == "dd";
    if (open == "option")
      return name == "option" || name == "optgroup";
    if (open == "td" || open == "th")
      return one_of(name, {"td", "th", "tr", "tbody", "thead", "tfoot"});
    if (open == "tr")
      return one_of(name, {"tr", "tbody", "thead", "tfoot"});
    if (open == "tbody" || open == "thead" || open == "tfoot")
      return one_of(name, {"tbody", "thead", "tfoot"});
    return false;
  }

  // Pops entries k.. off the stack.
  void pop_to(size_t k)
  {
    while (stack.size() > k)
    {
      if (!stack.back().dropped)
        depth--;
      stack.pop_back();
    }
  }

  std::string_view in;
  unsigned limit;
  unsigned depth = 0;
  std::vector<Open> stack;
  std::string out;
};
} // namespace

std::string markup_cap_depth(std::string_view html, unsigned limit)
{
  return Capper(html, limit).run();
}
} // namespace htmlengine
