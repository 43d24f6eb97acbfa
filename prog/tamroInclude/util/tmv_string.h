// String: the engine's owned, growable, NUL-terminated text. It carries its allocator (strmem for strings
// built from text) and keeps a used count that includes the NUL: 0 means no text at all.
#pragma once
#include <generic/tmv_vector.h>
#include <util/tmv_safeArg.h>
#include <stdarg.h>
#include <string.h>

class String
{
public:
  String() : mBuf(strmem) {}
  explicit String(IMemAlloc *a) : mBuf(a) {}
  String(const char *s, IMemAlloc *a = strmem) : mBuf(a) { setStr(s); }
  String(const char *s, int len, IMemAlloc *a = strmem) : mBuf(a) { setStr(s, len); }
  // A formatted string: String(0, "%s=%d", name, value).
  template <typename... A>
  String(int hint, const char *fmt, const A &...a) : mBuf(strmem)
  {
    TMV_SAFE_ARGS(args, a);
    vprintf(hint, fmt, args, int(sizeof...(A)));
  }
  String(const String &) = default;
  String(String &&) noexcept = default;
  ~String() = default;
  String &operator=(const String &) = default;
  String &operator=(String &&) noexcept = default;
  String &operator=(const char *s)
  {
    setStr(s);
    return *this;
  }

  // The text; an empty string with no buffer gives "".
  const char *str() const { return mBuf.size() ? mBuf.data() : ""; }
  const char *c_str() const { return str(); }
  char *data() { return mBuf.data(); }
  const char *data() const { return mBuf.data(); }
  int length() const { return mBuf.size() ? int(mBuf.size()) - 1 : 0; }
  // The used count: text bytes and the NUL, 0 for no text.
  uint32_t size() const { return mBuf.size(); }
  uint32_t capacity() const { return mBuf.capacity(); }
  bool empty() const { return !mBuf.size() || !mBuf.data()[0]; }
  char &operator[](int i) { return mBuf.data()[i]; }
  char operator[](int i) const { return mBuf.data()[i]; }
  IMemAlloc *get_allocator() const { return mBuf.get_allocator(); }

  // Sets the used count to `n` bytes (text and NUL), growing by the engine's rule; the bytes are not touched.
  void resize(uint32_t n) { mBuf.resize_noinit(n); }
  void reserve(uint32_t n) { mBuf.reserve(n); }
  // Releases the buffer.
  void clear() { mBuf.reset(); }
  // Recomputes the used count from the NUL position, after text was written into the buffer by hand.
  void updateSz() { mBuf.resize_noinit(mBuf.data() ? uint32_t(strlen(mBuf.data())) + 1 : 0); }

  void setStr(const char *s);
  void setStr(const char *s, int len);

  // Both return the position at which the text went in.
  int insert(int pos, const char *s, int n);
  int append(const char *s, int n);
  int append(const char *s) { return append(s, s ? int(strlen(s)) : 0); }

  // Typed formatting: replace the text, insert at a position, append. `hint` is not used.
  int vprintf(int hint, const char *fmt, const TamroSafeArg *args, int n);
  int vprintf(int pos, int hint, const char *fmt, const TamroSafeArg *args, int n);
  int avprintf(int hint, const char *fmt, const TamroSafeArg *args, int n);
  template <typename... A>
  int printf(int hint, const char *fmt, const A &...a)
  {
    TMV_SAFE_ARGS(args, a);
    return vprintf(hint, fmt, args, int(sizeof...(A)));
  }
  template <typename... A>
  int aprintf(int hint, const char *fmt, const A &...a)
  {
    TMV_SAFE_ARGS(args, a);
    return avprintf(hint, fmt, args, int(sizeof...(A)));
  }

  // C variable arguments through vsnprintf. `hint` is the used count the first attempt starts from.
  int cvprintf(int hint, const char *fmt, va_list ap);
  int cvprintf(int pos, int hint, const char *fmt, va_list ap);
  int cvaprintf(int hint, const char *fmt, va_list ap);

  String &toLower();
  String &toUpper();
  bool prefix(const char *s) const;
  bool suffix(const char *s) const;
  // Only forward search exists for texts.
  const char *find(const char *sub, const char *start = nullptr, bool forward = true) const;
  const char *find(char c, const char *start = nullptr, bool forward = true) const;

  // Every non-overlapping occurrence, left to right.
  String &replaceAll(const char *old, const char *repl);
  // One pass that never goes back: the character after a match or after a failed partial match is not
  // the start of a new match.
  String &replace(const char *old, const char *repl);

  String operator+(const char *s) const;
  String &operator+=(const char *s)
  {
    append(s);
    return *this;
  }
  bool operator==(const char *s) const { return strcmp(str(), s ? s : "") == 0; }
  bool operator==(const String &s) const { return strcmp(str(), s.str()) == 0; }

private:
  tmv::Vector<char> mBuf;

  bool holds(const void *p) const
  {
    return mBuf.data() && p >= mBuf.data() && p < static_cast<const void *>(mBuf.data() + mBuf.capacity());
  }
  bool argsPointInside(const TamroSafeArg *args, int n) const;
  void assignResult(const String &r);
};

namespace tmv
{
template <>
struct is_trivially_relocatable<String> : std::true_type
{};
} // namespace tmv
