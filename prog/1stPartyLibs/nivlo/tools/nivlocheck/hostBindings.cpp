// The host bindings file: written from a live VM, read back as stand-in values for the script checker.
#include "hostBindings.h"
#include "../nivloToolCommon.h"
#include <algorithm>
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Indexed by ValueType in both directions: write_value prints the name at the type's index, and
// parse_value turns the index found into the type. A new type needs its place in both lists.
const char *const TYPE_NAMES[] = {"null", "integer", "bool", "float", "string", "native", "function", "table",
  "class", "other"};
// The order carries meaning: parse_value expects a value after the types from VT_INTEGER to
// VT_NATIVE and none after the others.
enum ValueType
{
  VT_NULL,
  VT_INTEGER,
  VT_BOOL,
  VT_FLOAT,
  VT_STRING,
  VT_NATIVE,
  VT_FUNCTION,
  VT_TABLE,
  VT_CLASS,
  VT_OTHER,
  VT_COUNT
};

// The type tells which field counts; the others keep their defaults.
struct Value
{
  ValueType type = VT_NULL;
  SQInteger integer = 0; // an integer's value, a native's count of checked arguments
  SQFloat real = 0;
  bool boolean = false;
  std::string text;
};

// Writes the five escapes that split_line undoes. A newline has to be escaped because the reader
// cuts the file into lines before it looks at quotes; other bytes go out unchanged.
void write_quoted(FILE *out, const char *s, size_t n)
{
  fputc('"', out);
  for (size_t i = 0; i < n; ++i)
    switch (s[i])
    {
      case '"': fputs("\\\"", out); break;
      case '\\': fputs("\\\\", out); break;
      case '\n': fputs("\\n", out); break;
      case '\r': fputs("\\r", out); break;
      case '\t': fputs("\\t", out); break;
      default: fputc(s[i], out);
    }
  fputc('"', out);
}

// The string keys of the container at idx, sorted.
std::vector<std::string> sorted_keys(HSRAVODIZVM v, SQInteger idx)
{
  std::vector<std::string> keys;
  // The pushes below would shift an index counted from the top, so it is made absolute: with 5
  // values on the stack, -1 becomes 5.
  idx = idx < 0 ? sq_gettop(v) + idx + 1 : idx;
  // The null is the iterator's start. Each sq_next puts a key and a value above it, which the loop
  // pops so that the iterator is on top again.
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, idx)))
  {
    const char *key = nullptr;
    SQInteger size = 0;
    // Keys of other types are left out, since an entry's name is a quoted string.
    if (sq_gettype(v, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstringandsize(v, -2, &key, &size)))
      keys.emplace_back(key, size_t(size));
    sq_pop(v, 2);
  }
  sq_pop(v, 1);
  // Makes the file independent of hash order, so equal bindings give equal text.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// " TYPE [VALUE]" of the value on top; containers only at the top level.
ValueType write_value(HSRAVODIZVM v, FILE *out, bool top)
{
  ValueType type = VT_OTHER;
  switch (sq_gettype(v, -1))
  {
    case OT_NULL: type = VT_NULL; break;
    case OT_INTEGER: type = VT_INTEGER; break;
    case OT_BOOL: type = VT_BOOL; break;
    case OT_FLOAT: type = VT_FLOAT; break;
    case OT_STRING: type = VT_STRING; break;
    case OT_NATIVECLOSURE: type = VT_NATIVE; break;
    case OT_CLOSURE: type = VT_FUNCTION; break;
    // Below the top level a table or class becomes "other", which stops the output at one level of
    // slots and matches what parse_file accepts.
    case OT_TABLE: type = top ? VT_TABLE : VT_OTHER; break;
    case OT_CLASS: type = top ? VT_CLASS : VT_OTHER; break;
    default: break;
  }
  fprintf(out, " %s", TYPE_NAMES[type]);
  SQInteger i = 0, freeVars = 0;
  SQFloat f = 0;
  SQBool b = SQFalse;
  const char *s = nullptr;
  switch (type)
  {
    case VT_INTEGER: sq_getinteger(v, -1, &i); fprintf(out, " %" PRId64, int64_t(i)); break;
    case VT_BOOL: sq_getbool(v, -1, &b); fputs(b ? " true" : " false", out); break;
    // 17 significant digits are enough for a double to read back as the same value; 0.1 is written
    // as 0.10000000000000001.
    case VT_FLOAT: sq_getfloat(v, -1, &f); fprintf(out, " %.17g", double(f)); break;
    case VT_STRING:
      sq_getstringandsize(v, -1, &s, &i);
      fputc(' ', out);
      write_quoted(out, s, size_t(i));
      break;
    case VT_NATIVE:
      // The count of checked arguments goes out as the value; the count of free variables is not
      // written.
      sq_getclosureinfo(v, -1, &i, &freeVars);
      fprintf(out, " %" PRId64, int64_t(i));
      break;
    default: break;
  }
  fputc('\n', out);
  return type;
}

void write_slots(HSRAVODIZVM v, FILE *out)
{
  for (const std::string &key : sorted_keys(v, -1))
  {
    sq_pushstring(v, key.c_str(), SQInteger(key.size()));
    if (SQ_FAILED(sq_get(v, -2)))
      continue;
    fputs("slot ", out);
    write_quoted(out, key.c_str(), key.size());
    write_value(v, out, false);
    // Brings the container back to the top, where the next key's lookup at -2 expects it.
    sq_pop(v, 1);
  }
}

// One head line (and the slots of a container) for each key of the table on top.
void write_entries(HSRAVODIZVM v, FILE *out, const char *kind)
{
  for (const std::string &key : sorted_keys(v, -1))
  {
    sq_pushstring(v, key.c_str(), SQInteger(key.size()));
    if (SQ_FAILED(sq_rawget(v, -2)))
      continue;
    fprintf(out, "%s ", kind);
    write_quoted(out, key.c_str(), key.size());
    // write_value leaves the value on the stack, so write_slots can walk the same container before
    // the pop.
    const ValueType type = write_value(v, out, true);
    if (type == VT_TABLE || type == VT_CLASS)
      write_slots(v, out);
    sq_pop(v, 1);
  }
}

// Splits a line into tokens; a quoted token is unescaped and marked. False on an unterminated quote or an
// unknown escape.
struct Token
{
  std::string text;
  bool quoted;
};
// For example, slot "a b" integer 3 gives four tokens: slot, a b (quoted), integer and 3.
bool split_line(const std::string &line, std::vector<Token> &tokens)
{
  size_t i = 0;
  while (i < line.size())
  {
    // A carriage return counts as a blank, so lines ending in CR LF read the same.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')
    {
      ++i;
      continue;
    }
    // The mark is kept because the text alone cannot tell the string "3" from the number 3.
    Token t{"", line[i] == '"'};
    if (!t.quoted)
    {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        t.text += line[i++];
      tokens.push_back(t);
      continue;
    }
    // Starts after the opening quote and stops on the closing one, which the increment after the
    // loop steps over.
    for (++i;; ++i)
    {
      if (i >= line.size())
        return false;
      if (line[i] == '"')
        break;
      if (line[i] != '\\')
      {
        t.text += line[i];
        continue;
      }
      if (++i >= line.size())
        return false;
      // The two strings pair up by position: n is at index 2 of the first, and index 2 of the
      // second is a newline.
      const char *from = "\"\\nrt", *to = "\"\\\n\r\t";
      const char *e = strchr(from, line[i]);
      // strchr also finds the terminating zero, so a zero byte after a backslash needs the second
      // test to be refused.
      if (!e || !*e)
        return false;
      t.text += to[e - from];
    }
    ++i;
    tokens.push_back(t);
  }
  return true;
}

bool parse_number(const std::string &s, SQInteger &out)
{
  char *end = nullptr;
  errno = 0;
  const long long n = strtoll(s.c_str(), &end, 10);
  out = SQInteger(n);
  // The end test refuses trailing characters as in "12x", and errno refuses a number out of range
  // for long long. The output is written even on failure, so a caller must look at the result
  // first.
  return !s.empty() && *end == 0 && errno == 0;
}

// TYPE [VALUE] from tokens[at]; false with the reason.
bool parse_value(const std::vector<Token> &tokens, size_t at, Value &v, const char *&why)
{
  // The reason is set ahead of each test, so whichever return is taken leaves the right one
  // behind.
  why = "a type is missing";
  if (at >= tokens.size() || tokens[at].quoted)
    return false;
  const char *const *name = std::find(TYPE_NAMES, TYPE_NAMES + VT_COUNT, tokens[at].text);
  why = "unknown type";
  if (name == TYPE_NAMES + VT_COUNT)
    return false;
  v.type = ValueType(name - TYPE_NAMES);
  const bool valued = v.type <= VT_NATIVE && v.type != VT_NULL;
  why = valued ? "a value is missing or extra" : "a value after a type that takes none";
  // The value has to be the last token: with at = 2, const "A" integer 5 needs exactly 4 tokens
  // and const "T" table exactly 3.
  if (tokens.size() != at + (valued ? 2 : 1))
    return false;
  if (!valued)
    return true;
  const Token &t = tokens[at + 1];
  why = "a bad value";
  // Quotes go with strings alone, so both string 5 and integer "5" are refused.
  if ((v.type == VT_STRING) != t.quoted)
    return false;
  switch (v.type)
  {
    case VT_INTEGER:
    case VT_NATIVE: return parse_number(t.text, v.integer);
    case VT_BOOL:
      v.boolean = t.text == "true";
      return v.boolean || t.text == "false";
    case VT_FLOAT:
    {
      char *end = nullptr;
      v.real = SQFloat(strtod(t.text.c_str(), &end));
      // strtod also reads the inf and nan forms that the writer's format can print.
      return !t.text.empty() && *end == 0;
    }
    default: v.text = t.text; return true;
  }
}

struct Entry
{
  std::string kind; // "const", "global" or "module"
  std::string name;
  Value value;
  std::vector<std::pair<std::string, Value>> slots;
};

// On failure lineNo is the line, counted from 1, that was refused, and why its reason; entries may
// then hold the lines before it.
bool parse_file(const std::string &text, std::vector<Entry> &entries, size_t &lineNo, const char *&why)
{
  size_t start = 0;
  lineNo = 0;
  while (start < text.size())
  {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    // For a last line without a newline this goes one past the text's size, which ends the loop.
    start = end + 1;
    ++lineNo;
    std::vector<Token> tokens;
    why = "an unterminated string or an unknown escape";
    if (!split_line(line, tokens))
      return false;
    if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#'))
      continue;
    const std::string &kind = tokens[0].text;
    why = "a name in quotes is missing";
    if (tokens[0].quoted || tokens.size() < 2 || !tokens[1].quoted)
      return false;
    Value value;
    // A global has no type in the file, so its value stays null and the checker learns just the
    // name.
    if (kind == "global")
    {
      why = "extra tokens";
      if (tokens.size() != 2)
        return false;
    }
    else if (kind == "const" || kind == "module" || kind == "slot")
    {
      if (!parse_value(tokens, 2, value, why))
        return false;
    }
    else
    {
      why = "unknown entry";
      return false;
    }
    if (kind != "slot")
    {
      entries.push_back({kind, tokens[1].text, value, {}});
      continue;
    }
    why = "a slot without a table or class before it";
    // A slot belongs to the latest entry that is not a slot, so a global line in between ends a
    // table's slots. Slots that are containers themselves are refused, as there is no way to write
    // their contents.
    if (entries.empty() || (entries.back().value.type != VT_TABLE && entries.back().value.type != VT_CLASS) ||
        value.type == VT_TABLE || value.type == VT_CLASS)
      return false;
    entries.back().slots.emplace_back(tokens[1].text, value);
  }
  return true;
}

// Returning 0 tells the VM that the function has no return value.
SQInteger stand_in_function(HSRAVODIZVM) { return 0; }

void push_value(HSRAVODIZVM v, const std::string &name, const Value &value)
{
  switch (value.type)
  {
    case VT_INTEGER: sq_pushinteger(v, value.integer); break;
    case VT_BOOL: sq_pushbool(v, value.boolean ? SQTrue : SQFalse); break;
    case VT_FLOAT: sq_pushfloat(v, value.real); break;
    case VT_STRING: sq_pushstring(v, value.text.c_str(), SQInteger(value.text.size())); break;
    case VT_NATIVE:
    case VT_FUNCTION:
      sq_newclosure(v, &stand_in_function, 0);
      // A count of 0 turns the argument check off, which is what a script function gets, since the
      // file holds no count for it.
      sq_setparamscheck(v, value.type == VT_NATIVE ? value.integer : 0, nullptr);
      sq_setnativeclosurename(v, -1, name.c_str());
      break;
    case VT_TABLE: sq_newtable(v); break;
    case VT_CLASS: sq_newclass(v, SQFalse); break;
    case VT_OTHER:
      sq_newtable(v);
      sq_pushstring(v, "__dynamic_content__", -1);
      sq_pushbool(v, SQTrue);
      // The key and value lie on top of the table, which puts the table at -3; the call pops both
      // and leaves the table.
      sq_newslot(v, -3, SQFalse);
      break;
    default: sq_pushnull(v);
  }
}

// The entry's stand-in into the table on top, under its name.
void set_entry(HSRAVODIZVM v, const Entry &e)
{
  // The name stays under the value while the slots are filled in, and the last sq_newslot takes
  // both into the outer table. The stack ends as it began.
  sq_pushstring(v, e.name.c_str(), SQInteger(e.name.size()));
  push_value(v, e.name, e.value);
  for (const auto &slot : e.slots)
  {
    sq_pushstring(v, slot.first.c_str(), SQInteger(slot.first.size()));
    push_value(v, slot.first, slot.second);
    sq_newslot(v, -3, SQFalse);
  }
  sq_newslot(v, -3, SQFalse);
}
} // namespace

bool nivlo_bindings_write(HSRAVODIZVM vm, const std::vector<NivloHostModule> &modules, FILE *out)
{
  const SQInteger top = sq_gettop(vm);
  fputs("# Script bindings of a host VM, read by nivlocheck --bindings.\n", out);
  sq_pushconsttable(vm);
  write_entries(vm, out, "const");
  sq_pop(vm, 1);
  sq_pushroottable(vm);
  // Values of root entries are not written, only their names.
  for (const std::string &key : sorted_keys(vm, -1))
  {
    fputs("global ", out);
    write_quoted(out, key.c_str(), key.size());
    fputc('\n', out);
  }
  sq_pop(vm, 1);
  // The modules as one table, so that they are written as the constants are.
  sq_newtable(vm);
  for (const NivloHostModule &m : modules)
  {
    sq_pushstring(vm, m.name.c_str(), SQInteger(m.name.size()));
    sq_pushobj(vm, m.exports);
    sq_newslot(vm, -3, SQFalse);
  }
  write_entries(vm, out, "module");
  // Drops the table of modules and anything else left above the caller's stack.
  sq_settop(vm, top);
  // Buffered output may fail only when flushed, so the flush comes before the error flag is read;
  // the flag also holds failures of earlier writes.
  return fflush(out) == 0 && !ferror(out);
}

bool nivlo_bindings_read(HSRAVODIZVM vm, const char *path, std::string &error)
{
  std::string text;
  if (!nivlo_tool_read_file(path, text))
  {
    error = std::string(path) + ": cannot be read";
    return false;
  }
  std::vector<Entry> entries;
  size_t line = 0;
  const char *why = "";
  // The whole file is parsed before the VM is touched, so a bad line leaves its stack and
  // constants unchanged.
  if (!parse_file(text, entries, line, why))
  {
    error = std::string(path) + ":" + std::to_string(line) + ": " + why;
    return false;
  }
  // The VM's own constants stay as they are.
  sq_pushconsttable(vm);
  // If the file names a constant twice, the first one stays, because the second lookup finds it.
  for (const Entry &e : entries)
    if (e.kind == "const")
    {
      sq_pushstring(vm, e.name.c_str(), SQInteger(e.name.size()));
      if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
        sq_pop(vm, 1);
      else
        set_entry(vm, e);
    }
  sq_pop(vm, 1);
  // The order fixes what the caller finds on the stack: the modules' table on top and the root
  // names just under it. Both are pushed even when the file has no such entries.
  for (const char *kind : {"global", "module"})
  {
    sq_newtable(vm);
    for (const Entry &e : entries)
      if (e.kind == kind)
        set_entry(vm, e);
  }
  return true;
}
