// Fatal errors, assertions and quitting.
#pragma once
#include <stdarg.h>
#include <util/tmv_safeArg.h>

using tsg_assertion_handler_t = bool (*)(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const TamroSafeArg *args, int n);
extern tsg_assertion_handler_t tsg_assertion_handler;
bool default_assertion_handler(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const TamroSafeArg *args, int n);

// Hooks of the fatal path (null unless noted).
extern void (*tsg_pre_shutdown_handler)();
// False means the error was handled and the program goes on.
extern bool (*tsg_fatal_handler)(const char *message, const char *stack_text, const char *file, int line);
extern void (*tsg_report_fatal_error)(const char *title, const char *message, const char *stack_text);
extern void (*tsg_shutdown)();
extern void (*tsg_post_shutdown_handler)();
// Per thread: appends context text to a fatal message; returns the characters written.
extern thread_local int (*tsg_fill_fatal_context)(char *buf, int size, bool terse);
class DataBlock;
extern const DataBlock *(*tsg_get_settings)();
extern const DataBlock *(*tsg_get_game_params)();
extern void (*tsg_on_memory_leak_detected_handler)();
extern bool tsg_execute_quiet; // no fatal message box
extern int g_debug_is_in_fatal;

// Raises a fatal error at file:line; returns only when the fatal handler declines (the error was handled).
void _core_fatal_fmt(const char *file, int line, const char *fmt, const TamroSafeArg *args, int n);
void _core_set_fatal_ctx(const char *file, int line);
void _core_cfatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void _core_cvfatal(const char *fmt, va_list ap);

// The quit lock "quitcrit", created once during kernel start-up.
void init_quit_crit_sec();
// Orderly exit; with `restart` the program is executed again with its saved command line and `more`.
[[noreturn]] void quit_game(int status, bool restart = false, const char **more = nullptr);
void shutdown_game_instance(int status);

// Fatal-error report through the modal message box (nothing in quiet mode).
void messagebox_report_fatal_error(const char *title, const char *message, const char *stack_text);
// The message-box text for a fatal error: the message, then the call stack cut to 21 lines.
const char *fatal_message_box_text(char *buf, int size, const char *message, const char *stack_text);

// Demo-mode idle timer.
void tamro_force_demo_mode(bool as_demo, int idle_timeout_ms);
bool tamro_is_demo_mode();
void tamro_demo_reset_idle_timer();
bool tamro_demo_check_idle_timeout();
void tamro_demo_idle_timer_set_IS(bool);
void tamro_demo_final_quit(const char *);

template <typename... A>
inline void tmv_fatal_at(const char *file, int line, const char *fmt, const A &...a)
{
  TMV_SAFE_ARGS(args, a);
  _core_fatal_fmt(file, line, fmt, args, int(sizeof...(A)));
}
#define TMV_FATAL(...) tmv_fatal_at(__FILE__, __LINE__, __VA_ARGS__)

template <typename... A>
inline bool tmv_assert_failed(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const A &...a)
{
  if (!tsg_assertion_handler)
    return false;
  TMV_SAFE_ARGS(args, a);
  return tsg_assertion_handler(verify, file, line, func, cond, fmt, args, int(sizeof...(A)));
}

// The handler returns true to ask for a breakpoint trap; when it returns at all, execution carries on.
#define TMV_ASSERT_IMPL(verify, cond, ...)                                                 \
  do                                                                                       \
  {                                                                                        \
    if (__builtin_expect(!(cond), 0))                                                      \
      if (tmv_assert_failed(verify, __FILE__, __LINE__, __FUNCTION__, #cond, __VA_ARGS__)) \
        __builtin_trap();                                                                  \
  } while (0)
#define G_ASSERT(cond) TMV_ASSERT_IMPL(false, cond, nullptr)
#define G_ASSERTF(cond, ...) TMV_ASSERT_IMPL(false, cond, __VA_ARGS__)
#define G_VERIFY(cond) TMV_ASSERT_IMPL(true, cond, nullptr)
// Assertion with explicit condition text (for checks whose expression is not the reported text).
#define G_ASSERT_TEXT(cond, text) \
  do { if (__builtin_expect(!(cond), 0)) if (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, text, nullptr)) __builtin_trap(); } while (0)
