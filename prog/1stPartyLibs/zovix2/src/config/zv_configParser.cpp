// The configuration text: a character state machine over the whole buffer.
//   0 comment, 1 between lines, 2 key, 3 after a key, 4 after '=', 5 value, 6 after '[', 7 section name.
#include <zovix2/zv_config.h>
#include <zovix2/zv_fs.h>
#include <stdarg.h>
#include <stdio.h>

using Parser = ZvConfigSection::ZvConfigParser;

namespace
{
// Line ends and zero bytes count as blank too, so the states that skip blanks run on over several
// lines.
inline bool is_blankish(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }
inline bool is_line_end(char c) { return c == '\r' || c == '\n'; }
inline bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
inline bool is_key_char(char c) { return is_alnum(c) || c == '-' || c == '_' || c == ','; }
inline bool is_name_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; }
} // namespace

// Returns false in every case so that callers can fail in one statement. The message goes to the
// string the parser was constructed with.
bool Parser::fail(const char *fmt, ...)
{
  va_list args, again;
  va_start(args, fmt);
  va_copy(again, args);
  int len = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  zv::string text(len > 0 ? len : 0, '\0');
  if (len > 0)
    vsnprintf(text.data(), len + 1, fmt, again);
  va_end(again);
  error = text;
  return false;
}

// Reads from pos and adds to values. With inSection set it handles one section body and leaves pos
// on the '[' that ended it, or at the end of the text.
bool Parser::doParse(const zv::bytes &text, Values &values, ZvConfig::Sections &sections, const ZvPath &base,
  bool inSection)
{
  const size_t n = text.size();
  if (!n)
    return true;
  size_t start = pos; // of the comment, key, value or name being read
  bool nameClosed = false;
  size_t nameEnd = pos;
  zv::string key;

  for (; pos < n; ++pos)
  {
    const char c = text[pos];
    // Outside a comment '[' ends the body wherever it stands, so a value under a header cannot
    // contain one. At global level a value can.
    if (inSection && c == '[' && state != 0)
      break; // the next header ends this section body
    switch (state)
    {
      case 0:
        if (is_line_end(c))
        {
          // The text starts at its '#' or ';', so a directive is recognised only when '#' opens
          // it.
          if (!parseComment(zv::string(text.data() + start, pos - start), values, sections, base))
            return false;
          state = 1;
        }
        break;
      case 1:
        if (is_blankish(c))
          break;
        if (c == '#' || c == ';')
        {
          state = 0;
          start = pos;
        }
        else if (c == '[')
          state = 6;
        else if (is_key_char(c))
        {
          state = 2;
          start = pos;
        }
        else
          return fail("Unexpected character %c in state %d", c, state);
        break;
      case 2:
        if (is_key_char(c))
          break;
        // A line end also closes the key, and the '=' may follow on a later line.
        if (c == '=' || is_blankish(c))
        {
          key.assign(text.data() + start, pos - start);
          state = c == '=' ? 4 : 3;
        }
        else
          return fail("Unexpected character %c in state %d", c, state);
        break;
      case 3:
        if (c == '=')
          state = 4;
        else if (!is_blankish(c))
          return fail("Unexpected character %c in state %d", c, state);
        break;
      case 4:
        // Blanks include line ends, so a value may begin on a line below its '='.
        if (!is_blankish(c))
        {
          state = 5;
          start = pos;
        }
        break;
      case 5:
        if (is_line_end(c))
        {
          // Below 2 means outside a conditional or in its active branch; skipped lines are still
          // checked for syntax.
          if (condState < 2)
            addValue(values, text, start, key, pos);
          state = 1;
        }
        break;
      case 6:
        if (is_name_char(c))
        {
          state = 7;
          start = pos;
          nameClosed = false;
        }
        else if (!is_blankish(c))
          return fail("Unexpected character %c in state %d", c, state);
        break;
      case 7:
        if (is_name_char(c))
        {
          // Once a blank has closed the name only blanks and ']' may follow: "[ net ]" names net,
          // while "[my net]" fails.
          if (nameClosed)
            return fail("Unexpected character %c in state %d", c, state);
        }
        else if (is_blankish(c))
        {
          if (!nameClosed)
          {
            nameClosed = true;
            nameEnd = pos;
          }
        }
        else if (c == ']')
        {
          if (!nameClosed)
            nameEnd = pos;
          // A repeated header adds to the existing section. The reference is in use while the body
          // is read, and an #include there may add sections, so the map must keep references valid
          // on insertion.
          ZvConfigSection &section = sections[zv::string(text.data() + start, nameEnd - start)];
          // The body has its own condState, so an #ifdef opened in it must be closed before the
          // next header.
          Parser body(error, includeDepth);
          body.pos = pos + 1;
          if (!body.doParse(text, section.values, sections, base, true))
            return false;
          pos = body.pos - 1; // the loop steps onto the '[' of the next header, or to the end
          state = 1;
        }
        else
          return fail("Unexpected character %c in state %d", c, state);
        break;
    }
  }

  // Finishes what was being read when the text ran out or a header cut the body short, so the last
  // line needs no line end. A key without '=' or an unclosed header is an error.
  switch (state)
  {
    case 0:
      if (!parseComment(zv::string(text.data() + start, pos - start), values, sections, base))
        return false;
      break;
    case 1: break;
    case 4:
      // An '=' with nothing but blanks after it stores an empty value.
      if (condState < 2)
        values[key].insert(zv::string());
      break;
    case 5:
      if (condState < 2)
        addValue(values, text, start, key, pos);
      break;
    default: return fail("Unexpected EOF in state %d", state);
  }
  if (condState != 0)
    return fail("Closing #endif lost");
  return true;
}

void Parser::addValue(Values &values, const zv::bytes &text, size_t valueStart, const zv::string &key, size_t valueEnd)
{
  // Drops trailing blanks but keeps inner ones: "b c  " is stored as "b c". Repeating a key adds
  // to its set instead of replacing the value.
  while (valueEnd > valueStart && is_blankish(text[valueEnd - 1]))
    --valueEnd;
  values[key].insert(zv::string(text.data() + valueStart, valueEnd - valueStart));
}

// Splits at each space or tab, so two in a row give an empty token. Even an empty line gives one
// token, which lets parseComment() read tokens[0] unchecked.
zv::string_vector Parser::tokenizeComment(const zv::string &line)
{
  zv::string_vector tokens;
  size_t from = 0;
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == ' ' || line[i] == '\t')
    {
      tokens.push_back(line.substr(from, i - from));
      from = i + 1;
    }
  tokens.push_back(line.substr(from));
  return tokens;
}

bool Parser::parseComment(const zv::string &line, Values &values, ZvConfig::Sections &sections, const ZvPath &base)
{
  const zv::string_vector tokens = tokenizeComment(line);
  const zv::string &cmd = tokens[0];
  // #else and #endif take no name, so they are tested before the check for a second token.
  if (cmd == "#else")
    return cmdElse(tokens, values);
  if (cmd == "#endif")
    return cmdEndif(tokens, values);
  if (tokens.size() < 2)
    return true; // a directive without its name is an ordinary comment
  if (cmd == "#include")
    return cmdInclude(tokens, values, sections, base);
  if (cmd == "#ifdef")
    return cmdIfdef(tokens, values);
  if (cmd == "#ifndef")
    return cmdIfndef(tokens, values);
  if (cmd == "#elif")
    return cmdElif(tokens, values);
  if (cmd == "#undef")
    return cmdUndef(tokens, values);
  return true;
}

// condState is 0 outside a conditional, 1 in the active branch, 2 while no branch has matched and
// 3 once one has been used. A single value cannot nest, so a second #ifdef before #endif fails
// even in a skipped branch. The name is looked up in the values being filled, which in a section
// body are that section's own.
bool Parser::cmdIfdef(const zv::string_vector &tokens, Values &values)
{
  if (condState != 0)
    return fail("Unexpected #ifdef before closing #endif");
  condState = values.count(tokens[1]) ? 1 : 2;
  return true;
}

bool Parser::cmdIfndef(const zv::string_vector &tokens, Values &values)
{
  if (condState != 0)
    return fail("Unexpected #ifndef before closing #endif");
  condState = values.count(tokens[1]) ? 2 : 1;
  return true;
}

bool Parser::cmdElif(const zv::string_vector &tokens, Values &values)
{
  if (condState == 0)
    return fail("Unexpected #elif");
  // Only state 2 tests the name. With A missing and B present, #ifdef A, #elif B, #else and #endif
  // give 2, 1, 3 and 0.
  if (condState == 2)
    condState = values.count(tokens[1]) ? 1 : 2;
  else
    condState = 3;
  return true;
}

bool Parser::cmdElse(const zv::string_vector &, Values &)
{
  if (condState == 0)
    return fail("Unexpected #else");
  condState = condState == 2 ? 1 : 3;
  return true;
}

bool Parser::cmdEndif(const zv::string_vector &, Values &)
{
  if (condState == 0)
    return fail("Unexpected #endif");
  condState = 0;
  return true;
}

bool Parser::cmdUndef(const zv::string_vector &tokens, Values &values)
{
  // Removes the key with all its values, and has no effect in a skipped branch.
  if (condState < 2)
    values.erase(tokens[1]);
  return true;
}

bool Parser::cmdInclude(const zv::string_vector &tokens, Values &values, ZvConfig::Sections &sections,
  const ZvPath &base)
{
  // A skipped #include does not touch the file, so the file may be missing.
  if (condState >= 2)
    return true;
  zv::string name = tokens[1];
  if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0])
    name = name.substr(1, name.size() - 2);
  if (name.empty())
    return fail("Empty file name to include");
  ZvPath path = ZvPath::combine(base, name);
  // Stops a file that includes itself, directly or through others, from recursing without end.
  if (includeDepth >= MAX_INCLUDE_DEPTH)
    return fail("Config files included deeper than %d levels at %s", MAX_INCLUDE_DEPTH, path.c_str());
  zv::bytes data;
  if (!ZvFs::loadFile(path, data))
    return fail("Couldn't include config file %s", path.c_str());
  zv::string innerError;
  // A new parser gives the included file its own position and condState, so a conditional must
  // close in the file that opened it. Keys before its first header go into the values current at
  // the #include; its sections go into the shared map.
  Parser inner(innerError, includeDepth + 1);
  // The included file's own base is passed on for its nested includes. Its error arrives in
  // innerError and is wrapped, so the final message names each file on the way down.
  if (!inner.parse(data, values, sections, path.base()))
    return fail("Couldn't parse included config file %s: %s", path.c_str(), innerError.c_str());
  return true;
}
