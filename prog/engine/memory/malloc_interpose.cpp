// The process's own malloc family: every heap block of the process, whoever asks for it (the C and C++
// runtimes, GTK, libcurl, ...), is a C library block counted in the engine's usage counters.
// Built with -fno-builtin so that the compiler never turns these bodies into calls of themselves.
#include "mem_heap.h"
#include <errno.h>
#include <string.h>
#include <wchar.h>

// GCC names an AddressSanitizer build by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define TMV_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TMV_ASAN_BUILD 1
#endif
#endif

// Referenced at link time by every executable that links the engine, so this object is always linked in.
extern "C" __attribute__((used)) const int tmv_malloc_interpose_anchor = 0;

#if !TMV_NO_MALLOC_INTERPOSE
using namespace tmv_heap;

// The aligned and page-sized forms are replaced too: a block the C library made past the counters
// would be taken off them when freed here.
extern "C"
{
  void *malloc(size_t size) noexcept { return counted(__libc_malloc(size)); }
  void *calloc(size_t n, size_t size) noexcept { return counted(__libc_calloc(n, size)); }
  void *realloc(void *p, size_t size) noexcept { return realloc_counted(p, size); }
  void free(void *p) noexcept { free_counted(p); }

  void *memalign(size_t alignment, size_t size) noexcept
  {
    return counted(alignment ? __libc_memalign(alignment, size) : __libc_valloc(size));
  }
  void *valloc(size_t size) noexcept { return counted(__libc_memalign(4096, size)); }
  void *pvalloc(size_t size) noexcept { return counted(__libc_pvalloc(size)); }
  void *aligned_alloc(size_t alignment, size_t size) noexcept { return counted(__libc_memalign(alignment, size)); }

  int posix_memalign(void **out, size_t alignment, size_t size) noexcept
  {
    *out = memalign(alignment, size);
    return *out ? 0 : ENOMEM;
  }

  void *reallocarray(void *p, size_t n, size_t size) noexcept
  {
    size_t total;
    if (__builtin_mul_overflow(n, size, &total))
    {
      errno = ENOMEM;
      return nullptr;
    }
    return realloc_counted(p, total);
  }

  char *strdup(const char *s) noexcept
  {
    size_t len = strlen(s) + 1;
    char *d = (char *)counted(__libc_malloc(len));
    return d ? (char *)memcpy(d, s, len) : nullptr;
  }

  char *strndup(const char *s, size_t n) noexcept
  {
    size_t len = strnlen(s, n);
    char *d = (char *)counted(__libc_malloc(len + 1));
    if (!d)
      return nullptr;
    memcpy(d, s, len);
    d[len] = '\0';
    return d;
  }

  wchar_t *wcsdup(const wchar_t *s) noexcept
  {
    if (!s)
      return nullptr;
    size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
    wchar_t *d = (wchar_t *)counted(__libc_malloc(bytes));
    return d ? (wchar_t *)memcpy(d, s, bytes) : nullptr;
  }
}
#elif defined(TMV_ASAN_BUILD)
// The sanitizer's heap stands in for the C library's here: like it, a request that cannot be met must give
// null (the engine's own out-of-memory loop and every caller's null check depend on it), not end the process.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif
