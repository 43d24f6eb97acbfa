// JSON text read straight into script values on the VM stack.
#include "direct_json_parse.h"
#include <debug/tmv_fatal.h>
#include <nivlo/nivlo_json/direct_json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <util/tmv_cLocale.h>
#include <util/tmv_hexDigit.h>

namespace
{
// Turns JSON text into script values in one pass by recursive descent, with no tree in between.
// nextToken cuts one token out of the text, parseValue picks the reader for it, and objects and
// arrays call parseValue again for their contents. Each value reader leaves exactly one value on
// the VM stack, also on failure, so callers know what to pop. The first error is kept in errorMsg,
// and parseDocument takes its verdict from there. Tokens point into the text, which a stream
// update may move, so they are used before the next one is read.
inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Loose on purpose of cutting only: 1.2.3 or 1-2 comes out as one token, and parseNumber decides
// whether it is a number.
inline bool is_number_char(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }
inline bool is_word_char(char c)
{
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}
void append_utf8(std::string &out, uint32_t cp)
{
  if (cp < 0x80)
    out.push_back(char(cp));
  else if (cp < 0x800)
  {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  else if (cp < 0x10000)
  {
    // For example 0x20AC is split into 0x2, 0x02 and 0x2C and gives the bytes E2 82 AC.
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  else
  {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// The four hex digits at s, or -1 when one is not a digit.
int read_hex4(const char *s)
{
  int v = 0;
  for (int i = 0; i < 4; i++)
  {
    const int h = tmv_hex_digit_value(s[i]);
    if (h < 0)
      return -1;
    v = v * 16 + h;
  }
  return v;
}
} // namespace

void DirectJsonParser::error(const char *msg)
{
  // The first error wins: callers report their own while they return, and those must not replace
  // the cause.
  if (errorPos)
    return;
  char buf[160];
  if (streamUpdate)
  {
    errorPos = cursor ? cursor : textStart;
    const int64_t pos = int64_t(errorPos - textStart) + shift;
    snprintf(buf, sizeof(buf), "JSON parse error at position %d: ", int(pos));
  }
  else
  {
    errorPos = cursor > textStart ? cursor - 1 : textStart;
    int line = 1;
    const char *lineStart = textStart;
    for (const char *p = textStart; p < errorPos; p++)
      if (*p == '\n')
      {
        line++;
        lineStart = p + 1;
      }
    snprintf(buf, sizeof(buf), "JSON parse error at line %d, col %d: ", line, int(errorPos - lineStart) + 1);
  }
  errorMsg = buf;
  errorMsg += msg;
}

void DirectJsonParser::skipWhitespace(const char *limit)
{
  while (cursor < limit && is_ws(*cursor))
    cursor++;
}

// Skips comments and the whitespace after them, up to the data end; false
// when an error was recorded or the input ended.
bool DirectJsonParser::skipComments()
{
  // A slash that opens no comment is left in place with a true result; nextToken then makes an
  // empty token of it.
  while (cursor + 1 < dataEnd && cursor[0] == '/' && (cursor[1] == '/' || cursor[1] == '*'))
  {
    if (cursor[1] == '/')
    {
      while (cursor < dataEnd && *cursor != '\n' && *cursor != '\r')
        cursor++;
    }
    else
    {
      const char *p = cursor + 2;
      while (p + 1 < dataEnd && !(p[0] == '*' && p[1] == '/'))
        p++;
      if (p + 1 >= dataEnd)
      {
        cursor = dataEnd;
        error("Unterminated comment");
        endOfInput = true;
        return false;
      }
      cursor = p + 2;
    }
    skipWhitespace(dataEnd);
  }
  if (cursor >= dataEnd)
  {
    endOfInput = true;
    return false;
  }
  return true;
}

void DirectJsonParser::nextToken()
{
  token = cursor;
  tokenLen = 0;
  skipWhitespace(refillLimit);
  // A token may end past the refill limit, so after a refill the cursor can stand anywhere in the lower
  // half and a short run of whitespace reach the new limit: then the window moves on again. Only a run
  // over as many bytes as one refill moved the window is a span without progress.
  while (cursor >= refillLimit)
  {
    if (!streamUpdate || cursor >= dataEnd)
    {
      endOfInput = true;
      return;
    }
    const int64_t shiftBefore = shift;
    if (!streamUpdate(*this, userData))
    {
      endOfInput = true;
      error("Failed to read JSON stream");
      return;
    }
    const char *from = cursor;
    skipWhitespace(refillLimit);
    if (cursor >= refillLimit && cursor - from >= shift - shiftBefore)
    {
      endOfInput = true;
      error("Too long span without progress in JSON parsing");
      return;
    }
  }
  if (*cursor == '/' && !skipComments())
    return;
  // Set again, because whitespace and comments were skipped and a refill may have moved the window
  // since the first assignment.
  token = cursor;
  const char c = *cursor;
  if (c == '"')
  {
    const char *p = cursor + 1;
    // A backslash is stepped over together with the byte after it, so the quote in \" does not end
    // the string. The scan runs to dataEnd, not to refillLimit, as a token may finish beyond the
    // limit.
    while (p < dataEnd && *p != '"')
      p += (*p == '\\' && p + 1 < dataEnd) ? 2 : 1;
    if (p >= dataEnd)
    {
      cursor = dataEnd;
      error("Unterminated string");
      endOfInput = true;
      return;
    }
    cursor = p + 1;
  }
  else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':')
    cursor++;
  else if (c == '+' || c == '-' || c == '.' || is_digit(c))
    while (cursor < dataEnd && is_number_char(*cursor))
      cursor++;
  else
    while (cursor < dataEnd && is_word_char(*cursor))
      cursor++;
  // A byte that starts no token, such as #, leaves the length 0 and the cursor unmoved; parseValue
  // reports that as an empty token.
  tokenLen = size_t(cursor - token);
}

void DirectJsonParser::appendEscape(const char *tok, size_t len, size_t &p)
{
  const char e = tok[p + 1];
  switch (e)
  {
    case 'b': unescapeBuf.push_back('\b'); break;
    case 'f': unescapeBuf.push_back('\f'); break;
    case 'n': unescapeBuf.push_back('\n'); break;
    case 'r': unescapeBuf.push_back('\r'); break;
    case 't': unescapeBuf.push_back('\t'); break;
    case 'v': unescapeBuf.push_back('\v'); break;
    case 0: break;
    case 'u':
    {
      // The closing quote counts among the four bytes after the u.
      if (len - (p + 2) < 4)
      {
        // Recording is enough: the string is still finished and pushed, and parseDocument fails
        // later because errorMsg is set.
        error("Incomplete surrogate, expected 4 hex digits after '\\u'");
        p += 2;
        return;
      }
      uint32_t v = 0;
      bool stopped = false;
      for (int i = 0; i < 4; i++)
      {
        const int h = tmv_hex_digit_value(tok[p + 2 + i]);
        if (h < 0)
        {
          error("Invalid hex char");
          stopped = true; // a bad digit ends the number
        }
        else if (!stopped)
          v = v * 16 + uint32_t(h);
      }
      p += 6;
      // A high surrogate with its low half right after it is one character.
      if (!stopped && v >= 0xD800 && v <= 0xDBFF && p + 6 < len && tok[p] == '\\' && tok[p + 1] == 'u')
      {
        const int lo = read_hex4(tok + p + 2);
        if (lo >= 0xDC00 && lo <= 0xDFFF)
        {
          // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(unescapeBuf, 0x10000 + ((v - 0xD800) << 10) + uint32_t(lo - 0xDC00));
          p += 6;
          return;
        }
      }
      if (v)
        append_utf8(unescapeBuf, v);
      return;
    }
    default: unescapeBuf.push_back(e); break;
  }
  p += 2;
}

void DirectJsonParser::unescapeString(const char *&s, size_t &len)
{
  const char *tok = s;
  const size_t tokLen = len;
  if (tokLen <= 2)
  {
    s = "";
    len = 0;
    return;
  }
  bool plain = true;
  for (size_t i = 1; i + 1 < tokLen && plain; i++)
    plain = tok[i] != '\\' && static_cast<unsigned char>(tok[i]) >= 0x20;
  if (plain)
  {
    // Nothing to decode, so the result points into the token itself without a copy. Otherwise it
    // points into unescapeBuf, which the next string overwrites; callers push it at once.
    s = tok + 1;
    len = tokLen - 2;
    return;
  }
  unescapeBuf.clear();
  unescapeBuf.reserve(tokLen + 16);
  for (size_t p = 1; p + 1 < tokLen;)
  {
    const char c = tok[p];
    if (c == '\\')
      appendEscape(tok, tokLen, p);
    else
    {
      // Raw control bytes other than the tab are dropped, so a line break inside the quotes
      // disappears from the value.
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
        unescapeBuf.push_back(c);
      p++;
    }
  }
  s = unescapeBuf.data();
  len = unescapeBuf.size();
}

bool DirectJsonParser::parseNumber()
{
  const char *s = token;
  size_t n = tokenLen;
  if (n == 1 && is_digit(*s))
  {
    sq_pushinteger(vm, SQInteger(*s - '0'));
    return true;
  }
  const bool negative = n > 0 && *s == '-';
  if (negative)
  {
    s++;
    n--;
  }
  // Words other than true, false and null end up here too and fail, as does a leading plus.
  if (n == 0 || !(is_digit(*s) || *s == '.'))
  {
    error("Invalid number");
    sq_pushnull(vm);
    return false;
  }
  uint64_t u = 0;
  size_t i = 0;
  for (; i < n && is_digit(s[i]); i++)
  {
    const unsigned d = unsigned(s[i] - '0');
    // Stops before u * 10 + d would pass the largest uint64_t, 18446744073709551615. Then i stays
    // below n and the number is read as floating point.
    if (u > 1844674407370955161ull || (u == 1844674407370955161ull && d > 5))
      break;
    u = u * 10 + d;
  }
  if (i == n)
  {
    if (u < (1ull << 63))
    {
      sq_pushinteger(vm, negative ? -SQInteger(u) : SQInteger(u));
      return true;
    }
    // -9223372036854775808 has no positive counterpart in 64 bits, so it cannot go through the
    // negation above. Without the minus the same digits become a float.
    if (negative && u == (1ull << 63))
    {
      sq_pushinteger(vm, INT64_MIN);
      return true;
    }
  }
  size_t used = 0;
  const double d = tmv_strtod_c_n(s, n, &used);
  // The whole token has to be used up; a valid start with leftover characters is an error.
  if (used != n)
  {
    error("Invalid number");
    sq_pushnull(vm);
    return false;
  }
  sq_pushfloat(vm, SQFloat(negative ? -d : d));
  return true;
}

bool DirectJsonParser::nextTokenOrEnd()
{
  nextToken();
  if (!endOfInput)
    return true;
  error("Unexpected end of JSON");
  return false;
}

// After a member or an element: the closing byte ends the container; a comma
// reads on, and a closing byte right after it (a trailing comma) ends it too.
DirectJsonParser::After DirectJsonParser::afterItem(char close)
{
  if (!nextTokenOrEnd())
    return After::Fail;
  if (tokenIs(close))
    return After::Done;
  if (!tokenIs(','))
  {
    error("Expected ','");
    return After::Fail;
  }
  // The end of the input is not reported here: it yields More, and the caller fails on the missing
  // key or value.
  nextToken();
  return tokenIs(close) ? After::Done : After::More;
}

bool DirectJsonParser::parseObject()
{
  sq_newtable(vm);
  if (!nextTokenOrEnd())
    return false;
  if (tokenIs('}'))
    return true;
  for (;;)
  {
    if (!tokenIsString())
    {
      error("Expected '\"'");
      return false;
    }
    const char *key = token;
    size_t keyLen = tokenLen;
    unescapeString(key, keyLen);
    // The key goes onto the stack before the next token is read, since a refill may move the text
    // under it and a string value reuses unescapeBuf.
    sq_pushstring(vm, key, SQInteger(keyLen));
    nextToken();
    if (endOfInput || !tokenIs(':'))
    {
      error(endOfInput ? "Unexpected end of JSON" : "Expected ':'");
      sq_poptop(vm);
      return false;
    }
    nextToken();
    if (!parseValue())
    {
      // A failed parseValue has pushed a value as well, so value and key both go and the table
      // remains as the single result.
      sq_pop(vm, 2);
      return false;
    }
    // Takes key and value off the stack; when a key occurs twice, the later value replaces the
    // earlier one.
    sq_rawset(vm, -3);
    const After next = afterItem('}');
    if (next != After::More)
      return next == After::Done;
  }
}

bool DirectJsonParser::parseArray()
{
  sq_newarray(vm, 0);
  if (!nextTokenOrEnd())
    return false;
  if (tokenIs(']'))
    return true;
  for (;;)
  {
    if (!parseValue())
    {
      sq_poptop(vm);
      return false;
    }
    sq_arrayappend(vm, -2);
    const After next = afterItem(']');
    if (next != After::More)
      return next == After::Done;
  }
}

bool DirectJsonParser::parseValue()
{
  if (endOfInput)
  {
    error("Unexpected end of JSON");
    sq_pushnull(vm);
    return false;
  }
  if (tokenLen == 0)
  {
    error("Empty token");
    sq_pushnull(vm);
    return false;
  }
  if (tokenIsString())
  {
    const char *s = token;
    size_t n = tokenLen;
    unescapeString(s, n);
    sq_pushstring(vm, s, SQInteger(n));
    return true;
  }
  if (tokenIs('{') || tokenIs('['))
  {
    // Bounds the recursion through parseObject and parseArray: 200 open containers are accepted,
    // the 201st is refused.
    if (++depth > DIRECT_JSON_MAX_DEPTH)
    {
      depth--;
      error("Too many nested objects");
      sq_pushnull(vm);
      return false;
    }
    const bool ok = tokenIs('{') ? parseObject() : parseArray();
    depth--;
    return ok;
  }
  if (tokenLen == 4 && memcmp(token, "true", 4) == 0)
    sq_pushbool(vm, SQTrue);
  else if (tokenLen == 5 && memcmp(token, "false", 5) == 0)
    sq_pushbool(vm, SQFalse);
  else if (tokenLen == 4 && memcmp(token, "null", 4) == 0)
    sq_pushnull(vm);
  else
    return parseNumber();
  return true;
}

bool DirectJsonParser::parseDocument()
{
  const SQInteger prevTop = sq_gettop(vm);
  nextToken();
  if (parseValue())
  {
    nextToken();
    if (!endOfInput)
      error("Garbage after end of JSON");
  }
  G_ASSERT(sq_gettop(vm) == prevTop + 1);
  // Judged by the message and not by parseValue, which returns true for a string with a bad
  // escape.
  return errorMsg.empty();
}

bool parse_json_directly_to_nivlo(HSRAVODIZVM vm, const char *begin, const char *end, std::string &error_message)
{
  DirectJsonParser parser(vm, begin, end);
  // Skips a UTF-8 byte order mark. Only the cursor moves, so columns reported for the first line
  // still count its three bytes.
  if (end - begin > 2 && memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
    parser.cursor += 3;
  if (parser.parseDocument())
    return true;
  error_message = parser.errorMessage();
  return false;
}

Sqbind::Object parse_json_to_sqbind(HSRAVODIZVM vm, std::string_view text, std::optional<std::string> *error_message)
{
  const SQInteger prevTop = sq_gettop(vm);
  std::string err;
  const bool ok = parse_json_directly_to_nivlo(vm, text.data(), text.data() + text.size(), err);
  Sqbind::Object result;
  if (ok)
  {
    HSQOBJECT o{};
    sq_getstackobj(vm, -1, &o);
    result = Sqbind::Object(o, vm);
  }
  else if (error_message)
    *error_message = err;
  // One pop serves both outcomes, because a failed parse leaves a value too; the result is then
  // still the default object.
  sq_poptop(vm);
  G_ASSERTF(sq_gettop(vm) == prevTop, "Top = %d -> %d", int(prevTop), int(sq_gettop(vm)));
  return result;
}
