// The SDK log: formats lines and hands them to at most two sinks installed by the host program.
#pragma once
#include <atomic>
#include <stdarg.h>

class ZvDebug
{
public:
  using Sink = void (*)(const char *text);

  // One member whose string value is hidden by outFilteredJson: divisor 0 or 1 replaces the whole member,
  // n >= 2 shows about the first n-th of the value and stars the rest.
  struct JsonFilter
  {
    const char *name;
    int divisor;
  };

  static std::atomic<bool> appendNewLine;         // a line end follows every line sent to the redirect sink
  static std::atomic<bool> appendNewLineExternal; // the same for the external sink
  static std::atomic<bool> debugThreads;          // prefix every line with the calling thread's id

  static void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
  static void outVaList(const char *fmt, va_list args);
  // Raw block (not necessarily zero-terminated): at most 1024 bytes, control and non-ASCII bytes blanked.
  static void outTab(const char *text, unsigned len);
  // JSON text on one line with the listed string members hidden.
  static void outFilteredJson(const char *text, unsigned len, const JsonFilter *filters, unsigned count);

  // Both return the previous sink; null removes the sink.
  static Sink redirectDebug(Sink fn);
  static Sink setExternalDebug(Sink fn);

private:
  static Sink redirectDbg;
  static Sink extDbg;
};
