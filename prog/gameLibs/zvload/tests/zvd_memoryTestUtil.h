// Shared by the flood tests that bound a fresh child's memory: its peak, and where the figure means something.
#pragma once
#include <sys/resource.h>
#include <stdlib.h>
#include <string>

namespace zvdtest
{
// The process's peak resident memory in KiB.
inline long peak_rss_kb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// ThreadSanitizer keeps several times the program's memory as shadow, and a state for each thread the flooders
// start: its figures tell nothing of the downloader's, and the growth is checked in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_MEASURED = false;
#elif defined(__has_feature)
constexpr bool MEMORY_MEASURED = !__has_feature(thread_sanitizer);
#else
constexpr bool MEMORY_MEASURED = true;
#endif

// AddressSanitizer keeps freed blocks in a quarantine of 256 MB, which the buffers a flood makes and frees fill:
// the children started after this keep none.
inline void children_keep_no_quarantine()
{
  const char *asan = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0").c_str(), 1);
}
} // namespace zvdtest
