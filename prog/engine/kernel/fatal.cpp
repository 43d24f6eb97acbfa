// The one path that ends the process on an unrecoverable error, and the default assertion handler.
#include <debug/tmv_fatal.h>
#include "logInternal.h"
#include <osApiWrappers/tmv_dbgStr.h>
#include <debug/tmv_callStackText.h>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_cpuJobs.h>
#include <osApiWrappers/tmv_critsec.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_stackHlp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

tsg_assertion_handler_t tsg_assertion_handler = &default_assertion_handler;
void (*tsg_pre_shutdown_handler)() = nullptr;
// Returns false to let the program go on; true, or no handler at all, ends it.
bool (*tsg_fatal_handler)(const char *, const char *, const char *, int) = nullptr;
void (*tsg_report_fatal_error)(const char *, const char *, const char *) = nullptr;
void (*tsg_shutdown)() = nullptr;
void (*tsg_post_shutdown_handler)() = nullptr;
thread_local int (*tsg_fill_fatal_context)(char *, int, bool) = nullptr;
static const DataBlock *no_settings() { return nullptr; }
static void no_leak_handler() {}
// These getters can be called without a null test, but their result is null while the defaults are
// in place.
const DataBlock *(*tsg_get_settings)() = &no_settings;
const DataBlock *(*tsg_get_game_params)() = &no_settings;
void (*tsg_on_memory_leak_detected_handler)() = &no_leak_handler;
bool tsg_execute_quiet = false;
int g_debug_is_in_fatal = 0;

// Fatal origin of the calling thread.
static thread_local const char *origin_file = "<unknown>";
static thread_local int origin_line = 0;
static thread_local void *origin_stack[64];
static thread_local unsigned origin_stack_count = 0;

static CritSecStorage quit_cs;
static bool quit_cs_created = false;

void init_quit_crit_sec()
{
  // Repeated calls do nothing; until the first one, vfatal runs without the lock.
  if (quit_cs_created)
    return;
  create_critical_section(&quit_cs, "quitcrit");
  quit_cs_created = true;
}

// The hooks being run; a hook already on the stack is not called again (a fatal error inside a fatal
// hook does not re-enter it). Beyond 16 entries the depth is counted only.
struct CallbackGuard
{
  static void *callbacks[16];
  static int next;

  explicit CallbackGuard(void *hook)
  {
    if (!hook)
      return;
    int depth = next < 16 ? next : 16;
    for (int i = 0; i < depth; i++)
      if (callbacks[i] == hook)
        return;
    if (next < 16)
      callbacks[next] = hook;
    // Counted even when the hook was not stored, because the destructor takes one off for each
    // entered guard.
    next++;
    entered = true;
  }
  ~CallbackGuard()
  {
    if (entered)
      next--;
  }
  bool entered = false;
};
void *CallbackGuard::callbacks[16];
int CallbackGuard::next = 0;

void _core_set_fatal_ctx(const char *file, int line)
{
  if (file && line >= 0)
  {
    // For example, ../../prog/a.cpp becomes prog/a.cpp.
    while (*file == '.' || *file == '/' || *file == '\\')
      file++;
    // Only the pointer is kept, so the string must outlive the thread's later fatal errors, as a
    // __FILE__ literal does.
    origin_file = file;
    origin_line = line;
  }
  // Taken even when the file is rejected, so the stack is that of the current call.
  origin_stack_count = stackhlp_fill_stack(origin_stack, 64, 0);
}

static void close_all();

// Formats, logs and reports a fatal error, then ends the process unless the handler lets it go on.
// With n of 0 or more, args is an array of TamroSafeArg; with -1 it points to a va_list.
static void vfatal(const char *fmt, const void *args, int n)
{
  __atomic_exchange_n(&g_debug_is_in_fatal, 1, __ATOMIC_ACQ_REL);
  struct Reset
  {
    // Lowers the flag on the handled return; quit_game exits without unwinding, so there the flag
    // stays set.
    ~Reset() { __atomic_store_n(&g_debug_is_in_fatal, 0, __ATOMIC_RELEASE); }
  } reset;

  // Tried first so that a thread that has to wait leaves a trace in the log.
  if (quit_cs_created && !try_enter_critical_section(&quit_cs))
  {
    logdbg("enter_quit_critsec");
    enter_critical_section(&quit_cs);
  }
  flush_debug_file();
  if (CallbackGuard g((void *)tsg_pre_shutdown_handler); g.entered)
    tsg_pre_shutdown_handler();

  // Static and therefore shared by threads; quit_cs, once created, keeps others out while it is in
  // use.
  static char message[4096];
  int len = TamroSafeArg::mixed_print_fmt(message, sizeof(message), fmt ? fmt : "", args, n);
  if (tsg_fill_fatal_context && len < int(sizeof(message)) - 1)
  {
    int w = tsg_fill_fatal_context(message + len, int(sizeof(message)) - len, false);
    // The hook may report more than it could store: 4000 plus 200 is past the end, so the
    // terminator goes to index 4095.
    len += w > 0 ? w : 0;
    message[len < int(sizeof(message)) ? len : int(sizeof(message)) - 1] = '\0';
  }

  static char stack_text[8192];
  stackhelp::ext::get_call_stack(stack_text, sizeof(stack_text), {origin_stack, origin_stack_count}, {});

  logmessage(LOGLEVEL_FATAL, "FATAL ERROR:\n%s,%d:\n    %s\n%s", origin_file, origin_line, (const char *)message,
    (const char *)stack_text);
  flush_debug_file();
  // Before the log has a file and without a console, the line above reached nobody: a fatal error must
  // not vanish without a word.
  if (!debug_internal::current_stream(debug_internal::SLOT_DEBUG) && get_debug_console_handle() == DEBUG_CONSOLE_OFF)
  {
    fprintf(stderr, "FATAL ERROR:\n%s,%d:\n    %s\n%s\n", origin_file, origin_line, message, stack_text);
    fflush(stderr);
  }

  bool go_on = false;
  // A handler already running is not entered again, so a fatal error raised inside it ends the
  // process.
  if (CallbackGuard g((void *)tsg_fatal_handler); g.entered)
    go_on = !tsg_fatal_handler(message, stack_text, origin_file, origin_line);
  if (go_on)
  {
    // Without this the next fatal error in another thread would wait forever.
    if (quit_cs_created)
      leave_critical_section(&quit_cs);
    return; // handled: the program goes on
  }

  close_all();
  flush_debug_file();
  if (CallbackGuard g((void *)tsg_report_fatal_error); g.entered)
    tsg_report_fatal_error("FATAL ERROR", message, stack_text);
  quit_game(1, false, nullptr);
}

void _core_fatal_fmt(const char *file, int line, const char *fmt, const TamroSafeArg *args, int n)
{
  _core_set_fatal_ctx(file, line);
  vfatal(fmt, args, n);
}

void _core_cvfatal(const char *fmt, va_list ap)
{
  va_list cp;
  va_copy(cp, ap);
  vfatal(fmt, &cp, -1);
  va_end(cp);
}

void _core_cfatal(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfatal(fmt, &ap, -1);
  va_end(ap);
}

bool default_assertion_handler(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const TamroSafeArg *args, int n)
{
  const char *shown_file = file ? file : "";
  while (*shown_file == '.' || *shown_file == '/' || *shown_file == '\\')
    shown_file++;
  char text[1024];
  int w = snprintf(text, sizeof(text), "%s failed in %s:%d,%s() :\n\"%s\"%s%s\n", verify ? "verify" : "assert",
    shown_file, line, func ? func : "", cond ? cond : "", fmt ? "\n\n" : "", fmt ? fmt : "");
  // snprintf returns the full length it wanted, so 1024 or more means the text was cut; the last
  // four bytes become three dots and the terminator.
  if (w >= int(sizeof(text)))
    memcpy(text + sizeof(text) - 4, "...", 4);

  // With a debugger attached the failure is only logged and true is returned; otherwise it is a
  // fatal error, and false is returned if the fatal handler lets the program go on.
  if (is_debugger_present())
  {
    logmessage_fmt(LOGLEVEL_ERR, text, args, n);
    flush_debug_file();
    return true;
  }
  _core_fatal_fmt(file, line, text, args, n);
  return false;
}

static void close_all()
{
  flush_debug_file();
  // Raised before the hooks so that jobs are already told to stop when shutdown begins.
  cpujobs::abortJobsRequested = true;
  if (CallbackGuard g((void *)tsg_shutdown); g.entered)
    tsg_shutdown();
  if (CallbackGuard g((void *)tsg_post_shutdown_handler); g.entered)
    tsg_post_shutdown_handler();
  flush_debug_file();
}

extern char **tsg_argv;
extern int tsg_argc;
extern char **environ;

static void flush_all_std_and_debug()
{
  logdbg("flush_all_std_and_debug\n");
  flush_debug_file();
  fflush(stdout);
  fflush(stderr);
  close_debug_files();
}

void shutdown_game_instance(int status)
{
  if (status != -1)
    close_all();
  logdbg("shutdown with code %d\n", status);
  flush_all_std_and_debug();
}

void quit_game(int status, bool restart, const char **more)
{
  if (status != -1)
    close_all();
  logdbg("shutdown with code %d\n", status);
  logdbg("Exit with code %d\n", status);
  if (restart && tsg_argv && tsg_argv[0])
  {
    // At most 31 entries are filled, so the last stays null, as execve requires.
    char *argv[32] = {};
    int c = 0;
    for (; c < tsg_argc && c < 31 && tsg_argv[c]; c++)
      argv[c] = tsg_argv[c];
    for (int i = 0; more && more[i] && c < 31; i++)
      argv[c++] = const_cast<char *>(more[i]);
    // execve replaces the process without flushing buffered output, and returns only on failure;
    // then the normal exit follows.
    flush_debug_file();
    execve(argv[0], argv, environ);
    logerr("restart: execve(%s) failed", argv[0]);
  }
  flush_all_std_and_debug();
  // A positive status skips exit handlers and static destructors, so buffered output depends on
  // the flush above; 0 and below run them.
  if (status > 0)
    _exit(status);
  exit(status);
}
