// The markup pass before the HTML parser: tags read as its tokenizer reads them, open elements counted as its tree
// builder keeps them, and what passes the budgets left out.
#include "heMarkup.h"
#include "heText.h"
#include <stdint.h>
#include <stdio.h>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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

bool is_foreign(std::string_view n) { return n == "svg" || n == "math"; }

// Start tags that close an open p.
bool closes_p(std::string_view n)
{
  return one_of(n, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                     "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
                     "header", "hgroup", "hr", "main", "menu", "nav", "ol", "p", "pre", "section", "summary",
                     "table", "ul", "li", "dd", "dt", "listing", "plaintext"});
}

// Elements that stop an end tag on its way down the open elements to its start tag, by the kind of end tag.
enum Stops : uint8_t
{
  STOPS_OTHER = 1,      // special elements stop a formatting or any other end tag
  STOPS_SPECIAL = 2,    // scope boundaries stop the end tag of a special element
  STOPS_TABLE = 4,      // html, table and template stop the end tag of a table part
  STOPS_LIST_ITEM = 8,  // ol and ul stop </li> too
  STOPS_P = 16,         // button stops </p> too
};

bool is_special(std::string_view n)
{
  static const std::unordered_set<std::string_view> names{
    "address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br",
    "button", "caption", "center", "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "embed",
    "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6",
    "head", "header", "hgroup", "hr", "html", "iframe", "image", "img", "input", "isindex", "keygen", "li", "link",
    "listing", "main", "marquee", "menu", "menuitem", "meta", "nav", "noembed", "noframes", "noscript", "object",
    "ol", "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source", "style", "summary",
    "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr",
    "xmp", "foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"};
  return names.count(n) != 0;
}

bool is_scope_boundary(std::string_view n)
{
  return one_of(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template",
                     "foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
}

bool is_table_part(std::string_view n)
{
  return one_of(n, {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption"});
}

// The kinds of end tag that an open element stops.
uint8_t stops_of(std::string_view open)
{
  uint8_t s = 0;
  if (is_special(open))
    s |= STOPS_OTHER;
  if (is_scope_boundary(open))
    s |= STOPS_SPECIAL | STOPS_LIST_ITEM | STOPS_P;
  if (open == "html" || open == "table" || open == "template")
    s |= STOPS_TABLE;
  if (open == "ol" || open == "ul")
    s |= STOPS_LIST_ITEM;
  if (open == "button")
    s |= STOPS_P;
  return s;
}

// The kind of an end tag: the open elements of that kind between it and its start tag make the parser ignore it.
uint8_t end_tag_kind(std::string_view n)
{
  if (n == "template")
    return 0;
  if (is_table_part(n))
    return STOPS_TABLE;
  if (n == "li")
    return STOPS_LIST_ITEM;
  if (n == "p")
    return STOPS_P;
  return is_special(n) ? STOPS_SPECIAL : STOPS_OTHER;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A tag's name and attributes run until one of these.
bool name_char(char c) { return !space(c) && c != '/' && c != '>'; }

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// HTML's rules for parsing integers: spaces, a sign, digits, whatever follows ignored; none when there is no
// digit. A value past the range of 32 bits comes out past it, never wrapped. A character reference is no digit:
// the value is read as written.
std::optional<int64_t> html_integer(std::string_view v)
{
  size_t i = 0;
  while (i < v.size() && space(v[i]))
    i++;
  const bool negative = i < v.size() && v[i] == '-';
  if (i < v.size() && (v[i] == '-' || v[i] == '+'))
    i++;
  if (i >= v.size() || v[i] < '0' || v[i] > '9')
    return std::nullopt;
  int64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; i++)
    n = std::min<int64_t>(n * 10 + (v[i] - '0'), int64_t(1) << 40);
  return negative ? -n : n;
}

// The value HTML gives a table cell's span or a list's start, when the markup's value differs from it or is one
// that litehtml reads otherwise (its own reading takes any number: a span of two thousand million columns
// builds a grid of as many cells, a start past 32 bits wraps): colspan is 1 to 1000, rowspan 0 to 65534 (0: to
// the end of its row group), a value that does not parse 1; start is any 32-bit number, 1 when it does not parse.
std::optional<int64_t> span_value(std::string_view tag, std::string_view attribute, std::string_view value)
{
  int64_t lo, hi, none;
  if ((tag == "td" || tag == "th") && attribute == "colspan")
    lo = 1, hi = MARKUP_MAX_COLSPAN, none = 1;
  else if ((tag == "td" || tag == "th") && attribute == "rowspan")
    lo = 0, hi = MARKUP_MAX_ROWSPAN, none = 1;
  else if (tag == "ol" && attribute == "start")
    lo = INT32_MIN, hi = INT32_MAX, none = 1;
  else
    return std::nullopt;
  const std::optional<int64_t> n = html_integer(value);
  int64_t given = n ? *n : none;
  if (attribute != "start" && given < 0)
    given = none;
  if (attribute == "colspan" && given == 0)
    given = 1;
  const int64_t kept = std::clamp(given, lo, hi);
  // Written again unless it is the plain number already.
  if (value == std::to_string(kept))
    return std::nullopt;
  return kept;
}

// Bytes of a tag written again: [from, to) of the input becomes `with`.
struct Rewrite
{
  size_t from, to;
  std::string with;
};

struct Open
{
  std::string name;
  bool dropped;        // its start tag was left out
  bool closed = false;  // the parser took it out of the open elements while those above it stay open (a form)
  uint8_t stops = 0;
};

class Capper
{
public:
  Capper(std::string_view html, const MarkupBudget &budget, MarkupCuts &cuts)
    : in(html), room(budget.bytes), bulk(budget.bulk), limit(budget.depth), attributesLimit(budget.attributes), cuts(cuts)
  {
    out.reserve(std::min(in.size(), room));
  }

  std::string run()
  {
    size_t i = 0;
    while (i < in.size() && !full)
    {
      const size_t lt = in.find('<', i);
      if (lt == std::string_view::npos)
      {
        text(in.substr(i));
        break;
      }
      text(in.substr(i, lt - i));
      if (!full)
        i = markup(lt);
    }
    cuts.bytesCut = full ? in.size() - stop : 0;
    return std::move(out);
  }

private:
  // Text (or a comment) of the input into the output; past the size budget it is cut at the start of a UTF-8
  // sequence, and nothing more is taken.
  void text(std::string_view part)
  {
    if (full)
      return;
    size_t take = part.size();
    if (take > room)
    {
      take = utf8_prefix(part, room);
      full = true;
      stop = size_t(part.data() - in.data()) + take;
    }
    out.append(part.substr(0, take));
    room -= take;
  }

  // A tag goes into the output whole or, past the size budgets, not at all (and nothing more is taken). Its
  // first bytes count towards the size budget, the rest of a long one towards the bulk budget.
  void tag_text(std::string_view tag, size_t at)
  {
    if (full)
      return;
    const size_t counted = std::min(tag.size(), MARKUP_TAG_COUNTED_BYTES), long_part = tag.size() - counted;
    if (counted > room || long_part > bulk)
    {
      full = true;
      stop = at;
      return;
    }
    out.append(tag);
    room -= counted;
    bulk -= long_part;
  }

  // The text of a raw-text element (a style sheet, a script): past the bulk budget it is cut at the start of a
  // UTF-8 sequence, and the markup goes on with the element's end tag.
  void raw_text(std::string_view part)
  {
    if (full)
      return;
    size_t take = part.size();
    if (take > bulk)
    {
      take = utf8_prefix(part, bulk);
      cuts.rawBytesCut += part.size() - take;
    }
    out.append(part.substr(0, take));
    bulk -= take;
  }

  // Handles what starts with '<' at `lt`; returns where the text goes on.
  size_t markup(size_t lt)
  {
    const std::string_view rest = in.substr(lt);
    if (rest.starts_with("<!--"))
      return comment(lt);
    if (rest.starts_with("<!") || rest.starts_with("<?"))
      return copy_until(lt, ">", 2);
    if (rest.size() > 2 && rest[1] == '/' && letter(rest[2]))
      return end_tag(lt);
    if (rest.size() > 1 && letter(rest[1]))
      return start_tag(lt);
    text(in.substr(lt, 1));
    return lt + 1;
  }

  size_t copy_until(size_t from, std::string_view end, size_t skip)
  {
    const size_t e = in.find(end, from + skip);
    const size_t last = e == std::string_view::npos ? in.size() : e + end.size();
    text(in.substr(from, last - from));
    return last;
  }

  // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" are empty ones.
  size_t comment(size_t lt)
  {
    size_t last = in.size();
    if (in.substr(lt + 4).starts_with(">"))
      last = lt + 5;
    else if (in.substr(lt + 4).starts_with("->"))
      last = lt + 6;
    else
      for (size_t p = in.find("--", lt + 4); p != std::string_view::npos; p = in.find("--", p + 1))
        if (in.substr(p + 2).starts_with(">") || in.substr(p + 2).starts_with("!>"))
        {
          last = p + (in[p + 2] == '>' ? 3 : 4);
          break;
        }
    text(in.substr(lt, last - lt));
    return last;
  }

  std::string read_name(size_t &p) const
  {
    const size_t b = p;
    while (p < in.size() && name_char(in[p]))
      p++;
    return ascii_lower(in.substr(b, p - b));
  }

  // A tag read from just past its name the way the HTML tokenizer reads it.
  struct Tag
  {
    size_t end = std::string_view::npos;  // just past its closing '>'; npos when the markup ends inside it
    size_t kept = 0;                       // just past the last attribute within the budget
    size_t attributes = 0;
    bool selfClosing = false;
    std::vector<Rewrite> rewrites;  // numeric attributes written again within their range, in order
  };

  // Reads the tag `name` from `p`, just past its name.
  Tag scan_tag(size_t p, std::string_view name) const
  {
    Tag tag;
    tag.kept = p;
    const bool numeric = name == "td" || name == "th" || name == "ol";
    const size_t n = in.size();
    for (;;)
    {
      while (p < n && space(in[p]))
        p++;
      if (p >= n)
        return tag;
      if (in[p] == '>')
      {
        tag.end = p + 1;
        return tag;
      }
      if (in[p] == '/')
      {
        if (++p < n && in[p] == '>')
        {
          tag.selfClosing = true;
          tag.end = p + 1;
          return tag;
        }
        continue;
      }
      // An attribute's name (its first character may be '='), then its value when '=' follows.
      const size_t nameStart = p;
      for (p++; p < n && name_char(in[p]) && in[p] != '='; p++)
      {
      }
      const size_t nameEnd = p;
      size_t valueStart = std::string_view::npos, valueEnd = 0;
      size_t q = p;
      while (q < n && space(in[q]))
        q++;
      if (q < n && in[q] == '=')
      {
        for (q++; q < n && space(in[q]); q++)
        {
        }
        valueStart = q;
        if (q < n && (in[q] == '"' || in[q] == '\''))
        {
          q = in.find(in[q], q + 1);
          if (q == std::string_view::npos)
            return tag;
          valueStart++;
          valueEnd = q++;
        }
        else
        {
          while (q < n && !space(in[q]) && in[q] != '>')
            q++;
          valueEnd = q;
        }
        p = q;
      }
      if (++tag.attributes > attributesLimit)
        continue;
      tag.kept = p;
      if (!numeric)
        continue;
      const std::string_view value =
        valueStart == std::string_view::npos ? std::string_view() : in.substr(valueStart, valueEnd - valueStart);
      // The attribute's name and value become its name, '=' and the number.
      if (auto number = span_value(name, ascii_lower(in.substr(nameStart, nameEnd - nameStart)), value))
        tag.rewrites.push_back({nameEnd, p, "=" + std::to_string(*number)});
    }
  }

  // The tag from `lt` to its end, without the attributes past the budget and with its numeric attributes within
  // their range.
  void append_tag(size_t lt, const Tag &tag)
  {
    const bool crowded = tag.attributes > attributesLimit;
    if (!crowded && tag.rewrites.empty())
    {
      tag_text(in.substr(lt, tag.end - lt), lt);
      return;
    }
    if (crowded)
    {
      cuts.attributes += tag.attributes - attributesLimit;
      cuts.crowdedTags++;
    }
    std::string text;
    size_t at = lt;
    for (const Rewrite &r : tag.rewrites)
    {
      text.append(in.substr(at, r.from - at)).append(r.with);
      at = r.to;
    }
    if (crowded)
      text.append(in.substr(at, tag.kept - at)).append(tag.selfClosing ? "/>" : ">");
    else
      text.append(in.substr(at, tag.end - at));
    tag_text(text, lt);
  }

  size_t end_tag(size_t lt)
  {
    size_t p = lt + 2;
    const std::string name = read_name(p);
    const Tag tag = scan_tag(p, "");
    if (tag.end == std::string_view::npos)
      return unclosed(lt);
    const size_t k = start_of(name);
    if (k == NONE)
    {
      append_tag(lt, tag);
      return tag.end;
    }
    const bool dropped = stack[k].dropped;
    // The end tag of a left-out element is left out too; it closes nothing that the parser still has open.
    if (dropped && !kept.empty() && kept.back() > k)
      return tag.end;
    if (name == "form" && k + 1 < stack.size())
      close_only(k);
    else
      pop_to(k);
    if (!dropped)
      append_tag(lt, tag);
    return tag.end;
  }

  static constexpr size_t NONE = ~size_t(0);

  // The open element that an end tag closes (with those above it), or NONE when the parser ignores the end tag:
  // there is no such element, or a kept element between stops it. body and html are never closed, since what
  // follows their end tags still goes into the open elements; head only while it is the last one open.
  size_t start_of(const std::string &name) const
  {
    auto at = open.find(name);
    if (at == open.end() || at->second.empty() || name == "body" || name == "html")
      return NONE;
    const size_t k = at->second.back();
    if (name == "head" && k + 1 != stack.size())
      return NONE;
    const uint8_t kind = end_tag_kind(name);
    for (auto i = kept.rbegin(); i != kept.rend() && *i > k; ++i)
      if (stack[*i].stops & kind)
        return NONE;
    return k;
  }

  // A tag that the markup ends in: the parser drops it.
  size_t unclosed(size_t lt)
  {
    text(in.substr(lt));
    return in.size();
  }

  size_t start_tag(size_t lt)
  {
    size_t p = lt + 1;
    const std::string name = read_name(p);
    const Tag tag = scan_tag(p, name);
    if (tag.end == std::string_view::npos)
      return unclosed(lt);
    const size_t e = tag.end;
    implied_closes(name);
    const bool drop = depth >= limit;
    if (drop)
      cuts.deepTags++;
    if (is_void(name))
    {
      if (!drop)
        append_tag(lt, tag);
      return e;
    }
    push(name, drop);
    if (!drop)
      append_tag(lt, tag);
    // Inside svg and math, the parser reads what follows any tag as markup.
    if (foreign)
      return e;
    if (name == "plaintext")
    {
      if (!drop)
        text(in.substr(e));
      return in.size();
    }
    if (!is_raw_text(name))
      return e;
    // Raw text runs to the element's end tag; it is dropped with a dropped element.
    const size_t close = find_end_tag(e, name);
    if (!drop)
      raw_text(in.substr(e, close - e));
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

  void push(const std::string &name, bool drop)
  {
    Open o{name, drop};
    if (!drop)
    {
      o.stops = stops_of(name);
      depth++;
      foreign += is_foreign(name);
      kept.push_back(stack.size());
    }
    open[name].push_back(stack.size());
    stack.push_back(std::move(o));
  }

  // Pops entries k.. off the stack.
  void pop_to(size_t k)
  {
    while (stack.size() > k)
    {
      Open &o = stack.back();
      if (!o.dropped)
      {
        depth--;
        foreign -= is_foreign(o.name);
        if (!o.closed)
          kept.pop_back();
      }
      if (!o.closed)
        open[o.name].pop_back();
      stack.pop_back();
    }
  }

  // The parser takes entry k out of the open elements and leaves those above it open. It stays in the stack
  // all the same: what opens above it is still below it in the tree.
  void close_only(size_t k)
  {
    Open &o = stack[k];
    if (!o.dropped)
      kept.erase(std::find(kept.begin(), kept.end(), k));
    open[o.name].pop_back();
    o.closed = true;
  }

  std::string_view in;
  size_t room;         // output bytes left within the size budget
  size_t bulk;         // raw text and long tags' bytes left within the bulk budget
  bool full = false;   // the budget is reached: nothing more is taken
  size_t stop = 0;     // where in the input the budget was reached
  unsigned limit;
  size_t attributesLimit;
  MarkupCuts &cuts;
  unsigned depth = 0;
  unsigned foreign = 0;  // svg and math elements open and kept
  std::vector<Open> stack;
  std::unordered_map<std::string, std::vector<size_t>> open;  // indices in the stack of the entries of each name
  std::vector<size_t> kept;                                  // indices of the entries kept and open
  std::string out;
};
} // namespace

std::string markup_screen(std::string_view html, const MarkupBudget &budget, MarkupCuts &cuts)
{
  cuts = {};
  return Capper(html, budget, cuts).run();
}

std::string markup_prepare(std::string_view html, const MarkupBudget &budget, const char *what)
{
  MarkupCuts cuts;
  const std::string repaired = utf8_repair(html);
  std::string text = markup_screen(repaired, budget, cuts);
  if (cuts.bytesCut)
    fprintf(stderr, "htmlEngine: %s cut after %zu of its %zu bytes, past the engine's budget of %zu bytes\n", what,
            repaired.size() - cuts.bytesCut, repaired.size(), budget.bytes);
  if (cuts.rawBytesCut)
    fprintf(stderr, "htmlEngine: %s: style sheet and script text past the engine's budget of %zu bytes cut: %zu bytes\n",
            what, budget.bulk, cuts.rawBytesCut);
  if (cuts.attributes)
    fprintf(stderr,
            "htmlEngine: %s: attributes past the engine's budget of %zu on one tag left out: %zu, from tags: %zu\n", what,
            budget.attributes, cuts.attributes, cuts.crowdedTags);
  if (cuts.deepTags)
    fprintf(stderr, "htmlEngine: %s: elements past the engine's budget of %u levels left out: %zu\n", what,
            budget.depth, cuts.deepTags);
  return text;
}
} // namespace htmlengine
