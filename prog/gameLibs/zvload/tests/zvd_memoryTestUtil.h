// Shared by the flood tests that bound a fresh child's memory: its peak, and where the figure means something.
#pragma once
#include <sys/resource.h>
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZVD_TEST_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZVD_TEST_ASAN 1
#endif
#ifdef ZVD_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace zvdtest
{
// The process's peak resident memory in KiB.
inline long peak_rss_kb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The growth of the process's memory from its making: the peak resident memory, the figure the user sees.
// AddressSanitizer's allocator pads every block and keeps the pages of freed ones (glibc's malloc_trim does not
// reach it), so a flood's buffers count two to three times there: under it the growth is the peak of the bytes
// the program holds allocated, sampled every millisecond.
class MemoryGrowth
{
public:
#ifdef ZVD_TEST_ASAN
  MemoryGrowth() : start(__sanitizer_get_current_allocated_bytes()), peak(start)
  {
    sampler = std::thread([this] {
      while (!stop.load())
      {
        peak = std::max(peak.load(), __sanitizer_get_current_allocated_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~MemoryGrowth() { kb(); }
  long kb()
  {
    if (sampler.joinable())
    {
      stop = true;
      sampler.join();
    }
    return long((std::max(peak.load(), __sanitizer_get_current_allocated_bytes()) - start) / 1024);
  }

private:
  const size_t start;
  std::atomic<size_t> peak;
  std::atomic<bool> stop{false};
  std::thread sampler;
#else
  long kb() const { return peak_rss_kb() - start; }

private:
  const long start = peak_rss_kb();
#endif
};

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
