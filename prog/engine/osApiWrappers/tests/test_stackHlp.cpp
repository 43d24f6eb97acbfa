/*
 * Checks stack capture, its text form and symbol lookup on real addresses of the running process.
 * A capture fills a buffer with return addresses and, where there is room, ends it with
 * STACKHLP_END_MARKER; the text function reads the same layout. The extended capture callback and
 * the log callback are process-wide, so the tests that set them clear them or put the former one
 * back.
 */
#include <osApiWrappers/tmv_stackHlp.h>
#include <debug/tmv_log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <thread>

// Puts depth + 1 real frames on the stack before capturing, so deep(20, ...) offers at least 21
// and a capacity of 8 is sure to fill up. Inlining would merge the levels and spoil that.
__attribute__((noinline)) static unsigned deep(int depth, void **buf, unsigned cap, int skip)
{
  if (depth > 0)
  {
    unsigned r = deep(depth - 1, buf, cap, skip);
    asm volatile("" ::: "memory"); // keeps the recursion from becoming a loop
    return r;
  }
  return stackhlp_fill_stack(buf, cap, skip);
}

TEST(StackCapture, CapacityAndEndMarker)
{
  void *buf[64];
  for (auto &p : buf)
    p = nullptr;
  EXPECT_EQ(deep(20, buf, 8, 0), 8u);
  EXPECT_EQ(buf[8], nullptr); // full: no marker written

  unsigned n = stackhlp_fill_stack(buf, 64, 0);
  ASSERT_LT(n, 64u);
  EXPECT_EQ(buf[n], STACKHLP_END_MARKER);

  void *skipped[64];
  unsigned m = stackhlp_fill_stack(skipped, 64, 2);
  // Both captures start in this same function, so skipping 2 frames shortens the result by exactly
  // 2: 12 frames would become 10.
  EXPECT_EQ(m + 2, n);
  EXPECT_EQ(skipped[m], STACKHLP_END_MARKER);

  void *exact[4] = {};
  EXPECT_EQ(stackhlp_fill_stack_exact(exact, 4, nullptr), 0u);
  EXPECT_EQ(exact[0], STACKHLP_END_MARKER);
  EXPECT_EQ(g_in_backtrace, 0);
}

TEST(StackText, FramesModulesAndSymbols)
{
  char out[4096];
  EXPECT_STREQ(stackhlp_get_call_stack(out, sizeof(out), nullptr, 4), "n/a");

  // The marker ends the list before the given count does: the second entry is a good address and
  // must still not be printed.
  const void *none[2] = {STACKHLP_END_MARKER, (void *)&abort};
  EXPECT_STREQ(stackhlp_get_call_stack(out, sizeof(out), none, 2), "Call stack (0 frames):\n");

  // Address 0x10 lies in no module and prints as "?"; one byte past the start of abort must print
  // as that symbol with +0x1.
  const void *frames[3] = {(void *)0x10, (const char *)(void *)&abort + 1, STACKHLP_END_MARKER};
  stackhlp_get_call_stack(out, sizeof(out), frames, 3);
  std::string text = out;
  EXPECT_EQ(text.rfind("Call stack (2 frames):\n 0x10 ?\n ", 0), 0u) << text;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime interposes abort: the address lies in its library, not in libc.
  EXPECT_NE(text.find("libtsan.so"), std::string::npos) << text;
#else
  EXPECT_NE(text.find("libc.so.6!0x"), std::string::npos) << text;
#endif
  EXPECT_NE(text.find(" abort +0x1\n"), std::string::npos) << text;

  char small[12];
  stackhlp_get_call_stack(small, sizeof(small), frames, 3);
  // Text that does not fit is cut but still ends in a NUL, so 12 bytes hold 11 characters.
  EXPECT_EQ(strlen(small), sizeof(small) - 1);

  stackhlp_get_call_stack(out, sizeof(out), uintptr_t(0x10));
  EXPECT_STREQ(out, "?");

  unsigned line = 7;
  // The outputs start with junk so that the checks below prove each one is overwritten, even the
  // name when the lookup fails.
  char file[16] = "x", name[64] = "x";
  EXPECT_TRUE(stackhlp_get_symbol((void *)&abort, line, file, sizeof(file), name, sizeof(name)));
  EXPECT_EQ(line, 0u);
  EXPECT_STREQ(file, "");
  EXPECT_STREQ(name, "abort");
  EXPECT_FALSE(stackhlp_get_symbol((void *)0x10, line, file, sizeof(file), name, sizeof(name)));
  EXPECT_STREQ(name, "");
}

TEST(StackText, DemangledNames)
{
  char name[256];
  unsigned line;
  // A C++ symbol exported from the standard library.
  void *sym = (void *)static_cast<void (*)()>(&std::terminate);
  ASSERT_TRUE(stackhlp_get_symbol(sym, line, nullptr, 0, name, sizeof(name)));
  EXPECT_STREQ(name, "std::terminate()");
}

// Adds the number carried in ctx to the capacity, so the count shows that both arguments came
// through: 5 + 10 = 15.
static stackhelp::ext::CallStackResult fake_capture(stackhelp::ext::CallStackCaptureRecord *b, unsigned cap, void *ctx)
{
  return {b, cap + unsigned(intptr_t(ctx))};
}

TEST(StackCapture, ExtendedContextAndGeneration)
{
  EXPECT_EQ(stackhelp::ext::capture_extended_call_stack(nullptr, 5).count, 0u);
  uint64_t gen = stackhelp::ext::get_extended_call_stack_generation();
  auto prev = stackhelp::ext::set_extended_call_stack_capture_context(&fake_capture, (void *)intptr_t(10));
  EXPECT_EQ(prev.callback, nullptr);
  EXPECT_EQ(stackhelp::ext::capture_extended_call_stack(nullptr, 5).count, 15u);
  prev = stackhelp::ext::set_extended_call_stack_capture_context(nullptr, nullptr);
  EXPECT_EQ(prev.callback, &fake_capture);
  // Clearing the callback counts as a change too, hence two steps for the two set calls.
  EXPECT_EQ(stackhelp::ext::get_extended_call_stack_generation(), gen + 2);
}

TEST(StackDump, OnlyTheCallingThread)
{
  // Static because the callback below is a lambda without captures, which can't reach a local
  // string.
  static std::string logged;
  logged.clear();
  auto prev = debug_set_log_callback([](int, const char *fmt, const void *args, int n, const char *, int) {
    char buf[8192];
    TamroSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, args, n);
    logged += buf;
    logged += "\n";
    return 0;
  });
  dump_thread_callstack(12345);
  std::string refused = logged;
  logged.clear();
  dump_thread_callstack(-1);
  debug_set_log_callback(prev);
  EXPECT_EQ(refused, "Can dump only current thread's stack!\n");
  EXPECT_EQ(logged.rfind("======> thread 0x", 0), 0u);
  EXPECT_NE(logged.find("(-1) callstack: Call stack ("), std::string::npos);
}
