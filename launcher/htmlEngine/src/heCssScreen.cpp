// The screen of style sheet text: CSS's statement splitting, the engine's budgets and the media query grammar
// litehtml can take.
#include "heCssScreen.h"
#include "heText.h"
#include <algorithm>
#include <stdio.h>

namespace htmlengine
{
namespace
{
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_name_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         (unsigned char)c >= 0x80;
}


std::string_view trim(std::string_view s)
{
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}
} // namespace

void css_report(CssLog *log, const char *what, std::string_view text, const std::string &why)
{
  // A short prefix of the text, its white space runs made one space.
  std::string prefix;
  bool space = false;
  for (char c : trim(text))
  {
    if (prefix.size() >= 40 && ((unsigned char)c & 0xC0) != 0x80)
    {
      prefix += "...";
      break;
    }
    if (is_space(c))
      space = true;
    else
    {
      if (space)
        prefix += ' ';
      space = false;
      prefix += (unsigned char)c < 0x20 ? '?' : c;
    }
  }
  std::string line = std::string("htmlEngine: ") + what + " dropped, " + why + ": " + prefix;
  if (log)
    log->push_back(std::move(line));
  else
    fprintf(stderr, "%s\n", line.c_str());
}

namespace
{
// What one screen dropped: a log line for each of the first few, then one line for the rest, so that a sheet of
// many bad statements does not flood the log.
constexpr size_t LOG_LINES = 16;

struct Drops
{
  explicit Drops(CssLog *log) : log(log) {}
  ~Drops()
  {
    if (count > LOG_LINES)
    {
      const std::string line = "htmlEngine: " + std::to_string(count - LOG_LINES) + " more style statements dropped";
      if (log)
        log->push_back(line);
      else
        fprintf(stderr, "%s\n", line.c_str());
    }
  }
  Drops(const Drops &) = delete;
  Drops &operator=(const Drops &) = delete;
  void add(const char *what, std::string_view text, const std::string &why)
  {
    if (count++ < LOG_LINES)
      css_report(log, what, text, why);
  }
  CssLog *log;
  size_t count = 0;
};

// The end of the string that opens at `i`: after its closing quote, or at the line break that ends a string left
// open (as CSS ends it), or at the end of the text.
size_t string_end(std::string_view s, size_t i, bool &unclosed)
{
  const char quote = s[i];
  for (size_t j = i + 1; j < s.size(); j++)
  {
    if (s[j] == '\\')
      j++;
    else if (s[j] == quote)
      return j + 1;
    else if (s[j] == '\n')
      return j;
  }
  unclosed = true;
  return s.size();
}

// Whether the `(` at `i` opens an unquoted url(), which CSS takes whole up to its `)`.
bool unquoted_url(std::string_view s, size_t i)
{
  if (i < 3 || !ascii_iequals(s.substr(i - 3, 3), "url") || (i > 3 && is_name_char(s[i - 4])))
    return false;
  size_t j = i + 1;
  while (j < s.size() && is_space(s[j]))
    j++;
  return j < s.size() && s[j] != '"' && s[j] != '\'';
}

// A walk over CSS text from `i`: it stops at a character of `stops` met outside brackets, strings and comments,
// or at the closer of the last bracket of `open` (the brackets open where the walk starts), or at the end.
struct Walk
{
  size_t end = 0;       // where it stopped
  size_t depth = 0;     // the most brackets open at once, those it started in included
  std::string owed;     // at the end of the text: what closes the string and brackets left open
};

Walk walk(std::string_view s, size_t i, std::string_view stops, std::string open = {})
{
  Walk w;
  w.depth = open.size();
  const bool inside = !open.empty();
  bool unclosed = false;
  while (i < s.size())
  {
    const char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*')
    {
      const size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    }
    else if (c == '\\')
      i = std::min(s.size(), i + 2);
    else if (c == '"' || c == '\'')
    {
      i = string_end(s, i, unclosed);
      if (unclosed)
        w.owed += c;
    }
    else if (!inside && open.empty() && stops.find(c) != std::string_view::npos)
    {
      w.end = i;
      return w;
    }
    else if (c == '(' && unquoted_url(s, i))
    {
      size_t e = i + 1;
      while (e < s.size() && s[e] != ')')
        e += s[e] == '\\' ? 2 : 1;
      if (e >= s.size())
      {
        w.owed += ')';
        e = s.size();
      }
      w.depth = std::max(w.depth, open.size() + 1);
      i = std::min(s.size(), e + 1);
    }
    else if (c == '(' || c == '[' || c == '{')
    {
      open += c == '(' ? ')' : c == '[' ? ']' : '}';
      w.depth = std::max(w.depth, open.size());
      i++;
    }
    else if (!open.empty() && c == open.back())
    {
      open.pop_back();
      if (inside && open.empty())
      {
        w.end = i;
        return w;
      }
      i++;
    }
    else
      i++;
  }
  w.end = s.size();
  w.owed.append(open.rbegin(), open.rend());
  return w;
}

// The most compound selectors in one selector of a list: combinators part them, commas part the selectors (and,
// inside brackets such as :not(), count as combinators).
unsigned most_compounds(std::string_view prelude)
{
  unsigned most = 0, count = 1;
  int depth = 0;
  bool start = true, parted = false;
  bool unclosed = false;
  for (size_t i = 0; i < prelude.size();)
  {
    const char c = prelude[i];
    if (c == '/' && i + 1 < prelude.size() && prelude[i + 1] == '*')
    {
      const size_t e = prelude.find("*/", i + 2);
      i = e == std::string_view::npos ? prelude.size() : e + 2;
      parted = true;
      continue;
    }
    if (c == ',' && depth == 0)
    {
      most = std::max(most, count);
      count = 1;
      start = true;
      parted = false;
      i++;
      continue;
    }
    if (is_space(c) || c == '>' || c == '+' || c == '~' || c == ',')
    {
      parted = true;
      i++;
      continue;
    }
    if (parted && !start)
      count++;
    parted = start = false;
    if (c == '(' || c == '[')
      depth++;
    else if ((c == ')' || c == ']') && depth > 0)
      depth--;
    if (c == '\\')
      i = std::min(prelude.size(), i + 2);
    else if (c == '"' || c == '\'')
      i = string_end(prelude, i, unclosed);
    else
      i++;
  }
  return std::max(most, count);
}

// A media type or feature name: ASCII letters, digits, '-' and '_'.
bool media_name(std::string_view w)
{
  if (w.empty())
    return false;
  for (char c : w)
    if ((unsigned char)c >= 0x80 || !is_name_char(c))
      return false;
  return true;
}

// One media feature, the text between its brackets: a name, then a `:` and a value of plain characters.
bool media_feature(std::string_view f)
{
  const size_t colon = f.find(':');
  if (!media_name(trim(f.substr(0, colon))))
    return false;
  if (colon == std::string_view::npos)
    return true;
  const std::string_view value = trim(f.substr(colon + 1));
  if (value.empty())
    return false;
  for (char c : value)
    if (!is_name_char(c) && !is_space(c) && c != '.' && c != '/' && c != '+' && c != '%')
      return false;
  return true;
}

// One media query: [not|only] type [and (feature)]..., or (feature) [and (feature)]...
bool media_query(std::string_view q)
{
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < q.size())
  {
    if (is_space(q[i]))
    {
      i++;
      continue;
    }
    const size_t b = i;
    if (q[i] == '(')
    {
      const size_t e = q.find(')', i);
      if (e == std::string_view::npos || q.substr(i + 1, e - i - 1).find('(') != std::string_view::npos)
        return false;
      i = e + 1;
    }
    else
      while (i < q.size() && !is_space(q[i]) && q[i] != '(')
        i++;
    words.push_back(q.substr(b, i - b));
  }
  auto feature = [](std::string_view w) {
    return w.size() >= 2 && w.front() == '(' && media_feature(w.substr(1, w.size() - 2));
  };
  size_t k = 0;
  if (k < words.size() && (ascii_iequals(words[k], "not") || ascii_iequals(words[k], "only")))
    k++;
  if (k >= words.size())
    return false;
  if (!feature(words[k]) && (!media_name(words[k]) || ascii_iequals(words[k], "and")))
    return false;
  for (k++; k < words.size(); k += 2)
    if (!ascii_iequals(words[k], "and") || k + 1 >= words.size() || !feature(words[k + 1]))
      return false;
  return true;
}

void append_statement(std::string &out, std::string_view text, std::string_view owed = {})
{
  if (!out.empty())
    out += '\n';
  out.append(text);
  out.append(owed);
}

bool screen_media(std::string_view media, std::string &out, Drops &drops)
{
  out.clear();
  if (trim(media).empty())
    return true;
  std::vector<std::string_view> dropped;
  size_t b = 0;
  while (b <= media.size())
  {
    const size_t e = walk(media, b, ",").end;
    const std::string_view query = trim(media.substr(b, e - b));
    if (media_query(query))
      out += (out.empty() ? "" : ", ") + std::string(query);
    else
      dropped.push_back(query);
    b = e + 1;
  }
  // With none left, the caller reports what goes with the list.
  if (!out.empty())
    for (std::string_view query : dropped)
      drops.add("media query", query.empty() ? std::string_view("(empty)") : query, "it does not parse");
  return !out.empty();
}

void screen_rules(std::string_view s, size_t depth, std::string &out, Drops &drops);

// One statement from `b` (an at-rule or a rule); returns where the next one starts.
size_t screen_statement(std::string_view s, size_t b, size_t depth, std::string &out, Drops &drops)
{
  const bool atRule = s[b] == '@';
  Walk head = walk(s, b, atRule ? ";{" : "{");
  const bool block = head.end < s.size() && s[head.end] == '{';
  const std::string_view prelude = s.substr(b, head.end - b);
  if (!atRule && !block)
  {
    drops.add("style rule", prelude, "it has no block");
    return s.size();
  }
  Walk body;
  size_t end = head.end;
  if (block)
  {
    body = walk(s, head.end + 1, "", "}");
    end = body.end;
  }
  const size_t next = std::min(s.size(), end + 1);
  const std::string_view text = s.substr(b, next - b);
  const std::string owed = head.owed + body.owed + (atRule && !block && head.end >= s.size() ? ";" : "");
  const size_t nesting = depth + std::max(head.depth, block ? body.depth : 0);
  const char *what = atRule ? "style at-rule" : "style rule";
  if (nesting > CSS_MAX_NESTING)
  {
    drops.add(what, text, "its brackets nest deeper than " + std::to_string(CSS_MAX_NESTING));
    return next;
  }
  size_t n = 1;
  while (b + n < s.size() && is_name_char(s[b + n]))
    n++;
  const std::string_view name = atRule ? s.substr(b + 1, n - 1) : std::string_view();
  const bool media = atRule && block && ascii_iequals(name, "media");
  if ((media ? prelude.size() : text.size()) > CSS_MAX_RULE_LENGTH)
  {
    drops.add(what, text, "it is longer than " + std::to_string(CSS_MAX_RULE_LENGTH) + " bytes");
    return next;
  }
  if (!atRule)
  {
    if (walk(prelude, 0, "};").end < prelude.size())
    {
      drops.add(what, text, "its selector does not parse");
      return next;
    }
    if (most_compounds(prelude) > CSS_MAX_COMPOUNDS)
    {
      drops.add(what, text, "a selector has more than " + std::to_string(CSS_MAX_COMPOUNDS) + " compounds");
      return next;
    }
    append_statement(out, text, owed);
    return next;
  }
  // An at-rule's prelude has no selectors, but what litehtml makes of it is bounded the same way.
  if (most_compounds(prelude) > CSS_MAX_COMPOUNDS)
  {
    drops.add(what, text, "its prelude has more than " + std::to_string(CSS_MAX_COMPOUNDS) + " words");
    return next;
  }
  if (ascii_iequals(name, "media") && !block)
  {
    drops.add(what, text, "it has no block");
    return next;
  }
  if (media)
  {
    std::string queries;
    if (!screen_media(prelude.substr(n), queries, drops))
    {
      drops.add(what, text, "no media query of it parses");
      return next;
    }
    std::string inner;
    screen_rules(s.substr(head.end + 1, end - head.end - 1), depth + 1, inner, drops);
    append_statement(out, "@media " + queries + " {\n" + inner + "\n}");
    return next;
  }
  if (ascii_iequals(name, "import"))
  {
    // @import url(...) or "..." and then a media list.
    std::string_view rest = trim(prelude.substr(n));
    size_t u = 0;
    bool unclosed = false;
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\''))
      u = string_end(rest, 0, unclosed);
    else if (rest.size() > 4 && ascii_iequals(rest.substr(0, 4), "url("))
      u = walk(rest, 4, "", ")").end + 1;
    u = std::min(u, rest.size());
    const std::string_view list = trim(rest.substr(u));
    std::string queries;
    if (block || u == 0)
    {
      drops.add(what, text, block ? "it has a block" : "it names no sheet");
      return next;
    }
    if (!screen_media(list, queries, drops))
    {
      drops.add(what, text, "no media query of it parses");
      return next;
    }
    append_statement(out, "@import " + std::string(rest.substr(0, u)) + (queries.empty() ? "" : " ") + queries + ";");
    return next;
  }
  append_statement(out, text, owed);
  return next;
}

// The statements of a sheet or of an @media block; `depth` brackets are open around them.
void screen_rules(std::string_view s, size_t depth, std::string &out, Drops &drops)
{
  size_t i = 0;
  while (i < s.size())
  {
    if (is_space(s[i]))
      i++;
    else if (s.substr(i, 2) == "/*")
    {
      const size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    }
    else if (s.substr(i, 4) == "<!--")
      i += 4;
    else if (s.substr(i, 3) == "-->")
      i += 3;
    else
      i = screen_statement(s, i, depth, out, drops);
  }
}
} // namespace

std::string css_screen_sheet(std::string_view sheet, CssLog *log)
{
  std::string out;
  Drops drops(log);
  screen_rules(sheet, 0, out, drops);
  return out;
}

bool css_screen_media(std::string_view media, std::string &out, CssLog *log)
{
  Drops drops(log);
  return screen_media(media, out, drops);
}

std::string css_screen_declarations(std::string_view declarations, CssLog *log)
{
  std::string out;
  Drops drops(log);
  size_t b = 0;
  while (b < declarations.size())
  {
    const Walk w = walk(declarations, b, ";");
    const std::string_view decl = declarations.substr(b, w.end - b);
    b = w.end + 1;
    if (trim(decl).empty())
      continue;
    if (w.depth > CSS_MAX_NESTING)
      drops.add("style declaration", decl, "its brackets nest deeper than " + std::to_string(CSS_MAX_NESTING));
    else if (decl.size() > CSS_MAX_RULE_LENGTH)
      drops.add("style declaration", decl, "it is longer than " + std::to_string(CSS_MAX_RULE_LENGTH) + " bytes");
    else
    {
      out += (out.empty() ? "" : "; ") + std::string(trim(decl));
      out += w.owed;
    }
  }
  return out;
}
} // namespace htmlengine
