// A fixed-size set of bits, one per manifest file, in 64-bit words (the last one partly used).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <zovix2/zv_types.h>

class ZvdBitset
{
public:
  // Makes n bits, all clear.
  void reset(size_t n)
  {
    bits = n;
    words.assign((n + 63) / 64, 0);
  }
  size_t size() const { return bits; }
  bool test(size_t i) const { return i < bits && (words[i / 64] >> (i % 64)) & 1; }
  void set(size_t i, bool on = true)
  {
    if (i >= bits)
      return;
    if (on)
      words[i / 64] |= uint64_t(1) << (i % 64);
    else
      words[i / 64] &= ~(uint64_t(1) << (i % 64));
  }
  size_t count() const
  {
    size_t n = 0;
    for (uint64_t w : words)
      n += size_t(__builtin_popcountll(w));
    return n;
  }
  void clear()
  {
    bits = 0;
    words.clear();
  }
  bool empty() const { return bits == 0; }
  const zv::vector<uint64_t> &data() const { return words; }

private:
  zv::vector<uint64_t> words;
  size_t bits = 0;
};
