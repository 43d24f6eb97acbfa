/*
 * Parses the text of a CSS selector into alternatives and tests elements of a page against them. A
 * recursive descent parser walks one cursor through the text and fills compounds joined by
 * combinators; one thing it does not accept refuses the whole text. Matching runs the other way,
 * from the last compound at the element asked about leftwards through its ancestors or earlier
 * siblings. A set of failed places, shared by the alternatives and by :not( within one match,
 * keeps that search from repeating work. Element states, parents and children come from the page.
 */
#include "heSelector.h"
#include "heCssScreen.h"
#include "hePage.h"
#include "heState.h"
#include "heText.h"
#include <string.h>
#include <unordered_set>

namespace htmlengine
{
namespace
{
// NUL, surrogates and values past U+10FFFF become U+FFFD, so an escape cannot put a terminator or
// half a pair into a name. Larger values go through a UTF-16 pair: for U+1F600, 0xF600 splits into
// 0x3D and 0x200, giving D83D DE00.
void append_utf8(std::string &out, char32_t c)
{
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    c = 0xFFFD;
  out += utf16_to_utf8(c >= 0x10000 ? std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                     char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))}
                                    : std::u16string{char16_t(c)});
}

bool hex(char c) { return isxdigit((unsigned char)c) != 0; }

// Each method reads from the cursor p and moves it past what it took. A false return mostly leaves
// p where reading stopped, as no caller tries another reading and the parse as a whole fails.
class Parser
{
public:
  explicit Parser(std::string_view s) : s(s) {}

  // Reads alternatives separated by commas. Within :not( it stops at the closing parenthesis and
  // leaves it for pseudo to take; at the top level it must reach the end of the text. An empty
  // text or a trailing comma fails, since complex needs at least one compound.
  bool list(std::vector<Selector::Complex> &out, bool nested)
  {
    for (;;)
    {
      ws();
      Selector::Complex c;
      if (!complex(c))
        return false;
      out.push_back(std::move(c));
      ws();
      if (at(','))
      {
        p++;
        continue;
      }
      return nested ? at(')') : p == s.size();
    }
  }

private:
  bool at(char c) const { return p < s.size() && s[p] == c; }

  // The result tells complex whether white space stood here, which may be a descendant combinator.
  bool ws()
  {
    const size_t start = p;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r' || s[p] == '\f'))
      p++;
    return p > start;
  }

  // A backslash escape at p (p at the backslash).
  bool escape(std::string &out)
  {
    p++;
    if (p >= s.size())
      return false;
    if (hex(s[p]))
    {
      char32_t c = 0;
      int n = 0;
      // At most six digits are taken, so the value stays below 0x1000000 and cannot overflow.
      while (p < s.size() && n < 6 && hex(s[p]))
        c = c * 16 + char32_t(isdigit((unsigned char)s[p]) ? s[p] - '0' : (tolower(s[p]) - 'a' + 10)), p++, n++;
      // One white space ends the escape and belongs to it: "\31 23" reads as "123", not as two
      // words.
      if (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n'))
        p++;
      append_utf8(out, c);
      return true;
    }
    if (s[p] == '\n')
      return false;
    // Of a character of several UTF-8 bytes only the first is copied here; the callers take the
    // rest as ordinary bytes.
    out += s[p++];
    return true;
  }

  // Bytes from 0x80 up count as letters, so UTF-8 names pass byte by byte without being decoded.
  static bool name_start(char c) { return isalpha((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80; }
  static bool name_char(char c) { return name_start(c) || isdigit((unsigned char)c) || c == '-'; }

  // A name may start with a letter, an escape, one hyphen followed by either, or two hyphens. A
  // lone "-" or "-5" is refused, and so is a leading digit: "#5" is no id selector.
  bool ident(std::string &out)
  {
    out.clear();
    const size_t start = p;
    if (at('-'))
      out += s[p++];
    if (at('-'))
      out += s[p++];
    else if (p < s.size() && s[p] == '\\')
    {
      if (!escape(out))
        return false;
    }
    else if (p < s.size() && name_start(s[p]))
      out += s[p++];
    else if (out.size() < 2)
    {
      p = start;
      return false;
    }
    while (p < s.size())
    {
      if (s[p] == '\\')
      {
        if (!escape(out))
          return false;
      }
      else if (name_char(s[p]))
        out += s[p++];
      else
        break;
    }
    return true;
  }

  // Expects p at the opening quote, and the same quote must close the string. An unescaped line
  // break or the end of the text before it fails.
  bool string(std::string &out)
  {
    const char q = s[p++];
    out.clear();
    while (p < s.size() && s[p] != q)
    {
      if (s[p] == '\\')
      {
        // An escaped line break continues the string and adds nothing. It has to be caught before
        // escape, which refuses it.
        if (p + 1 < s.size() && s[p + 1] == '\n')
        {
          p += 2;
          continue;
        }
        if (!escape(out))
          return false;
      }
      else if (s[p] == '\n')
        return false;
      else
        out += s[p++];
    }
    if (!at(q))
      return false;
    p++;
    return true;
  }

  // Keeps combinators one shorter than parts: combinators[i] stands between parts[i] and parts[i +
  // 1], which match_complex relies on.
  bool complex(Selector::Complex &c)
  {
    Selector::Compound first;
    if (!compound(first))
      return false;
    c.parts.push_back(std::move(first));
    for (;;)
    {
      // White space counts as a combinator only if another compound follows, so the space in "a ,
      // b" or before the end is dropped, and in "a > b" the sign wins over the spaces around it.
      const bool space = ws();
      if (p >= s.size() || at(',') || at(')'))
        return true;
      char comb = ' ';
      if (at('>') || at('+') || at('~'))
      {
        comb = s[p++];
        ws();
      }
      else if (!space)
        return false;
      Selector::Compound next;
      // A selector past the budget of compounds is refused as style sheets' selectors are.
      if (c.parts.size() >= CSS_MAX_COMPOUNDS || !compound(next))
        return false;
      c.combinators.push_back(comb);
      c.parts.push_back(std::move(next));
    }
  }

  // At least one simple selector is needed. "*" leaves the tag empty, which match_compound takes
  // as any tag.
  bool compound(Selector::Compound &c)
  {
    bool any = false;
    std::string name;
    if (at('*'))
    {
      p++;
      any = true;
    }
    else if (p < s.size() && (name_start(s[p]) || s[p] == '\\' || s[p] == '-'))
    {
      if (!ident(name))
        return false;
      c.tag = ascii_lower(name);
      any = true;
    }
    for (;;)
    {
      if (at('#'))
      {
        p++;
        if (!ident(name))
          return false;
        c.ids.push_back(name);
      }
      else if (at('.'))
      {
        p++;
        if (!ident(name))
          return false;
        c.classes.push_back(name);
      }
      else if (at('['))
      {
        if (!attribute(c))
          return false;
      }
      else if (at(':'))
      {
        if (!pseudo(c))
          return false;
      }
      else
        break;
      any = true;
    }
    return any;
  }

  bool attribute(Selector::Compound &c)
  {
    p++;
    ws();
    Selector::Compound::Attr a;
    if (!ident(a.name))
      return false;
    a.name = ascii_lower(a.name);
    ws();
    if (!at(']'))
    {
      if (at('='))
        a.op = '=';
      else if (p + 1 < s.size() && s[p + 1] == '=' && strchr("~|^$*", s[p]))
        a.op = s[p++];
      else
        return false;
      p++;
      ws();
      if (at('"') || at('\''))
      {
        if (!string(a.value))
          return false;
      }
      else if (!ident(a.value))
        return false;
      ws();
      // The case flag follows the value: in [type=a i] the unquoted value ends at the space, while
      // [type=ai] is one value.
      if (at('i') || at('I'))
      {
        a.ignoreCase = true;
        p++;
        ws();
      }
      else if (at('s') || at('S'))
      {
        p++;
        ws();
      }
    }
    if (!at(']'))
      return false;
    p++;
    c.attrs.push_back(std::move(a));
    return true;
  }

  // Reads the argument of :nth-child( as a*n + b and leaves p at the closing parenthesis. "2n + 1"
  // gives a = 2, b = 1; "-n+3" gives -1 and 3; a plain "4" gives 0 and 4.
  bool nth(int &a, int &b)
  {
    ws();
    const size_t close = s.find(')', p);
    if (close == std::string_view::npos)
      return false;
    std::string t;
    for (char ch : s.substr(p, close - p))
      if (!isspace((unsigned char)ch))
        t += char(tolower((unsigned char)ch));
    p = close;
    if (t == "odd")
      return a = 2, b = 1, true;
    // Has to come before the search for 'n', which "even" contains.
    if (t == "even")
      return a = 2, b = 0, true;
    const size_t n = t.find('n');
    char *end = nullptr;
    if (n == std::string::npos)
    {
      a = 0;
      b = int(strtol(t.c_str(), &end, 10));
      return !t.empty() && *end == 0;
    }
    const std::string as = t.substr(0, n), bs = t.substr(n + 1);
    // A missing number before 'n' means one, with the sign if there is one. strtol is not called
    // then and end stays null, so the check below must rule out these forms before it reads *end.
    a = as.empty() || as == "+" ? 1 : as == "-" ? -1 : int(strtol(as.c_str(), &end, 10));
    if (!as.empty() && as != "+" && as != "-" && *end)
      return false;
    b = bs.empty() ? 0 : int(strtol(bs.c_str(), &end, 10));
    // What follows 'n' needs its sign: "2n1" is refused, and "2n+" too, because strtol stops at
    // the sign.
    return bs.empty() || ((bs[0] == '+' || bs[0] == '-') && *end == 0);
  }

  bool pseudo(Selector::Compound &c)
  {
    p++;
    if (at(':'))
      return false;  // pseudo-elements select nothing
    std::string name;
    if (!ident(name))
      return false;
    name = ascii_lower(name);
    using P = Selector::Compound::Pseudo;
    P ps;
    // The plain states are the fallback of the chain below: a name that is no structural class is
    // looked up by state_bit, and a zero answer refuses the selector.
    ps.kind = P::State;
    if (at('('))
    {
      p++;
      if (name == "not")
      {
        // Each level of :not( is a level of recursion here and in matching.
        ps.kind = P::Not;
        if (++depth > CSS_MAX_NESTING || !list(ps.inner, true))
          return false;
        // Only success lowers the depth; a failure ends the whole parse, so the count no longer
        // matters.
        depth--;
      }
      else if (name == "nth-child" || name == "nth-last-child")
      {
        ps.kind = name == "nth-child" ? P::NthChild : P::NthLastChild;
        if (!nth(ps.a, ps.b))
          return false;
      }
      else
        return false;
      if (!at(')'))
        return false;
      p++;
    }
    else if (name == "root")
      ps.kind = P::Root;
    else if (name == "first-child")
      ps.kind = P::FirstChild;
    else if (name == "last-child")
      ps.kind = P::LastChild;
    else if (name == "only-child")
      ps.kind = P::OnlyChild;
    else if (name == "enabled")
      ps.kind = P::Enabled;
    else if (!(ps.bit = state_bit(name)))
      return false;
    c.pseudos.push_back(std::move(ps));
    return true;
  }

  std::string_view s;
  size_t p = 0;
  size_t depth = 0;  // :not( levels open
};

// Compares whole words: "btn" is not found in "btn-big". A null list has no words.
bool class_listed(const char *list, const std::string &cls)
{
  if (!list)
    return false;
  const size_t n = cls.size();
  for (const char *q = list; *q;)
  {
    while (*q && isspace((unsigned char)*q))
      q++;
    const char *b = q;
    while (*q && !isspace((unsigned char)*q))
      q++;
    if (size_t(q - b) == n && memcmp(b, cls.data(), n) == 0)
      return true;
  }
  return false;
}

bool attr_matches(const Selector::Compound::Attr &a, const char *v)
{
  if (!v)
    return false;
  if (!a.op)
    return true;
  std::string_view value(v), want(a.value);
  // Declared outside the branch because value and want may point into them until the function
  // returns.
  std::string lv, lw;
  if (a.ignoreCase)
  {
    lv = ascii_lower(value), lw = ascii_lower(want);
    value = lv, want = lw;
  }
  switch (a.op)
  {
    case '=': return value == want;
    case '^': return !want.empty() && value.starts_with(want);
    case '$': return !want.empty() && value.ends_with(want);
    case '*': return !want.empty() && value.find(want) != std::string_view::npos;
    // "en" matches "en" and "en-US" but not "english".
    case '|': return value == want || (value.starts_with(want) && value.size() > want.size() && value[want.size()] == '-');
    case '~':
      // An empty word must be refused here: class_listed would find one after trailing white space
      // in the value.
      if (want.empty() || want.find_first_of(" \t\n") != std::string_view::npos)
        return false;
      return class_listed(std::string(value).c_str(), std::string(want));
    default: return false;
  }
}

// The index counts from 1. Some n >= 0 must give a*n + b: for 2n+1, index 3 leaves d = 2 and n =
// 1. For -n+3, index 2 gives n = 1, but index 4 gives n = -1 and fails. A zero step is handled
// first, as it would divide by zero.
bool nth_matches(int a, int b, int index)
{
  if (a == 0)
    return index == b;
  const int d = index - b;
  return d % a == 0 && d / a >= 0;
}

// The places already tried without a match within one match of an element: a part of a selector at an element.
// Without them the descendant and sibling combinators try every way of placing the parts on the element's
// ancestors and siblings, a number that grows exponentially with the parts.
struct Tried
{
  // Compared by address, so entries hold only while the selector and the elements stay alive, that
  // is, within one call of Selector::matches.
  const Selector::Complex *complex;
  size_t part;
  const litehtml::element *el;
  bool operator==(const Tried &o) const { return complex == o.complex && part == o.part && el == o.el; }
};
struct TriedHash
{
  size_t operator()(const Tried &t) const
  {
    return std::hash<const void *>()(t.complex) ^ (std::hash<const void *>()(t.el) * 31) ^ (t.part * 0x9e3779b9u);
  }
};
using Failed = std::unordered_set<Tried, TriedHash>;

// Declared ahead because the two functions call each other: a compound with :not( matches whole
// selectors at the same element.
bool match_complex(Page &page, const litehtml::element::ptr &el, const Selector::Complex &c, size_t i, Failed &failed);

bool match_compound(Page &page, const litehtml::element::ptr &el, const Selector::Compound &c, Failed &failed)
{
  if (!c.tag.empty() && !ascii_iequals(el->get_tagName(), c.tag))
    return false;
  for (const std::string &id : c.ids)
  {
    const char *v = el->get_attr("id", nullptr);
    if (!v || id != v)
      return false;
  }
  if (!c.classes.empty())
  {
    const char *list = el->get_attr("class", nullptr);
    for (const std::string &cls : c.classes)
      if (!class_listed(list, cls))
        return false;
  }
  for (const auto &a : c.attrs)
    if (!attr_matches(a, el->get_attr(a.name.c_str(), nullptr)))
      return false;
  using P = Selector::Compound::Pseudo;
  for (const P &ps : c.pseudos)
  {
    // Without data an element matches neither a state nor :enabled.
    const ElementData *d = page.data(el);
    switch (ps.kind)
    {
      case P::State:
        if (!d || !(d->state & ps.bit))
          return false;
        break;
      case P::Enabled:
        if (!d || (d->state & HE_STATE_DISABLED))
          return false;
        break;
      case P::Root:
        if (el != page.root())
          return false;
        break;
      case P::Not:
        // One matching alternative is enough to reject. Each has at least one part, as the parser
        // ensures, so the index of the last one does not wrap.
        for (const auto &inner : ps.inner)
          if (match_complex(page, el, inner, inner.parts.size() - 1, failed))
            return false;
        break;
      default:
      {
        // The remaining kinds depend on the place among the parent's children, so an element
        // without a parent matches none of them, not even :first-child.
        auto parent = page.parentOf(el);
        if (!parent)
          return false;
        std::vector<litehtml::element::ptr> kids;
        page.childrenOf(parent, kids);
        const int n = int(kids.size());
        const int at = int(std::find(kids.begin(), kids.end(), el) - kids.begin());
        // Here at counts from 0 and nth_matches from 1. The last of four children has at = 3:
        // position 4 from the front and n - at = 1 from the back.
        const bool ok = ps.kind == P::FirstChild   ? at == 0
                        : ps.kind == P::LastChild  ? at == n - 1
                        : ps.kind == P::OnlyChild  ? n == 1
                        : ps.kind == P::NthChild   ? nth_matches(ps.a, ps.b, at + 1)
                                                   : nth_matches(ps.a, ps.b, n - at);
        if (!ok)
          return false;
      }
    }
  }
  return true;
}

// Tells whether parts 0 to i match with part i placed at el. For ".a .b .c" it starts with i = 2
// at the element, then tries i = 1 on each ancestor, and i = 0 above those that fit.
bool match_complex(Page &page, const litehtml::element::ptr &el, const Selector::Complex &c, size_t i, Failed &failed)
{
  // The last part is asked once an element and alternative: only the parts before it are asked again.
  const bool again = i + 1 < c.parts.size();
  const Tried here{&c, i, el.get()};
  if (again && failed.count(here))
    return false;
  // The lambda gathers the early returns into one result, so that a failure on whichever path is
  // recorded below.
  const bool matched = [&] {
    if (!match_compound(page, el, c.parts[i], failed))
      return false;
    if (i == 0)
      return true;
    const char comb = c.combinators[i - 1];
    if (comb == '>' || comb == ' ')
    {
      // A child combinator gives up after the direct parent; a descendant one climbs until an
      // ancestor fits or none is left.
      for (auto p = page.parentOf(el); p; p = page.parentOf(p))
      {
        if (match_complex(page, p, c, i - 1, failed))
          return true;
        if (comb == '>')
          return false;
      }
      return false;
    }
    auto parent = page.parentOf(el);
    if (!parent)
      return false;
    std::vector<litehtml::element::ptr> kids;
    page.childrenOf(parent, kids);
    const auto at = std::find(kids.begin(), kids.end(), el);
    // Walks back from the nearest earlier sibling; '+' stops after that one, '~' goes on to the
    // first child.
    for (auto it = at; it != kids.begin();)
    {
      --it;
      if (match_complex(page, *it, c, i - 1, failed))
        return true;
      if (comb == '+')
        return false;
    }
    return false;
  }();
  // Only failures need keeping: a success ends the search of the combinator that asked.
  if (!matched && again)
    failed.insert(here);
  return matched;
}
} // namespace

// On failure no alternatives remain, so a refused selector matches nothing, even if its first
// alternatives were well formed.
bool Selector::parse(std::string_view text)
{
  alternatives.clear();
  Parser parser(text);
  if (!parser.list(alternatives, false))
  {
    alternatives.clear();
    return false;
  }
  return true;
}

bool Selector::matches(Page &page, const litehtml::element::ptr &el) const
{
  // Starts empty for each call, since states and the tree may change between calls.
  Failed failed;
  for (const Complex &c : alternatives)
    if (match_complex(page, el, c, c.parts.size() - 1, failed))
      return true;
  return false;
}

// Gives the id when the selector asks for nothing else, as "#x", "*#x" or [id="x"] do, and null
// otherwise, also for [id=x i], where case is ignored. The pointer leads into this selector and
// ends with the next parse.
const std::string *Selector::onlyId() const
{
  if (alternatives.size() != 1 || alternatives[0].parts.size() != 1)
    return nullptr;
  const Compound &c = alternatives[0].parts[0];
  if (!c.tag.empty() || !c.classes.empty() || !c.pseudos.empty())
    return nullptr;
  if (c.ids.size() == 1 && c.attrs.empty())
    return &c.ids[0];
  if (c.ids.empty() && c.attrs.size() == 1 && c.attrs[0].name == "id" && c.attrs[0].op == '=' && !c.attrs[0].ignoreCase)
    return &c.attrs[0].value;
  return nullptr;
}
} // namespace htmlengine
