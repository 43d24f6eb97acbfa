// A program that sets up crash reporting and then crashes (or dumps) the way its first argument says:
//   breakpad_crash_child MODE DUMP_FOLDER MARKS_FILE [quiet]
// MODE: null, abort, trap, divzero, overflow (an engine thread runs out of stack), watchdog (an unpinged
// one-second watchdog), dump (an explicit dump, then exit 0), nested (the crash-type callback crashes too).
// Its sender is the default one, "bpreport" beside the program. It writes marks, one a line, to MARKS_FILE:
// "ready|<build id>|<startup time>|<log file>" once set up, then one per callback in the order they run.
#include <breakpad/binder.h>
#include <breakpad/safeText.h>
#include <osApiWrappers/tmv_threads.h>
#include <startup/tmv_argv.h>
#include <zovix2/zv_watchdog.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
int marks = -1;
ZvWatchdog *watchdog = nullptr;
bool crash_in_callback = false;

void mark(const char *a, const char *b = "", const char *c = "", const char *d = "")
{
  char line[2048];
  crashdump::SafeText t(line, sizeof(line));
  t.add(a).add(b).add(c).add(d).add("\n");
  (void)!write(marks, t.str(), t.size());
}

void mark_num(const char *what, int64_t v)
{
  char num[24];
  crashdump::SafeText t(num, sizeof(num));
  t.addDec(v);
  mark(what, " ", t.str());
}

void set_crash_type(breakpad::CrashInfo &info)
{
  info.type = watchdog && watchdog->firedEvent.check() ? 1 : 0;
  mark_num("crashtype", info.type);
  if (crash_in_callback)
    *(volatile int *)nullptr = 1;
}
void notify(const breakpad::CrashInfo &info) { mark_num("notify", info.dumpSucceeded); }
void cleanup(const breakpad::CrashInfo &info) { mark_num("cleanup", info.explicitDump); }

// The handler that was there before: it must come back once the crash has been reported.
void previous_handler(int sig)
{
  mark_num("previous", sig);
  signal(sig, SIG_DFL);
}

volatile int never = -1;

__attribute__((noinline)) int recurse(int depth)
{
  if (depth == never)
    return 0;
  volatile char frame[1024];
  frame[0] = char(depth);
  return recurse(depth + 1) + frame[0];
}

class Overflowing final : public TqThread
{
public:
  Overflowing() : TqThread("overflow", 64 << 10) {}
  void execute() override { recurse(0); }
};
} // namespace

int main(int argc, char **argv)
{
  if (argc < 4)
    return 2;
  tsg_init_argv(argc, argv);
  argv = tsg_argv; // the originals now hold the process title
  const char *mode = argv[1];
  marks = open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The handlers that come back after a report are these, whatever a sanitizer run-time installed before main.
  for (int sig : crashdump::ExceptionHandler::CRASH_SIGNALS)
    signal(sig, SIG_DFL);
  if (strcmp(mode, "null") == 0)
    signal(SIGSEGV, &previous_handler);

  breakpad::Product product(true);
  product.name = "CrashChild";
  product.version = "1.2.3.4";
  breakpad::Configuration config;
  config.dumpPath = argv[2];
  config.silent = argc > 4 && strcmp(argv[4], "quiet") == 0;
  config.crashTypeCallback = &set_crash_type;
  config.notifyCallback = &notify;
  config.cleanupCallback = &cleanup;
  breakpad::init(std::move(product), std::move(config));
  if (!breakpad::is_enabled())
    return 3;
  const breakpad::Context &c = *breakpad::get_configuration();
  mark("ready|", c.buildId.str(), "|", (String(c.startupTime.str()) + "|" + c.logFile.str()).str());

  if (strcmp(mode, "null") == 0)
    *(volatile int *)nullptr = 1;
  else if (strcmp(mode, "abort") == 0)
    abort();
  else if (strcmp(mode, "trap") == 0)
    __asm__ volatile("int3");
  else if (strcmp(mode, "divzero") == 0)
  {
    volatile int zero = 0, seven = 7;
    volatile int result = seven / zero;
    (void)result;
  }
  else if (strcmp(mode, "overflow") == 0)
  {
    Overflowing t;
    t.start();
    t.terminate(true);
  }
  else if (strcmp(mode, "watchdog") == 0)
  {
    watchdog = new ZvWatchdog(1);
    watchdog->start();
    sleep(20);
  }
  else if (strcmp(mode, "dump") == 0)
  {
    breakpad::CrashInfo info{};
    info.message = "src/app/main.cpp,12: bad state";
    info.file = "main.cpp";
    info.line = 12;
    breakpad::dump(info);
    mark("dumped");
    return 0;
  }
  else if (strcmp(mode, "nested") == 0)
  {
    crash_in_callback = true;
    *(volatile int *)nullptr = 1;
  }
  return 4;
}
