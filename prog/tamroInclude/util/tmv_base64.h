// One Base64 text (RFC 4648: standard alphabet with padding, or the URL-safe alphabet without it) and its
// conversion from and to bytes.
#pragma once

#include <stddef.h>

class String;

class Base64
{
public:
  Base64() = default;
  Base64(const Base64 &) = delete;
  Base64 &operator=(const Base64 &) = delete;
  ~Base64();

  Base64 &operator=(const char *text);

  void encode(const unsigned char *bytes, int len);
  // '-' and '_' in place of '+' and '/', no padding.
  void encode_urlsafe(const unsigned char *bytes, int len);

  // The most bytes the text can decode to.
  int decodeLength() const;
  // Writes at most decodeLength() bytes into out and returns how many it wrote.
  int decode(unsigned char *out) const;
  // Decodes into a C string: only the bytes before the first NUL byte are kept.
  void decode(String &out) const;
  // Turns the held text into the standard alphabet (in place) and decodes it.
  void decode_urlsafe(String &out) const;

  const char *c_str() const { return data ? data : ""; }
  int length() const { return len; }
  int capacity() const { return cap; }

private:
  // Makes room for `need` bytes, reusing the buffer when it is large enough; false when need is beyond what
  // the 32-bit length can describe.
  bool reserve(size_t need);

  char *data = nullptr; // NUL-terminated text from memalloc, null while nothing was allocated
  int len = 0;
  int cap = 0;
};
