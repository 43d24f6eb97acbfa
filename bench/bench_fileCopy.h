// The plain file copies that file-writing benchmarks are measured against: one whole file copied into a new one
// per iteration, by a 32 KiB read/write loop or by copy_file_range.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <string>

inline bool copy_by_read_write(int in, int out, size_t n)
{
  std::unique_ptr<char[]> buf(new char[32768]);
  while (n > 0)
  {
    const ssize_t r = read(in, buf.get(), n < 32768 ? n : 32768);
    if (r <= 0 || write(out, buf.get(), size_t(r)) != r)
      return false;
    n -= size_t(r);
  }
  return true;
}

inline bool copy_by_copy_file_range(int in, int out, size_t n)
{
  while (n > 0)
  {
    const ssize_t r = copy_file_range(in, nullptr, out, nullptr, n, 0);
    if (r <= 0)
      return false;
    n -= size_t(r);
  }
  return true;
}

// Copies `from`, of `size` bytes, into a new file `to` with `copy(in, out, size)` in each iteration; `to` is
// removed at the end.
template <typename CopyFn>
void bench_file_copy(benchmark::State &state, const std::string &from, const std::string &to, size_t size,
  CopyFn &&copy)
{
  for (auto _ : state)
  {
    const int in = open(from.c_str(), O_RDONLY), out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = in >= 0 && out >= 0 && copy(in, out, size);
    if (in >= 0)
      close(in);
    if (out >= 0)
      close(out);
    if (!ok)
      return state.SkipWithError("copy failed");
  }
  unlink(to.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
