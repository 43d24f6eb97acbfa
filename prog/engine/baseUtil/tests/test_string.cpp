/*
 * Checks the engine's String and the smaller SimpleString. The rule behind most expectations is
 * that size() counts the terminator, so "ab" has size 3, while an empty string has size 0 and
 * str() still gives readable text. Tests go from buffer growth through editing, typed and C-style
 * printing, searching and replacing to concatenation. Several pass text taken from the string
 * being changed, which must survive the move or rewrite of its buffer. AssertLog stands in for the
 * assertion handler where a failed condition is expected.
 */
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_localConv.h>
#include <util/tmv_simpleString.h>
#include <util/tmv_string.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string>

namespace
{
// A string whose used count and capacity are exactly `text`'s length + 1.
String exact(const std::string &text)
{
  String s;
  // Reserving first avoids the 16-byte minimum that setStr alone would give, so nine characters
  // get a capacity of 10.
  s.reserve(uint32_t(text.size()) + 1);
  s.setStr(text.c_str());
  return s;
}

// This and the next two wrappers build the argument list that the C-style calls take; they
// replace, append and insert at a position respectively.
int cv(String &s, int hint, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = s.cvprintf(hint, fmt, ap);
  va_end(ap);
  return r;
}
int cva(String &s, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = s.cvaprintf(0, fmt, ap);
  va_end(ap);
  return r;
}
int cvpos(String &s, int pos, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = s.cvprintf(pos, 0, fmt, ap);
  va_end(ap);
  return r;
}

struct AssertLog
{
  static inline std::string cond, msg;
  static inline bool verify = false;
  static inline int calls = 0;
  static bool handler(bool v, const char *, int, const char *, const char *c, const char *fmt, const TamroSafeArg *, int)
  {
    verify = v;
    cond = c;
    // The message may be null for a plain condition, and a std::string can't be assigned from
    // null.
    msg = fmt ? fmt : "";
    calls++;
    return false;
  }
  tsg_assertion_handler_t prev = tsg_assertion_handler;
  AssertLog()
  {
    calls = 0;
    tsg_assertion_handler = &handler;
  }
  ~AssertLog() { tsg_assertion_handler = prev; }
};
} // namespace

TEST(EngineString, GrowthFollowsTheUsedCount)
{
  String a = exact("123456789");
  ASSERT_EQ(a.capacity(), 10u);
  // All 10 bytes are used, terminator included, so one more character doubles the buffer to 20;
  // below, 5000 used bytes grow by half to 7500.
  a.append("x", 1);
  EXPECT_EQ(a.capacity(), 20u);

  String b = exact(std::string(4999, 'b'));
  b.append("x", 1);
  EXPECT_EQ(b.capacity(), 7500u);
  EXPECT_EQ(b.length(), 5000);

  String c;
  c.setStr("ab");
  EXPECT_EQ(c.capacity(), 16u);
  EXPECT_EQ(c.size(), 3u);
}

TEST(EngineString, SetStrInsertAndAppend)
{
  String s("some text");
  uint32_t cap = s.capacity();
  // Emptying keeps the buffer and its capacity and writes a terminator at the front.
  s.setStr("");
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.capacity(), cap);
  EXPECT_EQ(s.data()[0], 0);
  EXPECT_STREQ(s.str(), "");

  String none;
  // Adding no characters must not create a buffer. In that case append returns -1, while insert
  // returns 0.
  EXPECT_EQ(none.append("abc", 0), -1);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.insert(5, "abc", 0), 0);
  // A null source with a length reserves that many characters, which read as spaces here.
  EXPECT_EQ(none.append(nullptr, 3), 0);
  EXPECT_STREQ(none.str(), "   ");

  // A position that is negative, at the end or beyond it means append, and the position really
  // used, 3, is returned.
  for (int pos : {-1, 3, 10})
  {
    String t("abc");
    EXPECT_EQ(t.insert(pos, "X", 1), 3);
    EXPECT_STREQ(t.str(), "abcX");
  }
  String t("abc");
  EXPECT_EQ(t.insert(1, "12", 2), 1);
  EXPECT_EQ(t.append("!", 1), 5);
  EXPECT_STREQ(t.str(), "a12bc!");
  EXPECT_EQ(t.size(), 7u);
  // Text taken from the string itself survives the growth of its buffer.
  t.insert(0, t.str(), t.length());
  // The text is "a12bc!a12bc!" by now. Inserting its own "12b" at 2 gives "a112b2bc!a12bc!", and
  // setStr from offset 2 then keeps "12b2bc!a12bc!".
  t.insert(2, t.str() + 1, 3);
  t.setStr(t.str() + 2);
  EXPECT_STREQ(t.str(), "12b2bc!a12bc!");
}

TEST(EngineString, TypedPrintfReplacesInsertsAndAppends)
{
  String s;
  EXPECT_EQ(s.printf(0, "%s=%d", "key", 42), 6);
  EXPECT_STREQ(s.str(), "key=42");
  EXPECT_EQ(s.size(), 7u);
  EXPECT_EQ(s.aprintf(0, ", %@", 1.5), 5);
  EXPECT_STREQ(s.str(), "key=42, 1.5");
  const TamroSafeArg args[] = {7};
  // Inserts at position 3 and returns the length of the inserted text, not of the whole string.
  EXPECT_EQ(s.vprintf(3, 0, "<%d>", args, 1), 3);
  EXPECT_STREQ(s.str(), "key<7>=42, 1.5");
  EXPECT_STREQ(String(0, "%05d|%s", 42, "x").str(), "00042|x");

  // Arguments that point into the string itself.
  String self("ab");
  self.aprintf(0, "%s", self.str());
  EXPECT_STREQ(self.str(), "abab");
  // Replaces the string while reading it twice, so the old text has to last until both arguments
  // are printed.
  self.printf(0, "[%s]%s", self.str(), self.str());
  EXPECT_STREQ(self.str(), "[abab]abab");
}

TEST(EngineString, AvprintfAfterHandWrittenNulAsserts)
{
  AssertLog log;
  String s("abcdef");
  // The used count still says 6 characters while strlen now finds 2, which is the mismatch the
  // assertion reports. The append goes by the used count, so "12" lands after "def".
  s.data()[2] = 0;
  s.aprintf(0, "%d", 12);
  EXPECT_EQ(AssertLog::calls, 1);
  EXPECT_EQ(AssertLog::cond, "prev_len == 0 || prev_len == strlen(data())");
  EXPECT_EQ(AssertLog::msg, "String::avprintf requires valid size. Use updateSz() to fix the issue!");
  EXPECT_EQ(s.size(), 9u);
  EXPECT_EQ(std::string(s.data(), 8), std::string("ab\0def12", 8));
  // Recounts up to the first zero, making the size 3, so the next append follows "ab" without a
  // report.
  s.updateSz();
  EXPECT_EQ(s.size(), 3u);
  s.aprintf(0, "%d", 3);
  EXPECT_STREQ(s.str(), "ab3");
  EXPECT_EQ(AssertLog::calls, 1);
}

TEST(EngineString, CvprintfFitsTheBufferToTheResult)
{
  const std::string hundred(100, 'z');
  String fresh;
  EXPECT_EQ(cv(fresh, 0, "%s", hundred.c_str()), 100);
  EXPECT_EQ(fresh.size(), 101u);
  EXPECT_EQ(fresh.capacity(), 101u);
  EXPECT_EQ(fresh.str(), hundred);

  String big;
  big.reserve(1000);
  // The buffer is fitted downwards as well: 1000 reserved bytes shrink to the 101 in use.
  EXPECT_EQ(cv(big, 0, "%s", hundred.c_str()), 100);
  EXPECT_EQ(big.size(), 101u);
  EXPECT_EQ(big.capacity(), 101u);

  String small;
  EXPECT_EQ(cv(small, 0, "%d", 5), 1);
  // A result of two bytes still gets the 16-byte minimum.
  EXPECT_EQ(small.capacity(), 16u);
  EXPECT_EQ(cva(small, "-%s", "x"), 2);
  EXPECT_STREQ(small.str(), "5-x");
  EXPECT_EQ(cvpos(small, 0, "%c", '>'), 1);
  EXPECT_STREQ(small.str(), ">5-x");
}

TEST(EngineString, SearchAndAffixes)
{
  String s("a.b.c");
  // Searching backward without a start begins at the end. A given start is itself left out, so
  // from the dot at 3 the dot at 1 is found.
  EXPECT_EQ(s.find('.', nullptr, false), s.str() + 3);
  EXPECT_EQ(s.find('.', s.str() + 3, false), s.str() + 1);
  EXPECT_EQ(s.find('.'), s.str() + 1);
  EXPECT_EQ(s.find('.', s.str() + 2), s.str() + 3);
  EXPECT_EQ(s.find('\0'), nullptr);
  EXPECT_EQ(String().find('a'), nullptr);
  EXPECT_EQ(s.find("b.c"), s.str() + 2);
  EXPECT_EQ(s.find("zz"), nullptr);
  {
    AssertLog log;
    // Backward search for a substring is reported as a failed condition, but a match is still
    // returned.
    EXPECT_EQ(s.find("c", nullptr, false), s.str() + 4);
    EXPECT_EQ(AssertLog::cond, "forward == true");
    EXPECT_TRUE(AssertLog::verify);
  }
  EXPECT_TRUE(s.prefix("a.b"));
  EXPECT_TRUE(s.prefix(""));
  EXPECT_FALSE(s.prefix("a.b.c.d"));
  EXPECT_TRUE(s.suffix(".c"));
  EXPECT_FALSE(s.suffix("x.a.b.c"));
  EXPECT_TRUE(String().prefix(""));
}

TEST(EngineString, ReplaceAllAndSinglePassReplace)
{
  struct Case
  {
    // Both columns differ by how far a match reaches. replaceAll finds every occurrence, while
    // replace keeps the character after a replacement unexamined: "aaa" becomes "bb", "a", "bb".
    // It also misses a match that begins inside a failed partial one, as in "aab". An empty search
    // text leaves replaceAll without effect but makes replace insert around each character. A null
    // replacement deletes.
    const char *text, *old, *repl, *all, *single;
  } cases[] = {
    {"aaa", "a", "bb", "bbbbbb", "bbabb"},
    {"abab", "ab", "X", "XX", "Xab"},
    {"aab", "ab", "X", "aX", "aab"},
    {"ab", "", "X", "ab", "XaXbX"},
    {"", "", "X", "", "X"},
    {"", "a", "X", "", ""},
    {"hello world", "o", nullptr, "hell wrld", "hell wrld"},
    {"hello", "xyz", "Q", "hello", "hello"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.text) + "/" + c.old);
    String a(c.text), b(c.text);
    EXPECT_STREQ(a.replaceAll(c.old, c.repl).str(), c.all);
    EXPECT_STREQ(b.replace(c.old, c.repl).str(), c.single);
  }
  String gone("aaa");
  gone.replaceAll("a", "");
  // Nothing left means size 0, not 1 for a lone terminator.
  EXPECT_EQ(gone.size(), 0u);
}

TEST(EngineString, ConcatenationAndCase)
{
  String s("ab");
  String both = s + "cd";
  EXPECT_STREQ(both.str(), "abcd");
  EXPECT_EQ(both.capacity(), 16u);
  EXPECT_EQ(both.get_allocator(), strmem);
  // Adding nothing yields a plain copy, which comes from a different allocator than a real
  // concatenation.
  String copy = s + "";
  EXPECT_STREQ(copy.str(), "ab");
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.get_allocator(), midmem);
  String fromEmpty = String() + "xy";
  EXPECT_STREQ(fromEmpty.str(), "xy");
  EXPECT_EQ((String() + nullptr).size(), 0u);

  dd_init_local_conv();
  String m("MiXeD 1");
  EXPECT_STREQ(m.toUpper().str(), "MIXED 1");
  EXPECT_STREQ(m.toLower().str(), "mixed 1");
  // No result to compare: the call just has to cope with a string that has no buffer.
  String().toUpper();
}

TEST(EngineString, SimpleStringOwnsOneCopy)
{
  SimpleString s("abc");
  EXPECT_STREQ(s.str(), "abc");
  SimpleString c(s);
  EXPECT_NE(c.str(), s.str());
  // The source lies inside the string's own buffer, so it must be copied before that buffer is
  // released.
  s = s.str() + 1;
  EXPECT_STREQ(s.str(), "bc");
  s = "";
  EXPECT_TRUE(s.empty());
  EXPECT_STREQ(s.str(), "");
  SimpleString m(std::move(c));
  EXPECT_STREQ(m.str(), "abc");
  EXPECT_TRUE(c.empty());
}
