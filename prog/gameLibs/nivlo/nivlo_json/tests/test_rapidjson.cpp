// Script values to RapidJSON values and back, blobs in their RapidJSON form,
// and JSON text parsed into script values.
#include "bridge_fixture.h"
#include <nivlo/nivlo_json/rapidjson.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace
{
// Drives the converters through small helpers that turn each result into text, so most
// expectations are plain strings. toJson and fromJson cover one direction each, while parsed goes
// from JSON text straight to a value on the VM stack. All three compare the stack height around
// the call, so a converter that leaves something behind fails the test even when its value is
// right. Refused input is mostly checked twice: by the null, cut or unchanged value that results
// and by the number of error lines logged.
std::string text_of(const rapidjson::Value &v)
{
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

rapidjson::Document doc_of(const char *text)
{
  rapidjson::Document d;
  d.Parse(text);
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}
} // namespace

class RapidjsonBridge : public BridgeFixture
{
protected:
  std::string toJson(const char *src)
  {
    const SQInteger top = sq_gettop(v);
    // The converted document is a temporary that lives until text_of has returned, so passing it
    // by reference is valid.
    const std::string r = text_of(nivlo_to_rapidjson(Sqbind::Object(evalSource(src), v)));
    EXPECT_EQ(sq_gettop(v), top);
    return r;
  }
  std::string fromJson(const rapidjson::Value &j)
  {
    const SQInteger top = sq_gettop(v);
    Sqbind::Object o = rapidjson_to_nivlo(v, j);
    EXPECT_EQ(sq_gettop(v), top);
    return render(SQObjectPtr(o.GetObject()));
  }
  // The parsed value rendered, or the error text.
  std::string parsed(std::string_view text)
  {
    const SQInteger top = sq_gettop(v);
    // An empty optional means success, with the value on top of the stack; otherwise it holds the
    // message.
    const std::optional<std::string> err = rapidjson_parse(v, text);
    std::string r;
    if (err)
      r = *err;
    else
    {
      EXPECT_EQ(sq_gettop(v), top + 1) << text;
      HSQOBJECT o{};
      sq_getstackobj(v, -1, &o);
      r = render(SQObjectPtr(o));
    }
    // Drops the parsed value after a success and anything left over after a failure.
    sq_settop(v, top);
    return r;
  }
};

TEST_F(RapidjsonBridge, ScriptValuesToJson)
{
  // The smallest integer is written as a subtraction because the digits 9223372036854775808 alone
  // do not fit a signed 64-bit integer. Functions turn into a text naming their kind and are not
  // refused.
  const Case cases[] = {
    {"return {}", "{}"},
    {"return []", "[]"},
    {"return [null, true, 5, -9223372036854775807 - 1, 0.5, \"a\\x00b\"]",
      "[null,true,5,-9223372036854775808,0.5,\"a\\u0000b\"]"},
    {"return {a = [1, {b = 2}], f = @() 1, n = print}",
      "{\"a\":[1,{\"b\":2}],\"f\":\"<closure>\",\"n\":\"<nativeclosure>\"}"},
    // Non-string keys are skipped silently.
    {"let t = {b = 2}\nt[1] <- \"a\"\nt[true] <- 3\nreturn t", "{\"b\":2}"},
  };
  // Compared as parsed documents: members come in the VM's iteration order.
  for (const Case &c : cases)
  {
    const std::string got = toJson(c.in);
    EXPECT_TRUE(doc_of(got.c_str()) == doc_of(c.out)) << c.in << " gave " << got;
  }
  // An instance becomes an object holding its fields and the methods of its class.
  const std::string inst = toJson("class C { x = 1; function m() {} }\nreturn C()");
  EXPECT_TRUE(doc_of(inst.c_str()) == doc_of("{\"m\":\"<closure>\",\"x\":1}")) << inst;
  EXPECT_EQ(errorLines(""), 0);
}

TEST_F(RapidjsonBridge, JsonToScriptValues)
{
  // A repeated member keeps its last value. 18446744073709551615 is 2^64 - 1, whose bits read as a
  // signed integer give -1. 4294967296 and -2147483649 lie just outside 32 bits and would show a
  // truncation. 1e300 is beyond the range of the script float and becomes infinity.
  const Case cases[] = {
    {"{}", "{}"},
    {"[1, [2], {\"a\": null, \"b\": false}, \"x\"]", "[1, [2], {\"a\": null, \"b\": false}, \"x\"]"},
    {"{\"a\": 1, \"a\": 2}", "{\"a\": 2}"},
    {"18446744073709551615", "-1"},
    {"4294967296", "4294967296"},
    {"-2147483649", "-2147483649"},
    {"1.0", "1f"},
    {"1e300", "inff"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fromJson(doc_of(c.in)), c.out) << c.in;
  // Member names and strings keep their NULs.
  rapidjson::Document d(rapidjson::kObjectType);
  // The length 3 counts the NUL in the middle, and passing the allocator makes the document own
  // copies of both strings.
  d.AddMember(rapidjson::Value("k\0y", 3, d.GetAllocator()), rapidjson::Value("a\0b", 3, d.GetAllocator()),
    d.GetAllocator());
  EXPECT_EQ(fromJson(d), "{\"k\\x00y\": \"a\\x00b\"}");
}

TEST_F(RapidjsonBridge, DeepAndSelfContainingValuesBecomeNull)
{
  // Only the inner reference to t is replaced by null; the rest of the table survives.
  EXPECT_TRUE(doc_of(toJson("let t = {a = 1}\nt.self <- t\nreturn [t]").c_str()) == doc_of("[{\"a\":1,\"self\":null}]"));
  EXPECT_EQ(errorLines("nivlo_to_rapidjson: a container that contains itself"), 1);
  // The 1 sits under 300 arrays, below the limit of 200, so no digit may appear in the output.
  const std::string j = toJson("local x = 1\nfor (local i = 0; i < 300; i++) x = [x]\nreturn x");
  EXPECT_EQ(j.find("1"), std::string::npos) << "the innermost levels are cut";
  EXPECT_EQ(errorLines("nivlo_to_rapidjson: nesting deeper than 200 levels"), 1);
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  rapidjson::Document d;
  // The iterative parser keeps its state on the heap, so the 300 levels do not recurse on the C++
  // stack.
  d.Parse<rapidjson::kParseIterativeFlag>(deep.c_str());
  // The outer 200 arrays are kept and the one inside them becomes null, which makes 200 brackets
  // on each side.
  EXPECT_EQ(fromJson(d), std::string(200, '[') + "null" + std::string(200, ']'));
  EXPECT_EQ(errorLines("rapidjson_to_nivlo: nesting deeper than 200 levels"), 1);
}

TEST_F(RapidjsonBridge, Blobs)
{
  // The explicit size 5 is needed because the literal contains NULs.
  const rapidjson::Document d = nivlo_to_rapidjson(blob_of(v, "A\0\0BC", 5));
  EXPECT_EQ(text_of(d), "{\"!blob!\":5,\"data\":\"A\\u0000\\u0000BC\"}");
  EXPECT_EQ(bytes_of(v, rapidjson_to_nivlo(v, d)), std::string("A\0\0BC", 5));
  EXPECT_EQ(bytes_of(v, rapidjson_to_nivlo(v, doc_of("{\"!blob!\": 0, \"data\": \"\"}"))), "");

  // A longer "data" is cut at the size with an error line, and no check of the engine fails.
  EXPECT_EQ(bytes_of(v, rapidjson_to_nivlo(v, doc_of("{\"!blob!\": 2, \"data\": \"xyz\"}"))), "xy");
  EXPECT_EQ(errorLines("rapidjson_to_nivlo: blob data past the blob's end (o + l <= size fails), cut at the end"), 1);

  // In order: a size too large, a negative one, a float, a string, 2^26 + 1, no "data" at all, and
  // "data" that is an array. Each must give null and one error line.
  const char *malformed[] = {
    "{\"!blob!\": 4294967295, \"data\": \"\"}",
    "{\"!blob!\": -1, \"data\": \"\"}",
    "{\"!blob!\": 1.0, \"data\": \"a\"}",
    "{\"!blob!\": \"3\", \"data\": \"abc\"}",
    "{\"!blob!\": 67108865, \"data\": \"\"}",
    "{\"!blob!\": 3}",
    "{\"!blob!\": 3, \"data\": [0, \"abc\"]}",
  };
  for (const char *m : malformed)
    EXPECT_EQ(fromJson(doc_of(m)), "null") << m;
  EXPECT_EQ(errorLines("rapidjson_to_nivlo: malformed blob form"), int(std::size(malformed)));
}

TEST_F(RapidjsonBridge, SetBlob)
{
  rapidjson::Document d(rapidjson::kObjectType);
  {
    std::string key = "b"; // copied: the document outlives it
    rapidjson_set_blob(d, key.c_str(), "x\0y", 3);
    rapidjson_set_blob(d, key.c_str(), "", 0);
  }
  // Setting the same key again appends a second member and does not replace the first.
  EXPECT_EQ(text_of(d), "{\"b\":{\"!blob!\":3,\"data\":\"x\\u0000y\"},\"b\":{\"!blob!\":0,\"data\":\"\"}}");
  // In the rendered table the name follows the brace and the quote, hence offset 2.
  EXPECT_EQ(render(SQObjectPtr(rapidjson_to_nivlo(v, d).GetObject())).find("b"), 2u);

  rapidjson::Document arr(rapidjson::kArrayType);
  // Three refusals, each with one error line and no change to the target: a target that is no
  // object, null data with a size of 4, and a negative size.
  rapidjson_set_blob(arr, "b", "x", 1);
  rapidjson_set_blob(d, "c", nullptr, 4);
  rapidjson_set_blob(d, "c", "x", -1);
  EXPECT_EQ(text_of(arr), "[]");
  EXPECT_EQ(d.MemberCount(), 2u);
  EXPECT_EQ(errorLines("rapidjson_set_blob: "), 3);
}

TEST_F(RapidjsonBridge, Parse)
{
  // The number in parentheses is the byte offset of the error: in "[1,]" the closing bracket is at
  // 3. Integers up to 2^63 - 1 stay integers and 2^63 becomes a float.
  const Case cases[] = {
    {"4294967295", "4294967295"},
    {"4294967297", "4294967297"},
    {"9223372036854775807", "9223372036854775807"},
    {"9223372036854775808", "9.22337e+18f"},
    {"-2147483649", "-2147483649"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"1.0", "1f"},
    {"1e400", "JSON parse error: Number too big to be stored in double. (0)"},
    {" {\"a\":1,\"a\":2} ", "{\"a\": 2}"},
    {"[1, [true, null], {\"k\": \"v\"}]", "[1, [true, null], {\"k\": \"v\"}]"},
    {"\"a\\u0000b\"", "\"a\\x00b\""},
    {"", "JSON parse error: The document is empty. (0)"},
    {"   ", "JSON parse error: The document is empty. (3)"},
    {"1 2", "JSON parse error: The document root must not be followed by other values. (2)"},
    {"[1,]", "JSON parse error: Invalid value. (3)"},
    {"{\"a\" 1}", "JSON parse error: Missing a colon after a name of object member. (5)"},
    {"[1, // c\n2]", "JSON parse error: Invalid value. (4)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parsed(c.in), c.out) << c.in;
  // The view ends where its size says; text after a NUL is not read.
  EXPECT_EQ(parsed(std::string_view("[7] x", 3)), "[7]");
  // The size 5 includes the NUL and the x after it, yet parsing ends at the NUL.
  EXPECT_EQ(parsed(std::string_view("[7]\0x", 5)), "[7]");
  // 129 nested arrays still pass and 130 do not, so these two lines pin the limit from both sides.
  EXPECT_EQ(parsed(std::string(129, '[') + std::string(129, ']')).substr(0, 3), "[[[");
  EXPECT_EQ(parsed(std::string(130, '[') + std::string(130, ']')), "JSON parse error: nested levels limit reached 128");
}
