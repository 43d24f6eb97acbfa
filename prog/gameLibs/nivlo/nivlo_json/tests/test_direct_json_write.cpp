// Script values written as JSON text, compact and pretty, and through zstd.
#include "json_fixture.h"
#include <nivlo/nivlo_json/direct_json.h>
#include <zstd.h>
#include <vector>

namespace
{
// Checks the writer by evaluating small script sources and comparing the JSON text made from them.
// The fixture's write returns the compact or the pretty text, and zstdChunks gathers the pieces of
// a compressed frame through the callback collect. Damaged or endless input is covered as well:
// the tests for cycles and depth look at both the text and the captured error lines, which add up
// over a whole test.
struct WriteCase
{
  const char *src;
  const char *compact;
  const char *pretty;
};

void collect(const void *data, size_t size, void *user)
{
  // The user pointer is the vector given to the conversion; the bytes are copied, so a chunk does
  // not depend on the writer's buffer after the call.
  auto *chunks = static_cast<std::vector<std::string> *>(user);
  chunks->emplace_back(static_cast<const char *>(data), size);
}
} // namespace

class DirectJsonWrite : public NivloJsonFixture
{
protected:
  std::string write(const char *src, bool pretty)
  {
    const SQInteger top = sq_gettop(v);
    const std::string text = nivlo_to_jsonstr(Sqbind::Object(evalSource(src), v), pretty);
    // The conversion works on the VM's stack but has to leave its height as it was.
    EXPECT_EQ(sq_gettop(v), top) << src;
    return text;
  }
  std::vector<std::string> zstdChunks(const char *src)
  {
    std::vector<std::string> chunks;
    // The writer takes a stack index, so the value is pushed first and popped by the caller
    // afterwards.
    sq_pushobj(v, evalSource(src));
    directly_convert_nivlo_val_to_zstd_json(v, -1, collect, &chunks);
    sq_poptop(v);
    return chunks;
  }
};

TEST_F(DirectJsonWrite, ValuesCompactAndPretty)
{
  // Keys come out in byte order, with capitals before small letters and UTF-8 lead bytes last, so
  // the text does not depend on the table's own order. In pretty mode a filled object is broken
  // into lines, and so is an array that holds a filled container; [[], {}] stays on one line. Six
  // numbers break the line too, though at 6 each they count only 36. Floats get up to nine
  // significant digits, so 0.1 shows as 0.100000001.
  const WriteCase cases[] = {
    {"return null", "null", "null"},
    {"return [true, false]", "[true,false]", "[true, false]"},
    {"return {}", "{}", "{}"},
    {"return []", "[]", "[]"},
    {"return [-9223372036854775807 - 1, 9223372036854775807, 0]", "[-9223372036854775808,9223372036854775807,0]",
      "[-9223372036854775808, 9223372036854775807, 0]"},
    {"return [1.0, 100.0, 0.1, 1e9, 1e20, -2.5]", "[1.0,100.0,0.100000001,1e+09,1.00000002e+20,-2.5]",
      "[\n  1.0,\n  100.0,\n  0.100000001,\n  1e+09,\n  1.00000002e+20,\n  -2.5\n]"},
    // NaN and the infinities are no JSON: null, which every reader takes.
    {"let inf = 1e30 * 1e30\nreturn [inf, -inf, inf - inf]", "[null,null,null]", "[null, null, null]"},
    {"return {b = \"x\", a = [1, 2, 3]}", "{\"a\":[1,2,3],\"b\":\"x\"}",
      "{\n  \"a\": [1, 2, 3],\n  \"b\": \"x\"\n}"},
    {"return {z = 1, [\"\\xC3\\xA9\"] = 2, A = 3, a = {b = {}}}", "{\"A\":3,\"a\":{\"b\":{}},\"z\":1,\"\xC3\xA9\":2}",
      "{\n  \"A\": 3,\n  \"a\": {\n    \"b\": {}\n  },\n  \"z\": 1,\n  \"\xC3\xA9\": 2\n}"},
    // A key that is no string is its string conversion, followed by ": " in both modes.
    {"return {[1] = \"a\"}", "{\"1\": \"a\"}", "{\n  \"1\": \"a\"\n}"},
    {"class K { function _tostring() { return \"k\" } }\nlet t = {}\nt[K()] <- 1\nreturn t", "{\"k\": 1}",
      "{\n  \"k\": 1\n}"},
    {"return [1, 2, 3, 4, 5, 6]", "[1,2,3,4,5,6]", "[\n  1,\n  2,\n  3,\n  4,\n  5,\n  6\n]"},
    {"return [[1], []]", "[[1],[]]", "[\n  [1],\n  []\n]"},
    {"return [[], {}]", "[[],{}]", "[[], {}]"},
    // 51 bytes of strings break the line, 50 do not.
    {"return [\"aaaaaaaaaaaaaaaaaaaaaaaaa\", \"bbbbbbbbbbbbbbbbbbbbbbbbbb\"]",
      "[\"aaaaaaaaaaaaaaaaaaaaaaaaa\",\"bbbbbbbbbbbbbbbbbbbbbbbbbb\"]",
      "[\n  \"aaaaaaaaaaaaaaaaaaaaaaaaa\",\n  \"bbbbbbbbbbbbbbbbbbbbbbbbbb\"\n]"},
    {"return [\"aaaaaaaaaaaaaaaaaaaaaaaaa\", \"bbbbbbbbbbbbbbbbbbbbbbbbb\"]",
      "[\"aaaaaaaaaaaaaaaaaaaaaaaaa\",\"bbbbbbbbbbbbbbbbbbbbbbbbb\"]",
      "[\"aaaaaaaaaaaaaaaaaaaaaaaaa\", \"bbbbbbbbbbbbbbbbbbbbbbbbb\"]"},
    // Every other element counts 6.
    {"return [\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", 1]",
      "[\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",1]",
      "[\n  \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n  1\n]"},
    {"return \"q\\\"b\\\\s/\\b\\t\\n\\v\\f\\r\\x01\\x1f\\x7f\\xff\"",
      "\"q\\\"b\\\\s/\\b\\t\\n\\u000B\\f\\r\\u0001\\u001F\x7f\xff\"",
      "\"q\\\"b\\\\s/\\b\\t\\n\\u000B\\f\\r\\u0001\\u001F\x7f\xff\""},
    {"return \"a\\x00b\"", "\"a\\u0000b\"", "\"a\\u0000b\""},
    {"class A {}\nreturn [A, A(), @() 1, print, {f = @() 1}]",
      "[\"<class>\",\"<instance>\",\"<closure>\",\"<native closure>\",{\"f\":\"<closure>\"}]",
      "[\n  \"<class>\",\n  \"<instance>\",\n  \"<closure>\",\n  \"<native closure>\",\n  {\n    \"f\": "
      "\"<closure>\"\n  }\n]"},
    // A weak reference in a table is its target; in an array it stays one.
    {"let t = [1]\nreturn {k = t, w = t.weakref(), l = [t.weakref()]}",
      "{\"k\":[1],\"l\":[\"<weakref>\"],\"w\":[1]}", "{\n  \"k\": [1],\n  \"l\": [\"<weakref>\"],\n  \"w\": [1]\n}"},
  };
  for (const WriteCase &c : cases)
  {
    EXPECT_EQ(write(c.src, false), c.compact) << c.src;
    EXPECT_EQ(write(c.src, true), c.pretty) << c.src;
  }
  EXPECT_EQ(errorLines(""), 0);
}

TEST_F(DirectJsonWrite, KeyWhoseConversionFails)
{
  // A throwing conversion does not end the writing: a fixed text stands in for the key and its
  // value still follows.
  EXPECT_EQ(write("class K { function _tostring() { throw \"no\" } }\nlet t = {}\nt[K()] <- 1\nreturn t", false),
    "{\"<type conversion error>\": 1}");
  takeErrors();
}

TEST_F(DirectJsonWrite, SelfContainingAndDeepValuesAreCutToNull)
{
  // The table meets itself twice, under "me" and inside the list, and each time null is written in
  // its place.
  EXPECT_EQ(write("let t = {a = 1}\nt.me <- t\nt.list <- [t, 2]\nreturn t", false),
    "{\"a\":1,\"list\":[null,2],\"me\":null}");
  EXPECT_EQ(errorLines("a container that contains itself"), 1) << "one line for the whole conversion";
  // A shared value that is no cycle is written each time.
  EXPECT_EQ(write("let s = [1]\nreturn [s, s]", false), "[[1],[1]]");

  const std::string open(200, '['), close(200, ']');
  // One array and 199 wraps give exactly 200 levels. The loop below starts at 0 and wraps once
  // more, so the innermost [1] is level 201 and becomes null.
  EXPECT_EQ(write("local a = [1]\nfor (local i = 1; i < 200; i++) a = [a]\nreturn a", false), open + "1" + close);
  EXPECT_EQ(errorLines("nesting deeper"), 0);
  EXPECT_EQ(write("local a = [1]\nfor (local i = 0; i < 200; i++) a = [a]\nreturn a", false), open + "null" + close);
  EXPECT_EQ(errorLines("nesting deeper than 200 levels"), 1);
}

TEST_F(DirectJsonWrite, NullHandleAndStackIndexes)
{
  EXPECT_EQ(nivlo_to_jsonstr(Sqbind::Object(), false), "null");
  sq_pushinteger(v, 5);
  sq_pushstring(v, "x", -1);
  EXPECT_EQ(directly_convert_nivlo_val_to_json_string(v, -2, false), "5");
  // The absolute index of the top still finds "x" only because the conversion before it left the
  // stack unchanged.
  EXPECT_EQ(directly_convert_nivlo_val_to_json_string(v, sq_gettop(v), true), "\"x\"");
  sq_pop(v, 2);
}

TEST_F(DirectJsonWrite, ZstdFrameDecompressesToTheCompactText)
{
  // Enough varied text for many output chunks.
  const char *many = "let r = []\nlocal x = 12345\nfor (local i = 0; i < 20000; i++) {\n"
                     "x = (x * 1103515245 + 12345) % 2147483648\n"
                     "r.append({id = x, name = $\"item{x % 977}\", tags = [x % 3, x % 7]}) }\nreturn r";
  const char *srcs[] = {"return {a = [1, 2.5, \"x\"], b = null}", "return 7", many};
  for (const char *src : srcs)
  {
    const std::vector<std::string> chunks = zstdChunks(src);
    std::string frame;
    for (const std::string &c : chunks)
    {
      EXPECT_GT(c.size(), 0u);
      EXPECT_LE(c.size(), 2048u);
      frame += c;
    }
    // The frame's own size equals that of all chunks together, so nothing is missing and nothing
    // follows its end.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size()) << "exactly one frame";
    EXPECT_EQ(sqmtest::run_command("zstd -d -q -c {}", frame), write(src, false)) << src;
  }
  // Makes sure the large source really passed through the output buffer many times.
  EXPECT_GT(zstdChunks(srcs[2]).size(), 10u);
}
