// Output buffer of the BLK text writers and the small formatters they share.
#pragma once
#include <generic/tmv_vector.h>
#include <ioSys/tmv_genIo.h>
#include <stddef.h>
#include <stdint.h>

// Collects text in one buffer on the calling thread's frame allocator and hands it to the stream in
// buffer-sized pieces; pieces at least as long as the buffer go to the stream directly. The stream's save
// exception passes through.
class BufferedWriter
{
public:
  // `buf_size` 0 or less means 1024.
  BufferedWriter(IGenSave &cwr, int buf_size);
  BufferedWriter(const BufferedWriter &) = delete;
  BufferedWriter &operator=(const BufferedWriter &) = delete;

  void write(const void *ptr, int size);
  // Hands the waiting bytes to the stream.
  void flush();
  IGenSave &target() { return cwr; }

private:
  tmv::Vector<char> buffer;
  size_t used = 0;
  IGenSave &cwr;
};

void writeString(BufferedWriter &cb, const char *s);
void writeIndent(BufferedWriter &cb, int n);
void writeInt(BufferedWriter &cb, int v);
void writeInt(BufferedWriter &cb, long long v);
void writeIPoint4(BufferedWriter &cb, int x, int y, int z, int w);
// A quoted text whose delimiters and escapes the BLK parser reads back to the same bytes.
void writeStringValue(BufferedWriter &cb, const char *s);

namespace dblk
{
// The third byte of a kept-comment name ('@', 0x0C, kind), 0 for any other name.
inline uint8_t comment_kind(const char *name)
{
  return (name && name[0] == '@' && name[1] == '\x0C') ? uint8_t(name[2]) : uint8_t(0);
}
} // namespace dblk
