// Declaration strings of native functions: the parser that fills an SQFunctionType and the text of a record.
#include "sqtypeparser.h"
#include <sqstring.h>
#include <sqvm.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Number of brackets that may be open at once in a default value: the 38th is accepted, the 39th
// is refused.
constexpr int MAX_DEFAULT_VALUE_DEPTH = 38;

bool is_blank(char c) { return (c >= 9 && c <= 13) || c == ' '; }
bool is_id_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_id_char(char c) { return is_id_start(c) || (c >= '0' && c <= '9'); }

// Recursive descent over a zero-terminated text with one cursor, p. Each method starts at p and
// leaves it behind what it has read. A failing method records message and position and returns
// false, which callers pass straight up, so the first error is the one reported. Results are
// written to res along the way, so a failed parse can leave it partly filled.
class DeclParser
{
public:
  DeclParser(SQSharedState *ss, const char *text, SQFunctionType &res) : ss(ss), text(text), p(text), res(res) {}

  bool parse();

  std::string message;
  // Counted from 1; stays 0 while nothing has failed.
  SQInteger errorPos = 0;

private:
  bool fail(const char *msg)
  {
    message = msg;
    // The position is that of the cursor, not of the start of the wrong word: after an invalid
    // type name it points just behind the name.
    errorPos = SQInteger(p - text) + 1;
    return false;
  }
  void skipBlanks()
  {
    while (is_blank(*p))
      ++p;
  }
  // Leaves out and the cursor untouched when no identifier starts here, so the caller can report
  // the error at that spot.
  bool readId(std::string &out)
  {
    if (!is_id_start(*p))
      return false;
    const char *start = p;
    while (is_id_char(*p))
      ++p;
    out.assign(start, size_t(p - start));
    return true;
  }
  bool typeName(uint32_t &mask);
  bool typeList(uint32_t &mask);
  bool defaultValue(std::string &out);
  bool argumentList();

  SQSharedState *ss;
  const char *text;
  const char *p;
  SQFunctionType &res;
};

// Reads one type name and adds its bits to mask. The caller must clear mask beforehand if older
// bits are not to survive.
bool DeclParser::typeName(uint32_t &mask)
{
  skipBlanks();
  std::string name;
  if (!readId(name))
    return fail("Expected type name");
  uint32_t m;
  const char *suggestion;
  if (!sq_type_string_to_mask(name.c_str(), m, suggestion))
  {
    char buf[256];
    if (suggestion)
      snprintf(buf, sizeof(buf), "Invalid type name '%s', did you mean '%s'?", name.c_str(), suggestion);
    else
      snprintf(buf, sizeof(buf), "Invalid type name '%s'", name.c_str());
    // fail copies the text into message, so the local buffer may go out of scope.
    return fail(buf);
  }
  mask |= m;
  return true;
}

// Reads names separated by '|', with or without parentheses round the list. It clears mask itself,
// so a default set by the caller is replaced and not widened.
bool DeclParser::typeList(uint32_t &mask)
{
  mask = 0;
  skipBlanks();
  const bool paren = *p == '(';
  if (paren)
    ++p;
  for (;;)
  {
    if (!typeName(mask))
      return false;
    skipBlanks();
    if (*p != '|')
      break;
    ++p;
  }
  if (paren)
  {
    if (*p != ')')
      return fail("Expected ')' after type list");
    ++p;
  }
  return true;
}

// Copies the value as raw text, without evaluating it, up to a comma, ')' or ']' outside its own
// brackets. From "= [1, 2], b" it takes "[1, 2]", because the inner comma lies at depth 1.
bool DeclParser::defaultValue(std::string &out)
{
  skipBlanks();
  const char *start = p;
  char open[MAX_DEFAULT_VALUE_DEPTH + 1];
  int depth = 0;
  for (;; ++p)
  {
    const char c = *p;
    if (c == 0)
      return fail(depth ? "Unfinished default value, unmatched brackets" : "Unterminated function type string");
    // This test must come before the bracket checks below: at depth 0 a ')' or ']' belongs to the
    // argument list or the optional block, not to the value.
    if (depth == 0 && (c == ',' || c == ')' || c == ']'))
      break;
    if (c == '"' || c == '\'')
    {
      // Brackets and commas inside quotes are skipped. The loop stops on the closing quote, which
      // the outer loop then steps over.
      for (++p; *p != c; ++p)
      {
        if (*p == 0)
          return fail(depth ? "Unfinished default value, unmatched brackets" : "Unterminated function type string");
        if (*p == '\\')
        {
          if (p[1] == 0)
          {
            ++p;
            return fail("Unterminated string in default value");
          }
          // Steps onto the escaped character, so an escaped quote does not end the string.
          ++p;
        }
      }
      continue;
    }
    if (c == '(' || c == '[' || c == '{')
    {
      if (depth == MAX_DEFAULT_VALUE_DEPTH)
        return fail("Default value too complex. Too many nested structures");
      open[depth++] = c;
      continue;
    }
    if (c == ')' || c == ']' || c == '}')
    {
      // The innermost open bracket must be of the same kind, so "(1]" fails even though the counts
      // agree.
      const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (depth == 0 || open[depth - 1] != want)
        return fail(c == ')' ? "Unmatched ')' in default value"
                    : c == ']' ? "Unmatched ']' in default value"
                               : "Unmatched '}' in default value");
      --depth;
    }
  }
  if (p == start)
    return fail("Expected default value after '='");
  out.assign(start, size_t(p - start));
  return true;
}

// Reads the arguments after '(' up to and including ')'. Brackets and commas are handled as
// separate turns of the loop, so an optional block may be written as "a, [b]" or "a[, b]".
bool DeclParser::argumentList()
{
  bool inOptional = false, hadOptional = false, hadEllipsis = false, hadDefault = false;
  bool expectItem = true; // at the start or right after a comma
  for (;;)
  {
    skipBlanks();
    const char c = *p;
    if (c == 0)
      return fail("Unterminated argument list");
    if (c == ')')
    {
      if (inOptional)
        return fail("Unmatched '['");
      ++p;
      return true;
    }
    if (c == '[')
    {
      if (inOptional)
        return fail("Nested optional blocks are not allowed");
      if (hadOptional)
        return fail("Optional block must be the last argument");
      // hadOptional stays set after the block closes, which is how a second block or a later
      // argument is refused.
      inOptional = hadOptional = true;
      ++p;
      continue;
    }
    if (c == ']')
    {
      if (!inOptional)
        return fail("Unmatched ']'");
      inOptional = false;
      ++p;
      continue;
    }
    if (c == ',')
    {
      if (expectItem)
        return fail("Argument expected before ','");
      expectItem = true;
      ++p;
      continue;
    }
    if (hadOptional && !inOptional)
      return fail("Argument after optional block");
    if (c == '.' && p[1] == '.' && p[2] == '.')
    {
      if (hadEllipsis)
        return fail("Multiple ellipsis arguments");
      hadEllipsis = true;
      p += 3;
      skipBlanks();
      // A bare "..." accepts any type; a list after ':' replaces this mask.
      res.ellipsisArgTypeMask = 0xFFFFFFFFu;
      if (*p == ':')
      {
        ++p;
        if (!typeList(res.ellipsisArgTypeMask))
          return false;
        skipBlanks();
      }
      if (*p != ')' && *p != ']')
        return fail("Expected ')' after ellipsis argument");
      expectItem = false;
      continue;
    }
    if (hadEllipsis)
      return fail("Expected ')' after ellipsis argument");

    std::string name;
    if (!readId(name))
      return fail("Expected argument name");
    skipBlanks();
    uint32_t mask = 0xFFFFFFFFu;
    if (*p == ':')
    {
      ++p;
      if (!typeList(mask))
        return false;
      skipBlanks();
    }
    else if (!strchr("),=[]", *p) || *p == 0)
      return fail("Expected ':' after argument name");
    SQObjectPtr def;
    bool hasDefault = false;
    if (*p == '=')
    {
      ++p;
      std::string value;
      if (!defaultValue(value))
        return false;
      def = SQObjectPtr(ss, value.data(), SQInteger(value.size()));
      hasDefault = true;
    }
    else if (!inOptional && hadDefault)
      return fail("Default value expected after optional argument");
    hadDefault = hadDefault || hasDefault;
    // The three arrays grow together and share one index. An argument without a default gets a
    // null entry.
    res.argNames.push_back(SQObjectPtr(ss, name.data(), SQInteger(name.size())));
    res.argTypeMask.push_back(mask);
    res.defaultValues.push_back(def);
    // For "(a, b = 1, [c])" this gives 1: b has a default and c is in the optional block.
    if (!inOptional && !hasDefault)
      ++res.requiredArgs;
    skipBlanks();
    if (*p == ',')
    {
      ++p;
      expectItem = true;
      continue;
    }
    if (*p == 0)
      return fail("Unterminated argument list");
    if (*p != '[' && *p != ']' && *p != ')')
      return fail("Expected ',' or ')'");
    expectItem = false;
  }
}

bool DeclParser::parse()
{
  if (!text || !*text)
    return fail("Empty function type string");
  skipBlanks();
  // Repeats until a pass finds no modifier, so they may come in any order. The blank that is part
  // of each word keeps a function called "pure" from being taken for a modifier when '(' follows
  // directly.
  for (bool more = true; more;)
  {
    more = false;
    for (const char *mod : {"pure ", "nodiscard ", "fastcall "})
      if (strncmp(p, mod, strlen(mod)) == 0)
      {
        p += strlen(mod);
        if (mod[0] == 'p')
          res.pure = true;
        else if (mod[0] == 'n')
          res.nodiscard = true;
        else
          res.fastcall = true;
        more = true;
        skipBlanks();
      }
  }

  std::string name;
  if (*p == '(')
  {
    if (!typeList(res.objectTypeMask))
      return false;
    skipBlanks();
    if (*p != '.')
      return fail("Expected '.' after object type");
    ++p;
    skipBlanks();
    if (!readId(name))
      return fail("Expected function name after '.'");
  }
  else
  {
    const char *start = p;
    if (!readId(name))
      return fail("Expected function name");
    if (*p == '.')
    {
      // The identifier turned out to be the object type, so the cursor goes back and typeName
      // reads it again as a type. The mask is zeroed in the call because typeName just adds bits.
      p = start;
      if (!typeName(res.objectTypeMask = 0))
        return false;
      ++p; // the "."
      skipBlanks();
      if (!readId(name))
        return fail("Expected function name after '.'");
    }
  }
  res.functionName = SQObjectPtr(ss, name.data(), SQInteger(name.size()));

  skipBlanks();
  if (*p != '(')
    return fail("Expected '(' after function name");
  ++p;
  if (!argumentList())
    return false;
  skipBlanks();
  if (*p == ':')
  {
    ++p;
    if (!typeList(res.returnTypeMask))
      return false;
  }
  skipBlanks();
  if (*p)
    return fail("Unexpected characters after function type string");
  return true;
}

// The names of the rows whose bits are all in `mask`, joined by "|"; with the count of names written.
std::string mask_names(uint32_t mask, int &names)
{
  names = 0;
  std::string out;
  // If either of these two bits is set, both are, so that a row covering the pair can match.
  if (mask & 0x300)
    mask |= 0x300;
  for (const SQTypeDecl &d : rawTypeDecls)
  {
    if (d.mask == 0xFFFFFFFFu || (mask & d.mask) != d.mask)
      continue;
    if (names++)
      out += '|';
    out += d.name;
    // Bits already written are removed, so a later row that shares one of them is not listed as
    // well. The order of the table therefore decides which names appear.
    mask &= ~d.mask;
  }
  return out;
}

std::string mask_text(uint32_t mask)
{
  char buf[256];
  sq_stringify_type_mask(buf, sizeof(buf), mask);
  return buf;
}
} // namespace

// res should arrive freshly initialised: the parser appends to its arrays, counts requiredArgs
// upwards and leaves the masks of absent parts alone. The error outputs are set on failure and
// untouched on success.
bool sq_parse_function_type_string(HSRAVODIZVM vm, const char *text, SQFunctionType &res, SQInteger &error_pos,
  SQObjectPtr &error_message)
{
  SQSharedState *ss = vm->_sharedstate;
  DeclParser parser(ss, text, res);
  if (parser.parse())
    return true;
  error_pos = parser.errorPos;
  error_message = SQObjectPtr(ss, parser.message.data(), SQInteger(parser.message.size()));
  return false;
}

SQObjectPtr sq_stringify_function_type(HSRAVODIZVM vm, const SQFunctionType &ft)
{
  SQSharedState *ss = vm->_sharedstate;
  // Without a function name there is nothing to print, and the result is a null object.
  if (sq_type(ft.functionName) != OT_STRING)
    return SQObjectPtr();
  std::string out;
  if (ft.pure)
    out += "pure ";
  if (ft.nodiscard)
    out += "nodiscard ";
  if (ft.fastcall)
    out += "fastcall ";
  if (ft.objectTypeMask != 0xFFFFFFFFu)
  {
    int names;
    std::string obj = mask_names(ft.objectTypeMask, names);
    bool oneRow = false;
    for (const SQTypeDecl &d : rawTypeDecls)
      oneRow = oneRow || d.mask == ft.objectTypeMask;
    // A bare object type can be parsed back as a single name before the dot, so a mask that is not
    // exactly one row of the table gets parentheses.
    out += oneRow ? obj : "(" + obj + ")";
    out += '.';
  }
  out.append(_stringval(ft.functionName), size_t(_string(ft.functionName)->_len));
  out += '(';
  const size_t n = ft.argNames.size();
  for (size_t i = 0; i < n; ++i)
  {
    if (i)
      out += ", ";
    // Arguments from requiredArgs onwards are put in one optional block, even if they were
    // declared outside one: "(a, b = 1)" is written as "(a, [b = 1])".
    if (SQInteger(i) == ft.requiredArgs)
      out += '[';
    out.append(_stringval(ft.argNames[i]), size_t(_string(ft.argNames[i])->_len));
    if (ft.argTypeMask[i] != 0xFFFFFFFFu)
      out += ": " + mask_text(ft.argTypeMask[i]);
    const SQObjectPtr &def = ft.defaultValues[i];
    if (sq_type(def) == OT_STRING)
      out += " = " + std::string(_stringval(def), size_t(_string(def)->_len));
    else if (sq_type(def) != OT_NULL)
      out += " = <default value>";
  }
  if (SQInteger(n) > ft.requiredArgs)
    out += ']';
  // A zero mask means that there is no ellipsis argument; a full mask is written without a type.
  if (ft.ellipsisArgTypeMask != 0)
  {
    if (n)
      out += ", ";
    out += "...";
    if (ft.ellipsisArgTypeMask != 0xFFFFFFFFu)
      out += ": " + mask_text(ft.ellipsisArgTypeMask);
  }
  out += ')';
  if (ft.returnTypeMask != 0x1)
    out += ": " + mask_text(ft.returnTypeMask);
  // The text is cut at 2047 characters, so a very long declaration may come out incomplete.
  if (out.size() > 2047)
    out.resize(2047);
  return SQObjectPtr(ss, out.data(), SQInteger(out.size()));
}
