/*
 * Checks platform names, sleeping, small process services, the bounded writer and the debug
 * console; the expected names fix the build to 64-bit Linux. Process-wide state changed by a test
 * is put back by that test: the alarm timer and its handler, the main window handle and the
 * console handle.
 */
#include <osApiWrappers/tmv_dbgStr.h>
#include <osApiWrappers/tmv_limBufWriter.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_platform.h>
#include <gtest/gtest.h>
#include <chrono>
#include <signal.h>
#include <string>
#include <sys/time.h>
#include <time.h>

TEST(Platform, NamesAndIds)
{
  EXPECT_EQ(get_platform_id_by_string("linux64"), TP_LINUX64);
  EXPECT_EQ(get_platform_id_by_string("Linux64"), TP_UNKNOWN);
  EXPECT_EQ(get_platform_id_by_string("win32_wow64"), TP_WIN32);
  EXPECT_EQ(get_platform_id_by_string(nullptr), TP_UNKNOWN);
  EXPECT_EQ(get_platform_id_by_string(""), TP_UNKNOWN);
  EXPECT_STREQ(get_platform_string_by_id(0), "unknown");
  EXPECT_STREQ(get_platform_string_by_id(16), "unknown");
  EXPECT_STREQ(get_platform_string_by_id(-1), "unknown");
  // Sends each id through both lookups and back. It starts at 1 because id 0 yields the name
  // "unknown".
  for (int i = 1; i < TP_TOTAL; i++)
    EXPECT_EQ(get_platform_id_by_string(get_platform_string_by_id(i)), i);
  EXPECT_STREQ(get_platform_string_id(), "linux64");
  EXPECT_STREQ(get_host_platform_string(), "linux");
  EXPECT_STREQ(get_host_arch_string(), "x86_64");
  EXPECT_EQ(get_console_model(), ConsoleModel::UNKNOWN);
  EXPECT_STREQ(get_console_model_revision(6), "LOCKHART");
  EXPECT_STREQ(get_console_model_revision(9), "PRO");
  EXPECT_STREQ(get_console_model_revision(1), "");
  EXPECT_STREQ(get_console_model_revision(3), "");
}

static void on_alarm(int) {}

TEST(Sleep, ContinuesAfterSignals)
{
  struct sigaction sa = {}, old;
  // The handler does nothing, but it has to be there: the default action of SIGALRM ends the
  // process.
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, &old);
  // An alarm every 20 ms interrupts the 300 ms sleep about 15 times. A sleep that returned at the
  // first signal would last only some 20 ms.
  itimerval every_20ms{{0, 20000}, {0, 20000}}, off{};
  setitimer(ITIMER_REAL, &every_20ms, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  sleep_usec(300000);
  auto slept = std::chrono::steady_clock::now() - t0;
  t0 = std::chrono::steady_clock::now();
  sleep_msec(200);
  auto slept_ms = std::chrono::steady_clock::now() - t0;
  // The timer is stopped before the old handler returns, so no alarm can meet the default action.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(slept, std::chrono::microseconds(300000));
  EXPECT_GE(slept_ms, std::chrono::milliseconds(200));
  sleep_msec(0);
  sleep_msec(-5);
  sleep_usec(0);
}

TEST(ProcessServices, LocalTimeDebuggerAndStubs)
{
  TamroDateTime t{};
  EXPECT_EQ(get_local_time(nullptr), -1);
  time_t before = time(nullptr);
  ASSERT_EQ(get_local_time(&t), 0);
  tm lt;
  localtime_r(&before, &lt);
  EXPECT_EQ(t.year, lt.tm_year + 1900);
  // Months count from 1 here, unlike tm_mon, which starts at 0.
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_EQ(t.microsecond, 0u);
  long minutes = 12345;
  EXPECT_EQ(get_timezone_minutes(minutes), 0);
  // The call reports 0 yet leaves its argument as it was.
  EXPECT_EQ(minutes, 12345);
  EXPECT_FALSE(is_debugger_present());
  EXPECT_EQ(get_process_uid(), int(getpid()));

  char buf[8] = "keep";
  EXPECT_FALSE(clipboard::get_clipboard_utf8_text(buf, sizeof(buf)));
  EXPECT_FALSE(clipboard::set_clipboard_utf8_text("x"));
  EXPECT_FALSE(detect_os_compatibility_mode(buf, sizeof(buf)));
  // The refused calls above must not write to the buffer they were given.
  EXPECT_STREQ(buf, "keep");
  int h;
  win32_set_main_wnd(&h);
  EXPECT_EQ(win32_get_main_wnd(), &h);
  win32_set_main_wnd(nullptr);
}

TEST(LimitedBufferWriter, CutsTerminatesAndRefusesMore)
{
  char buf[16];
  memset(buf, 'z', sizeof(buf));
  // The limit of 8 is smaller than the real buffer. It leaves room for 7 characters and the
  // terminator, so "0123456" is what remains of the ten digits.
  LimitedBufferWriter w(buf, 8);
  w.append("0123456789", 10);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(w.remaining, 0);
  w.append("x", 1).aprintf("%d", 5);
  EXPECT_STREQ(buf, "0123456");

  LimitedBufferWriter p(buf, 8);
  p.append("ab", 2); // no terminator written by append
  p.aprintf("%s", "cdefghij");
  EXPECT_STREQ(buf, "abcdefg");
  // "ab" and "cdefghij" make 10 characters, of which 7 fit. Formatted output that was cut leaves
  // remaining below zero, and further calls then change nothing.
  EXPECT_LT(p.remaining, 0);
  EXPECT_LE(p.cursor, buf + 7); // never beyond the buffer
  p.aprintf("more");
  EXPECT_STREQ(buf, "abcdefg");
}

TEST(DebugConsole, OffByDefaultAndFormattedOutputIsBounded)
{
  EXPECT_EQ(get_debug_console_handle(), DEBUG_CONSOLE_OFF);
  EXPECT_EQ(out_debug_str("nothing"), 0);

  FILE *fp = tmpfile();
  set_debug_console_handle(fp);
  std::string big(2000, 'q');
  EXPECT_EQ(out_debug_str_fmt("%s", big.c_str()), 0);
  out_debug_str("!");
  set_debug_console_handle(DEBUG_CONSOLE_OFF);
  rewind(fp);
  char back[4096] = {};
  size_t n = fread(back, 1, sizeof(back), fp);
  fclose(fp);
  // The 2000 characters are cut to 1023 by the formatting call, and the plain call adds one more,
  // which makes 1024.
  EXPECT_EQ(n, 1024u);
  EXPECT_EQ(std::string(back, n), std::string(1023, 'q') + "!");
}
