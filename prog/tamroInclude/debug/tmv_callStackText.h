// Call-stack text with an optional caller-supplied extension (for instance a script call stack).
#pragma once

class String;

namespace stackhelp
{
struct CallStackInfo
{
  const void *const *stack = nullptr;
  unsigned count = 0;
};

namespace ext
{
struct CallStackInfo
{
  // Writes at most `room` bytes at `out`; returns the number of characters written.
  int (*callback)(char *out, unsigned room, void *ctx, unsigned extra) = nullptr;
  void *ctx = nullptr;
  unsigned extra = 0;
};

char *get_call_stack(char *buf, unsigned size, stackhelp::CallStackInfo stack, stackhelp::ext::CallStackInfo ext);
String get_call_stack_str(stackhelp::CallStackInfo stack, stackhelp::ext::CallStackInfo ext);
} // namespace ext
} // namespace stackhelp

String stackhlp_get_call_stack_str(const void *const *frames, unsigned count);
