// Bounded text writer over a caller's buffer.
#pragma once
#include <stdarg.h>

struct LimitedBufferWriter
{
  char *cursor;
  int remaining; // bytes left including the terminator; 0 or less = full

  LimitedBufferWriter(char *buf, int size) : cursor(buf), remaining(size) {}
  LimitedBufferWriter &append(const char *text, int len);
  LimitedBufferWriter &avprintf(const char *fmt, va_list args);
  LimitedBufferWriter &aprintf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};
