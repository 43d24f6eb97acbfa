// JSON text parsed straight into script values: RapidJSON's reader drives a
// handler that builds tables and arrays on the VM stack.
#include <nivlo/nivlo_json/rapidjson.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <stdio.h>

namespace
{
// Turns JSON text into a script value by letting RapidJSON's reader call a handler as it meets
// values, keys and brackets. The callbacks push onto the VM stack, and a finished value goes to
// attach, which moves it into the container beneath it. The kind of that container is in current;
// open saves it and close restores it around a nested one. The root has no container and stays on
// the stack as the result.
enum ContainerKind : uint32_t
{
  KIND_NONE,
  KIND_ARRAY,
  KIND_TABLE,
};

// The handler of one parse. The kind stack holds the kinds of the enclosing
// containers, innermost last; the outermost container takes no entry.
struct ParserContext : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ParserContext>
{
  static constexpr uint32_t MAX_KINDS = 128;

  bool limitReached = false;
  uint32_t kinds[MAX_KINDS];
  uint32_t kindCount = 0;
  uint32_t current = KIND_NONE;
  HSRAVODIZVM vm;

  explicit ParserContext(HSRAVODIZVM v) : vm(v) {}

  bool attach()
  {
    // The container lies under the new value at -2, or under key and value at -3, and the call
    // pops what it stores. A repeated key keeps its last value.
    if (current == KIND_ARRAY)
      sq_arrayappend(vm, -2);
    else if (current == KIND_TABLE)
      sq_rawset(vm, -3);
    return true;
  }
  bool open(uint32_t kind)
  {
    if (current != KIND_NONE)
    {
      // As the outermost container takes no entry, 129 levels fit and the 130th is refused;
      // returning false makes the reader stop.
      if (kindCount == MAX_KINDS)
      {
        limitReached = true;
        return false;
      }
      kinds[kindCount++] = current;
    }
    current = kind;
    return true;
  }
  void close() { current = kindCount ? kinds[--kindCount] : KIND_NONE; }

  bool Null()
  {
    sq_pushnull(vm);
    return attach();
  }
  bool Bool(bool b)
  {
    sq_pushbool(vm, b ? SQTrue : SQFalse);
    return attach();
  }
  bool Int(int i)
  {
    sq_pushinteger(vm, SQInteger(i));
    return attach();
  }
  bool Uint(unsigned u)
  {
    sq_pushinteger(vm, SQInteger(u));
    return attach();
  }
  bool Int64(int64_t i)
  {
    sq_pushinteger(vm, SQInteger(i));
    return attach();
  }
  // Whole numbers that fit the script integer stay integers.
  bool Uint64(uint64_t u)
  {
    if (u <= uint64_t(INT64_MAX))
      sq_pushinteger(vm, SQInteger(u));
    else
      sq_pushfloat(vm, SQFloat(u));
    return attach();
  }
  bool Double(double d)
  {
    sq_pushfloat(vm, SQFloat(d));
    return attach();
  }
  bool String(const char *s, rapidjson::SizeType len, bool)
  {
    sq_pushstring(vm, s, SQInteger(len));
    return attach();
  }
  bool Key(const char *s, rapidjson::SizeType len, bool)
  {
    // The key waits on the stack until attach stores it with the value that follows.
    sq_pushstring(vm, s, SQInteger(len));
    return true;
  }
  bool StartObject()
  {
    sq_newtable(vm);
    return open(KIND_TABLE);
  }
  bool EndObject(rapidjson::SizeType)
  {
    // The parent's kind must be back before attach, or the table would be stored as if it were its
    // own parent.
    close();
    return attach();
  }
  bool StartArray()
  {
    sq_newarray(vm, 0);
    return open(KIND_ARRAY);
  }
  bool EndArray(rapidjson::SizeType len)
  {
    close();
    sq_arrayresize(vm, -1, SQInteger(len));
    return attach();
  }
};

std::string parse_error(rapidjson::ParseErrorCode code, size_t offset)
{
  char buf[160];
  snprintf(buf, sizeof(buf), "JSON parse error: %s (%u)", rapidjson::GetParseError_En(code), unsigned(offset));
  return buf;
}
} // namespace

std::optional<std::string> rapidjson_parse(HSRAVODIZVM vm, std::string_view text)
{
  const std::string copy(text); // the reader stops at the terminating NUL
  ParserContext ctx(vm);
  rapidjson::Reader reader;
  rapidjson::StringStream in(copy.c_str());
  const rapidjson::ParseResult r = reader.Parse(in, ctx);
  if (!r.IsError())
    return std::nullopt;
  // A refusal by the handler reaches the reader's result only as a general termination error, so
  // the flag picks the message that names the limit.
  if (ctx.limitReached)
  {
    char buf[96];
    snprintf(buf, sizeof(buf), "JSON parse error: nested levels limit reached %lu", (unsigned long)ctx.kindCount);
    return std::string(buf);
  }
  return parse_error(r.Code(), r.Offset());
}
