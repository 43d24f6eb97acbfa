/*
 * Checks the printf-style formatter that takes its arguments as typed values, so that a wrong
 * conversion can be detected and shown instead of misreading memory. Each table case goes through
 * the buffer, measuring and stream entry points, which must agree on text and length. Further
 * tests cut the output at every size, feed invalid type codes while a recording hook replaces the
 * assertion handler, and call the mixed entry points with both argument arrays and C variable
 * arguments.
 */
#include <debug/tmv_fatal.h>
#include <math/tmv_bounds.h>
#include <math/tmv_color.h>
#include <math/tmv_dpoint3.h>
#include <math/tmv_ipoint2.h>
#include <math/tmv_ipoint3.h>
#include <math/tmv_matrix.h>
#include <math/tmv_point2.h>
#include <math/tmv_point3.h>
#include <math/tmv_point4.h>
#include <util/tmv_safeArg.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{
using Args = std::vector<TamroSafeArg>;

std::string print(const char *fmt, const Args &a, int size = 4096)
{
  // The fill leaves no zero byte by chance, so strlen matches the returned count only if the
  // terminator was written exactly there.
  std::vector<char> buf(size_t(size) + 1, '#');
  int r = TamroSafeArg::print_fmt(buf.data(), size, fmt, a.data(), int(a.size()));
  EXPECT_EQ(size_t(r), strlen(buf.data()));
  return std::string(buf.data(), size_t(r));
}

std::string fprint(const char *fmt, const Args &a, int *ret)
{
  FILE *f = tmpfile();
  *ret = TamroSafeArg::fprint_fmt(f, fmt, a.data(), int(a.size()));
  // The position after writing is the byte count; it has to be taken before the rewind.
  long n = ftell(f);
  rewind(f);
  std::string s(size_t(n), 0);
  EXPECT_EQ(fread(s.data(), 1, s.size(), f), s.size());
  fclose(f);
  return s;
}

struct Recorder
{
  static inline std::vector<std::string> conds, funcs, files;
  static inline std::vector<bool> verifies;
  static bool handler(bool verify, const char *file, int, const char *func, const char *cond, const char *,
    const TamroSafeArg *, int)
  {
    verifies.push_back(verify);
    files.push_back(file);
    funcs.push_back(func);
    conds.push_back(cond);
    // Returning false lets the formatter carry on, so the tests can also check what it printed.
    return false;
  }
  tsg_assertion_handler_t prev = tsg_assertion_handler;
  Recorder()
  {
    // The lists are static, as the plain function pointer has no object to write to, and so they
    // still hold the previous recorder's entries.
    conds.clear(), funcs.clear(), files.clear(), verifies.clear();
    tsg_assertion_handler = &handler;
  }
  ~Recorder() { tsg_assertion_handler = prev; }
};

// Prints "<" and its value, like a small engine object.
struct Tag final : ITamroPrintable
{
  std::string text;
  explicit Tag(std::string t) : text(std::move(t)) {}
  // `room` counts the terminator on entry and is lowered by the characters written, without it.
  // With room 4, "<tag>" gives "<ta" plus the zero and leaves 1, so the next writer starts on that
  // zero.
  void print(char *out, int &room) const override
  {
    int n = room > 0 ? std::min(int(text.size()), room - 1) : 0;
    memcpy(out, text.data(), size_t(n));
    if (room > 0)
      out[n] = 0;
    room -= n;
  }
  // Reports the full length whatever the room, which is what measuring needs.
  int length() const override { return int(text.size()); }
};

// Gives the C library's own text for results that differ between platforms, such as pointers.
std::string cformat(const char *fmt, ...)
{
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}
} // namespace

TEST(TypedFormat, WalkMatchesMeasureAndStreamForEveryCase)
{
  // Arguments refer to these objects and don't copy them: the cases with %s and %p expect the
  // address of p3 itself.
  static const Point3 p3(1, 2.5f, -3);
  static const Point2 p2(0.5f, -1);
  static const IPoint2 ip2(4, -5);
  static const IPoint3 ip3(1, 2, 3);
  static const Point4 p4(1, 2, 3, 4);
  static const DPoint3 dp3(1, 2, 3);
  static const Color4 c4(0.1f, 0.2f, 0.3f, 0.4f);
  static const Color3 c3(1, 0.5f, 0);
  static const TMatrix tm(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(7, 8, 9));
  static const BBox2 bb2(Point2(0, 1), Point2(2, 3));
  static const BBox3 bb3(Point3(-1, -2, -3), Point3(1, 2, 3));
  static const IBBox2 ibb2(IPoint2(0, 1), IPoint2(2, 3));
  static const IBBox3 ibb3(IPoint3(-1, -2, -3), IPoint3(1, 2, 3));
  static const E3DCOLOR col(255, 16, 32, 128);
  static const Tag tag("<tag>");
  // These two straddle the longest conversion that is still echoed. With 29 fillers it is 31
  // characters and appears inside the marker; with 30 only the percent sign is dropped and the
  // rest is printed as text.
  const std::string q30(30, 'q'), q29(29, 'q');
  const std::string pct30 = "%" + q30 + "d", pct29 = "%" + q29 + "d";
  const char *nullStr = nullptr;

  struct Case
  {
    // Without arguments the format is copied unchanged, so "100%%" keeps both signs; with at least
    // one argument they collapse to one. A conversion that has no argument left is printed as
    // ~(...)~. An unknown %~ name is copied and uses no argument, while a known name with the
    // wrong type is copied but does use one: after the mismatched p2 the next %d prints 9.
    std::string fmt;
    // Values are converted to what the conversion asks for. 300 as %hhd wraps to 44, 70000 as %hu
    // to 4464, and 0x100000005 as %d keeps its low half, 5. A star takes its width from the
    // arguments, and a string in that place counts as no width. Rejected conversions still use up
    // theirs: "%5*d|%d" with 1, 2, 3 spends two on the marker and prints 3.
    Args args;
    std::string want;
  } cases[] = {
    {"100%%", {}, "100%%"},
    {"100%%", {1}, "100%"},
    {"%d %d", {7}, "7 ~(%d)~"},
    {"%5%%d", {1, 2}, "~(%5%)~2"},
    {"% d", {1}, "~(% )~d"},
    {pct30, {1}, q30 + "d"},
    {pct29, {1}, "~(" + pct29 + ")~"},
    {"abc%", {1}, "abc"},
    {"%@|%@|%@", {p3, ip2, col}, "(1.000,2.500,-3.000)|(4,-5)|(255,16,32,128)"},
    {"%~p3 %d", {ip3, 9}, "(1,2,3) 9"},
    {"%~p3 %d", {p2, 9}, "%~p3 9"},
    {"%~zz %d", {5}, "%~zz 5"},
    {"%d%@%~p2", {1}, "1%@%~p2"},
    {"%~p2 %~p4 %~c4 %~c4 %~c3", {p2, p4, c4, col, c3},
      "(0.500,-1.000) (1.000,2.000,3.000,4.000) (0.10,0.20,0.30,0.40) (255,16,32,128) (1.00,0.50,0.00)"},
    {"%~tm", {tm}, "{(1.000,0.000,0.000) (0.000,1.000,0.000) (0.000,0.000,1.000) (7.000,8.000,9.000)}"},
    {"%~bb2 %~bb2 %~bb3 %~bb3", {bb2, ibb2, bb3, ibb3},
      "(0.000,1.000)-(2.000,3.000) (0,1)-(2,3) (-1.000,-2.000,-3.000)-(1.000,2.000,3.000) (-1,-2,-3)-(1,2,3)"},
    {"%@ %@ %@ %@ %@", {"a", 5, 1.5, dp3, tag}, "a 5 1.5 (1.000000,2.000000,3.000000) <tag>"},
    {"[%s][%d][%d][%f][%x]", {42, "str", 2.9, 3, col}, "[42][str][2][3.000000][]"},
    {"%*d|%*d", {5, 42, "x", 42}, "   42|42"},
    {"%-*.*f|", {8, 2, 3.14159}, "3.14    |"},
    {"%5.1f|%-4d|%+d|%#x|%08.3f|%c|%lc", {3.14159, 7, 7, 255, -2.5, 65, 66}, "  3.1|7   |+7|0xff|-002.500|A|B"},
    {"%d|%lld|%hhd|%hu|%zu|%jd|%td", {int64_t(0x100000005), int64_t(12345678901234), 300, 70000, -1, -2, -3},
      "5|12345678901234|44|4464|18446744073709551615|-2|-3"},
    {"%d|%x", {3.0e10, -1.0}, std::to_string(INT32_MIN) + "|ffffffff"},
    {"%g|%s|%e", {3, 2.5, 1}, "3|2.5|1.000000e+00"},
    {"%u|%i|%@|%s", {-1, -7, INT64_MIN, int64_t(-12)}, "4294967295|-7|-9223372036854775808|-12"},
    {"%5s|%-5s|%.2s|%ls", {"ab", "cd", "xyz", "narrow"}, "   ab|cd   |xy|narrow"},
    {"%s|%d", {nullStr, nullStr}, "(null)|(null)"},
    {"%p|%p", {16, nullptr}, "0x10|(nil)"},
    {"%s", {p3}, cformat("%p", static_cast<const void *>(&p3))},
    {"%p", {p3}, cformat("%p", static_cast<const void *>(&p3))},
    // Conversions that must not reach the C formatter print the marker and keep later arguments aligned.
    {"%n |%d", {1, 2}, "~(%n )~|2"},
    {"%1$d|%d", {5, 6}, "~(%1$d)~|6"},
    {"%Lf|%hs|%hf|%lp", {1.5, "a", 2.0, nullptr}, "~(%Lf)~|~(%hs)~|~(%hf)~|~(%lp)~"},
    {"%***d|%d", {1, 2, 3, 4}, "~(%***d)~|4"},
    {"%5*d|%d", {1, 2, 3}, "~(%5*d)~|3"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.fmt);
    std::string got = print(c.fmt.c_str(), c.args);
    EXPECT_EQ(got, c.want);
    // Measuring has to match printing exactly, or a buffer sized by it would be wrong.
    EXPECT_EQ(TamroSafeArg::count_len(c.fmt.c_str(), c.args.data(), int(c.args.size())), int(got.size()));
    int ret = 0;
    EXPECT_EQ(fprint(c.fmt.c_str(), c.args, &ret), c.want);
    EXPECT_EQ(ret, int(c.want.size()));
  }
}

TEST(TypedFormat, WideStringsConvertToUtf8)
{
  // In UTF-8 these three characters take 2, 1 and 4 bytes.
  const wchar_t *w = L"\u00e9a\U0001F600";
  struct Case
  {
    // Precision counts UTF-8 bytes, not characters: %.2s keeps just the first letter and %.3s adds
    // the "a". A starred width has no effect on wide text, while a width written in the format
    // does. A lone surrogate can't be converted and prints like a null pointer.
    const char *fmt;
    Args args;
    std::string want;
  } cases[] = {
    {"%s|%@|%d", {w, w, w}, "\xc3\xa9" "a\xf0\x9f\x98\x80|\xc3\xa9" "a\xf0\x9f\x98\x80|\xc3\xa9" "a\xf0\x9f\x98\x80"},
    {"%.2s|%.3s|%6s", {w, w, L"ab"}, "\xc3\xa9|\xc3\xa9" "a|    ab"},
    {"%*s|%ls", {9, L"xy", L"wide"}, "xy|wide"},
    {"%s|%@", {L"\xD800", static_cast<const wchar_t *>(nullptr)}, "(null)|(null)"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.fmt);
    std::string got = print(c.fmt, c.args);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(TamroSafeArg::count_len(c.fmt, c.args.data(), int(c.args.size())), int(got.size()));
  }
}

TEST(TypedFormat, BufferNeverOverflowsAndTruncationReturnsSizeMinusOne)
{
  EXPECT_EQ(print("abcdef", {1}, 6), "abcde");
  EXPECT_EQ(print("abcdef", {}, 3), "ab");
  char untouched = 'x';
  EXPECT_EQ(TamroSafeArg::print_fmt(&untouched, 0, "abc", nullptr, 0), 0);
  EXPECT_EQ(untouched, 'x');
  // A marker that does not fit ends the output just before the conversion.
  EXPECT_EQ(print("%dab%d", {1}, 8), "1ab");

  static const Point3 p3(1, 2, 3);
  static const Tag tag("<printable>");
  const char *fmt = "x=%5d, %@ and %s: %@%~p3%%";
  Args args = {42, p3, "text", tag, p3};
  const std::string full = print(fmt, args);
  ASSERT_EQ(TamroSafeArg::count_len(fmt, args.data(), int(args.size())), int(full.size()));
  // Going through every size puts the cut inside literal text, numbers, vectors and the printable
  // object in turn, and the last sizes leave room to spare.
  for (int size = 1; size <= int(full.size()) + 2; size++)
  {
    // Eight extra bytes behind the stated size reveal any write past it.
    std::vector<char> buf(size_t(size) + 8, '#');
    int r = TamroSafeArg::print_fmt(buf.data(), size, fmt, args.data(), int(args.size()));
    int want = std::min(int(full.size()), size - 1);
    ASSERT_EQ(r, want) << size;
    EXPECT_EQ(std::string(buf.data()), full.substr(0, size_t(want))) << size;
    for (size_t i = size_t(size); i < buf.size(); i++)
      ASSERT_EQ(buf[i], '#') << "written past size " << size;
  }
}

TEST(TypedFormat, InvalidCodesAndStarredPointerReachTheAssertionHook)
{
  Recorder rec;
  TamroSafeArg bad;
  bad.varType = 99;
  Args args = {bad, 5, bad};
  EXPECT_EQ(print("[%@][%d][%d]", args), "[][5][]");
  EXPECT_EQ(TamroSafeArg::count_len("[%@]", args.data(), 1), 2);
  // The two bad arguments in the print call give one report, and the measuring call gives the
  // second. The check is fatal because the lines below index the lists.
  ASSERT_EQ(Recorder::conds.size(), 2u);
  EXPECT_EQ(Recorder::conds[0], "0");
  EXPECT_EQ(Recorder::funcs[0], "print_fmt");
  EXPECT_EQ(Recorder::funcs[1], "count_len");
  EXPECT_EQ(Recorder::files[0], "prog/engine/baseUtil/safeArg.cpp");
  EXPECT_FALSE(Recorder::verifies[0]);

  // The starred pointer is reported through the hook, yet the width must still be applied as the C
  // library does it.
  Args pargs = {20, nullptr};
  std::string got = print("%*p", pargs);
  EXPECT_EQ(got, cformat("%*p", 20, nullptr));
  EXPECT_EQ(Recorder::conds.back(), "cwp[0] == 0");
}

namespace
{
int vmixed(char *buf, int size, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  // The count of -1 says that a C argument list follows, not an array of typed values.
  int r = TamroSafeArg::mixed_print_fmt(buf, size, fmt, ap, -1);
  // The caller's list is left unconsumed: a second pass sees the same values.
  char again[64];
  int r2 = TamroSafeArg::mixed_print_fmt(again, sizeof(again), fmt, ap, -1);
  EXPECT_GE(r2, 0);
  // With a size of 1 or less there is no text to compare, and with size 0 the buffer is not
  // written at all.
  if (size > 1)
  {
    EXPECT_EQ(strncmp(buf, again, size_t(r)), 0);
  }
  va_end(ap);
  return r;
}
int vmixed_file(FILE *f, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = TamroSafeArg::mixed_fprint_fmt(f, fmt, ap, -1);
  va_end(ap);
  return r;
}
} // namespace

TEST(TypedFormat, MixedEntryPointsTakeArraysOrCVarArgs)
{
  char buf[16];
  EXPECT_EQ(vmixed(buf, sizeof(buf), "%s-%d", "ab", 12), 5);
  EXPECT_STREQ(buf, "ab-12");
  EXPECT_EQ(vmixed(buf, 4, "%s-%d", "ab", 12), 3);
  EXPECT_STREQ(buf, "ab-");
  buf[0] = 'x';
  EXPECT_EQ(vmixed(buf, 0, "%d", 1), 0);
  EXPECT_EQ(buf[0], 'x');

  Args a = {7};
  EXPECT_EQ(TamroSafeArg::mixed_print_fmt(buf, sizeof(buf), "<%d>", a.data(), 1), 3);
  EXPECT_STREQ(buf, "<7>");

  FILE *f = tmpfile();
  EXPECT_EQ(vmixed_file(f, "%d+%s", 1, "x"), 3);
  // The result counts the characters of this call only, 2, not the 5 now in the file.
  EXPECT_EQ(TamroSafeArg::mixed_fprint_fmt(f, "|%d", a.data(), 1), 2);
  rewind(f);
  // Zeroed so that the five bytes read back end in a terminator, which fread doesn't add.
  char out[16] = {};
  EXPECT_EQ(fread(out, 1, sizeof(out), f), 5u);
  EXPECT_STREQ(out, "1+x|7");
  fclose(f);
}
