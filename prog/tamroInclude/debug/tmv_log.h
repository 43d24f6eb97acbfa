// The engine's one log: levels 0-4 or a four-character tag (first character in the lowest byte).
#pragma once
#include <stdarg.h>
#include <util/tmv_safeArg.h>

enum
{
  LOGLEVEL_FATAL = 0,
  LOGLEVEL_ERR = 1,
  LOGLEVEL_WARN = 2,
  LOGLEVEL_DEBUG = 3,
  LOGLEVEL_REMARK = 4,
};

constexpr int tmv_make_tag(const char (&t)[5])
{
  return int(unsigned(uint8_t(t[0])) | (unsigned(uint8_t(t[1])) << 8) | (unsigned(uint8_t(t[2])) << 16) |
             (unsigned(uint8_t(t[3])) << 24));
}

void logmessage_fmt(int level, const char *fmt, const TamroSafeArg *args, int n);
void cvlogmessage(int level, const char *fmt, va_list ap);
void cdebug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cdebug_(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void __log_set_ctx(const char *file, int line, int level, bool new_line);
void __log_set_ctx_ln(bool new_line);

template <typename... A>
inline void logmessage(int level, const char *fmt, const A &...a)
{
  TMV_SAFE_ARGS(args, a);
  logmessage_fmt(level, fmt, args, int(sizeof...(A)));
}
template <typename... A>
inline void logerr(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_ERR, fmt, a...);
}
template <typename... A>
inline void logwarn(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_WARN, fmt, a...);
}
template <typename... A>
inline void logdbg(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_DEBUG, fmt, a...);
}
template <typename... A>
inline void logremark(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_REMARK, fmt, a...);
}
