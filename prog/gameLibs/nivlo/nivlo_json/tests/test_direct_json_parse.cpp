// JSON text read into script values: values and exact messages as text, the
// same texts streamed from zstd frames through small windows, and the reader
// beside the writer.
#include "direct_json/direct_json_parse.h"
#include "json_fixture.h"
#include <nivlo/nivlo_json/direct_json.h>
#include <zstd.h>

namespace
{
// Checks the JSON text reader by rendering what it leaves on the VM stack, or its error, as one
// string and comparing that with an expected string. The fixture's parse reads plain text and
// streamed reads a zstd frame through a window of a chosen size; both end in outcome, which also
// checks the stack and restores it. The streaming tests mostly take the result of parse as the
// expected one, so that the two ways of reading are held to the same value. The frames come from
// zstd_frame or from the zstd command.
struct ParseCase
{
  std::string text;
  // The value rendered, or "error: " and the exact message.
  std::string expect;
};

std::string zstd_frame(const std::string &text, int level = 1)
{
  // The buffer gets the worst-case size first, then shrinks to the size that ZSTD_compress
  // returns, so the string holds the frame and nothing after it.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level));
  return out;
}

// The "error: " part is added by the fixture, the rest is the reader's own message; a case appends
// the line number, the column and the reason.
const std::string AT = "error: JSON parse error at line ";
} // namespace

class DirectJsonParse : public NivloJsonFixture
{
protected:
  // Turns one finished read into a comparable string. A failed read must have pushed a value too,
  // but only its message is returned.
  std::string outcome(bool ok, const std::string &err, SQInteger top, const std::string &what)
  {
    EXPECT_EQ(sq_gettop(v), top + 1) << "one value pushed: " << what;
    HSQOBJECT o{};
    sq_getstackobj(v, -1, &o);
    // Rendered before the stack is cut back, while the stack still keeps the value alive.
    const std::string r = ok ? render(SQObjectPtr(o)) : "error: " + err;
    sq_settop(v, top);
    return r;
  }
  std::string parse(const std::string &text)
  {
    const SQInteger top = sq_gettop(v);
    std::string err;
    const bool ok = parse_json_directly_to_nivlo(v, text.data(), text.data() + text.size(), err);
    return outcome(ok, err, top, text);
  }
  std::string streamed(const std::string &frame, size_t window)
  {
    const SQInteger top = sq_gettop(v);
    std::string err;
    const bool ok = parse_json_zstd_stream_with_window(v, frame.data(), frame.size(), err, window);
    // An unchanged top is accepted only together with a failure; a read that got as far as pushing
    // goes on to outcome, which demands exactly one value.
    if (!ok && sq_gettop(v) == top)
      return "error: " + err; // refused before reading
    return outcome(ok, err, top, "stream");
  }
};

TEST_F(DirectJsonParse, TextValuesAndMessages)
{
  const ParseCase cases[] = {
    {"", AT + "1, col 1: Unexpected end of JSON"},
    {"  \n ", AT + "2, col 1: Unexpected end of JSON"},
    {"// c\n/* d */", AT + "2, col 7: Unexpected end of JSON"},
    {"5", "5"},
    {"// lead\n[1, 2,] /* after */", "[1, 2]"},
    {"{\"a\": 1, \"b\": [], }", "{\"a\": 1, \"b\": []}"},
    {"{}", "{}"},
    {"[,]", AT + "1, col 2: Invalid number"},
    {"/* open", AT + "1, col 7: Unterminated comment"},
    {"/*/", AT + "1, col 3: Unterminated comment"},
    {"1 2", AT + "1, col 3: Garbage after end of JSON"},
    {"{} #", AT + "1, col 3: Garbage after end of JSON"},
    {"#", AT + "1, col 1: Empty token"},
    {"[1, /]", AT + "1, col 4: Empty token"},
    {"[007, -0, 1.5, .5, 1., 1e2, -2.5e-1]", "[7, 0, 1.5f, 0.5f, 1f, 100f, -0.25f]"},
    {"[9223372036854775807, -9223372036854775808]", "[9223372036854775807, -9223372036854775808]"},
    {"[9223372036854775808, 18446744073709551616, -9223372036854775809]", "[9.22337e+18f, 1.84467e+19f, -9.22337e+18f]"},
    {"1e99", "inff"},
    {"+1", AT + "1, col 2: Invalid number"},
    {"-", AT + "1, col 1: Invalid number"},
    {"- 1", AT + "1, col 1: Invalid number"},
    {"NaN", AT + "1, col 3: Invalid number"},
    {"Infinity", AT + "1, col 8: Invalid number"},
    {"True", AT + "1, col 4: Invalid number"},
    {"nul", AT + "1, col 3: Invalid number"},
    {"1e", AT + "1, col 2: Invalid number"},
    {"[true, false, null]", "[true, false, null]"},
    {"{\"a\": 1, \"a\": 2}", "{\"a\": 2}"},
    {"{1: 2}", AT + "1, col 2: Expected '\"'"},
    {"{\"a\": 1,", AT + "1, col 8: Expected '\"'"},
    {"{\"a\" 1}", AT + "1, col 6: Expected ':'"},
    {"{\n  \"a\" 1\n}", AT + "2, col 7: Expected ':'"},
    {"{\"a\": 1 \"b\": 2}", AT + "1, col 11: Expected ','"},
    {"[1 2]", AT + "1, col 4: Expected ','"},
    {"[1", AT + "1, col 2: Unexpected end of JSON"},
    {"{\"a\":", AT + "1, col 5: Unexpected end of JSON"},
    {"\"abc", AT + "1, col 4: Unterminated string"},
    {"\xEF\xBB\xBF[1]", "[1]"},
    {"\xEF\xBB\xBF[1", AT + "1, col 5: Unexpected end of JSON"},
    // Escapes: UTF-8 forms, pairs joined into one character, lone halves kept as they are.
    {"\"\\u00e9\\u0041\\u20AC\"", "\"\\xc3\\xa9A\\xe2\\x82\\xac\""},
    {"\"\\ud83d\\ude00\"", "\"\\xf0\\x9f\\x98\\x80\""},
    {"\"\\ud83d-\\ude00\\ud83d\"", "\"\\xed\\xa0\\xbd-\\xed\\xb8\\x80\\xed\\xa0\\xbd\""},
    {"\"\\ude00\\ud83d\"", "\"\\xed\\xb8\\x80\\xed\\xa0\\xbd\""},
    {"\"a\\u0000b\\q\\/\\\\\\\"\\b\\f\\n\\r\\t\\v\"", "\"abq/\\\\\\\"\\x08\\x0c\\x0a\\x0d\\x09\\x0b\""},
    {"\"a\nb\tc\"", "\"ab\\x09c\""},
    {"\"\\uZZ12\"", AT + "1, col 8: Invalid hex char"},
    {"\"\\u123\"", AT + "1, col 7: Invalid hex char"},
    {"\"\\u12\"", AT + "1, col 6: Incomplete surrogate, expected 4 hex digits after '\\u'"},
  };
  for (const ParseCase &c : cases)
    EXPECT_EQ(parse(c.text), c.expect) << c.text;
}

TEST_F(DirectJsonParse, NestingLimit)
{
  const std::string ok = std::string(200, '[') + std::string(200, ']');
  // Three characters are enough to tell a value from a message, which would begin with "err".
  EXPECT_EQ(parse(ok).substr(0, 3), "[[[");
  // One more bracket in front makes 201 levels, and the error points at the 201st bracket.
  EXPECT_EQ(parse("[" + ok + "]"), AT + "1, col 201: Too many nested objects");
  std::string objects;
  for (int i = 0; i < 201; i++)
    objects += "{\"a\":";
  // Each level takes five bytes, so the 201st brace comes after 1000 bytes, at col 1001. The final
  // 1 is not reached.
  EXPECT_EQ(parse(objects + "1"), AT + "1, col 1001: Too many nested objects");
}

TEST_F(DirectJsonParse, FailureLeavesThePartialValue)
{
  const SQInteger top = sq_gettop(v);
  std::string err;
  const std::string text = "{\"a\": [1, 2, x]}";
  EXPECT_FALSE(parse_json_directly_to_nivlo(v, text.data(), text.data() + text.size(), err));
  HSQOBJECT o{};
  sq_getstackobj(v, -1, &o);
  // The root table is left without "a": the array was still unfinished at the x and had not been
  // stored in it.
  EXPECT_EQ(render(SQObjectPtr(o)), "{}");
  sq_settop(v, top);

  std::optional<std::string> msg;
  // This wrapper gives a null object instead of the partial value and passes the message through
  // the optional, which a caller may leave out as the next call does.
  EXPECT_TRUE(parse_json_to_sqbind(v, "[1", &msg).IsNull());
  EXPECT_EQ(*msg, "JSON parse error at line 1, col 2: Unexpected end of JSON");
  Sqbind::Object held = parse_json_to_sqbind(v, "{\"k\": [1]}");
  EXPECT_EQ(render(SQObjectPtr(held.GetObject())), "{\"k\": [1]}");
  // Covers both wrapper calls: the failed and the successful one leave the stack as it was.
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(DirectJsonParse, StreamedThroughSmallWindows)
{
  // Values whose tokens fit half a window read the same at every window size.
  std::string big = "{\"list\": [";
  // Numbers, strings, comments and line ends alternate, so that refills of the small windows fall
  // into different kinds of text.
  for (int i = 0; i < 3000; i++)
    big += (i ? ", " : "") + std::to_string(i * 7) + ", \"s" + std::to_string(i) + "\"  // c\n";
  big += "], \"t\": true}";
  const std::string want = parse(big);
  ASSERT_EQ(want.substr(0, 10), "{\"list\": [");
  // From a window that holds only a few entries up to one larger than the whole text.
  for (size_t window : {64u, 100u, 1000u, 256000u})
    EXPECT_EQ(streamed(zstd_frame(big), window), want) << window;
  EXPECT_EQ(streamed(zstd_frame("\xEF\xBB\xBF" + big, 19), 64), want) << "a frame from another level, BOM";

  // Errors are reported at their offset in the whole text, once it no longer fits the first fill.
  std::string pad = "[";
  for (int i = 0; i < 500; i++)
    pad += "1,";
  // The pad is 1 + 500 * 2 = 1001 bytes, then come "2" and a space, so the "3" is byte 1004.
  // Through 64 bytes the start of the text is gone and a plain position is given; 4096 bytes hold
  // it all, and the same error has a line and a column.
  EXPECT_EQ(streamed(zstd_frame(pad + "2 3]"), 64), "error: JSON parse error at position 1004: Expected ','");
  EXPECT_EQ(streamed(zstd_frame(pad + "2 3]"), 4096), AT + "1, col 1004: Expected ','");
  // The string opens at offset 4 and its closing quote is at offset 65, just outside the 64-byte
  // window, so a string that is complete in the text counts as unterminated here.
  EXPECT_EQ(streamed(zstd_frame("[1, \"" + std::string(60, 'x') + "\"]"), 64),
    "error: JSON parse error at position 64: Unterminated string");
  EXPECT_EQ(streamed(zstd_frame("[1," + std::string(100, ' ') + "2]"), 64),
    "error: JSON parse error at position 64: Too long span without progress in JSON parsing");
}

TEST_F(DirectJsonParse, WhitespaceAfterATokenPastTheRefillPoint)
{
  // Through a 64-byte window: a token that ends past the refill point (offset 32) leaves the cursor deep in
  // the lower half after the refill, where whitespace shorter than a half still runs into the new limit.
  std::string tail;
  for (int i = 0; i < 40; i++)
    tail += ", " + std::to_string(i);
  const std::string digits20(20, '7'), digits25(25, '8');
  // In the first two cases the second number covers offsets 23 to 47, and the whitespace after it
  // runs past the window's end at 64. The fourth text is 65 bytes long, one more than the window.
  const std::string cases[] = {
    "[" + digits20 + ", " + digits25 + std::string(30, '\n') + tail + "]",
    "[" + digits20 + ", " + digits25 + std::string(31, ' ') + tail + "]",
    // The frame ends inside the whitespace after the value.
    std::string(20, ' ') + std::string(30, '5') + std::string(25, ' '),
    std::string(10, ' ') + "\"" + std::string(25, 's') + "\"" + std::string(28, '\r'),
    // Numbers past the 64-bit range as the JSON fuzz target made them, with 31 line feeds.
    "[9273372036854775807, -9272016854754775807, -9272036854775807, -92233720368547758.808, "
    "75802036853372036854775807, -92720368547547758037, -92720368036854775807, -9272036854754775807, "
    "-9272036854775807, -92233720368547758.808, 75802036853372036854775807, -9272036854" +
      std::string(31, '\n') +
      ", -9272037, -92720368547547, -92254775807, -9224775807, -92720368547547, -92233720368547758.808, 18446746]",
  };
  for (const std::string &text : cases)
  {
    const std::string want = parse(text);
    // An error here would make the comparison below one of messages, which differ in form between
    // the two ways of reading.
    ASSERT_NE(want.substr(0, 6), "error:") << text;
    EXPECT_EQ(streamed(zstd_frame(text), 64), want) << text;
  }
  // A whole half of whitespace is still a span without progress.
  EXPECT_EQ(streamed(zstd_frame("[" + digits20 + ", " + digits25 + std::string(70, ' ') + tail + "]"), 64),
    "error: JSON parse error at position 96: Too long span without progress in JSON parsing");
}

TEST_F(DirectJsonParse, FramesOfTheZstdCommand)
{
  std::string text = "{\"n\": [";
  for (int i = 0; i < 20000; i++)
    text += std::to_string(i * 13 % 1000) + ",";
  text += "0]}";
  const std::string want = parse(text);
  // The same frame is read through the reader's default window and then through a small one that
  // needs many refills.
  EXPECT_EQ(streamed(sqmtest::run_command("zstd -1 -q -c {}", text), DIRECT_JSON_ZSTD_WINDOW), want);
  EXPECT_EQ(streamed(sqmtest::run_command("zstd -1 -q -c {}", text), 256), want);
}

TEST_F(DirectJsonParse, BrokenFrames)
{
  const std::string frame = zstd_frame("[" + std::string(500, '1') + "]");
  EXPECT_EQ(streamed("not zstd data", 64), "error: ZSTD decompression error");
  EXPECT_EQ(streamed(zstd_frame(""), 64), "error: ZSTD decompression error: no data");
  // The window could hold all the text, so the missing end has to be noticed although every digit
  // may already have been decoded.
  EXPECT_EQ(streamed(frame.substr(0, frame.size() - 4), 4096), "error: ZSTD decompression error")
    << "a frame without its end, read whole";
  std::string many;
  // Past its first blocks (128 KiB of text each), so that the cut shows on a refill.
  for (int i = 0; i < 60000; i++)
    many += std::to_string(i) + ",";
  const std::string long_frame = zstd_frame("[" + many + "]");
  const std::string cut = streamed(long_frame.substr(0, long_frame.size() * 3 / 4), 64);
  // Only a part of the message is compared, since where the text breaks off depends on how it was
  // compressed.
  EXPECT_NE(cut.find("Failed to read JSON stream"), std::string::npos) << cut;
  // The thread's decoder is kept between reads: one left inside a cut frame, or after a damaged one, starts
  // the next frame afresh.
  std::string list = "[0";
  for (int i = 1; i < 300; i++)
    list += "," + std::to_string(i);
  list += "]";
  const std::string listFrame = zstd_frame(list), want = parse(list);
  // The order of these reads matters: each good frame comes straight after a different kind of
  // failure, so state left in the decoder would show in its result.
  EXPECT_EQ(streamed(listFrame, 64), want) << "after a cut frame";
  EXPECT_EQ(streamed(frame.substr(0, frame.size() - 4), 4096), "error: ZSTD decompression error");
  EXPECT_EQ(streamed(listFrame, 4096), want) << "after a frame without its end";
  EXPECT_EQ(streamed("not zstd data", 64), "error: ZSTD decompression error");
  EXPECT_EQ(streamed(listFrame, 64), want) << "after bytes that are no frame";
}

TEST_F(DirectJsonParse, WrittenTextReadsBackEqual)
{
  // The smallest integer is written as a subtraction because its digits without the sign do not
  // fit the integer type.
  const char *srcs[] = {
    "return {a = [1, 2.5, \"x\\ny\\v\"], b = null, c = {d = [true, false, -9223372036854775807 - 1]}, e = \"\\x01\"}",
    "let inf = 1e30 * 1e30\nreturn [inf, 0.1, 1e20]",
  };
  for (const char *src : srcs)
  {
    const SQObjectPtr value = evalSource(src);
    for (bool pretty : {false, true})
    {
      const std::string text = nivlo_to_jsonstr(Sqbind::Object(value, v), pretty);
      std::string expect = render(value);
      // Infinity is written as null and cannot come back, so this source gets its expected text by
      // hand instead of from the original value.
      if (expect.find("inff") != std::string::npos)
        expect = "[null, 0.1f, 1e+20f]";
      EXPECT_EQ(parse(text), expect) << text;
    }
  }
}
