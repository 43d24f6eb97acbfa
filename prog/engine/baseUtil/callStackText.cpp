/*
 * Turns captured stack frames into text. The frames are printed into a buffer first, then an
 * optional callback appends its own text in the space left after them; the String variants wrap
 * this with a large temporary buffer.
 */
#include <debug/tmv_callStackText.h>
#include <util/tmv_string.h>
#include <osApiWrappers/tmv_stackHlp.h>
#include <string.h>

char *stackhelp::ext::get_call_stack(char *buf, unsigned size, stackhelp::CallStackInfo stack,
  stackhelp::ext::CallStackInfo ext)
{
  if (!buf || size == 0)
    return buf;
  stackhlp_get_call_stack(buf, int(size), stack.stack, stack.count);
  size_t len = strlen(buf);
  if (ext.callback)
  {
    int added = ext.callback(buf + len, unsigned(size - len), ext.ctx, ext.extra);
    if (added > 0)
      len += size_t(added);
  }
  // The callback's count may exceed the space it was given, so the terminator is clamped to the
  // last byte of the buffer.
  buf[len < size - 1 ? len : size - 1] = '\0';
  return buf;
}

String stackhelp::ext::get_call_stack_str(stackhelp::CallStackInfo stack, stackhelp::ext::CallStackInfo ext)
{
  String s(strmem);
  s.resize(8192);
  get_call_stack(s.data(), 8192, stack, ext);
  s.updateSz();
  return s;
}

String stackhlp_get_call_stack_str(const void *const *frames, unsigned count)
{
  String s(strmem);
  s.resize(8188);
  stackhlp_get_call_stack(s.data(), 8187, frames, count);
  s.updateSz();
  return s;
}
