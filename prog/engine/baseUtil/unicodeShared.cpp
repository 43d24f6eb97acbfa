// UTF-8 to wide characters into one buffer shared by main-thread callers.
#include <util/tmv_unicode.h>
#include <debug/tmv_fatal.h>

#include <osApiWrappers/tmv_threads.h>

const wchar_t *convert_utf8_to_u16(const char *utf8, int len)
{
  if (!is_main_thread())
  {
    G_ASSERT(is_main_thread());
    return L"???";
  }
  static tmv::Vector<wchar_t> buf(strmem);
  return convert_utf8_to_u16_buf(buf, utf8, len);
}
