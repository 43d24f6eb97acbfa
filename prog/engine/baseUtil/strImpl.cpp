/*
 * Edits and formats a text kept in mBuf, whose size counts the terminator: "abc" has size 4, an
 * empty text 0 or 1. The typed printf forms measure with count_len, resize and then write with
 * print_fmt, while the va_list forms run vsnprintf and repeat it if the capacity was short. A
 * resize may move the text, so sources inside our own buffer are first copied or formatted into
 * another String. append() and the forms that take a position end in insert(), and results built
 * aside return through assignResult().
 */
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_localConv.h>
#include <util/tmv_cLocale.h>
#include <util/tmv_string.h>
#include <stdio.h>
#include <string.h>


void String::setStr(const char *s)
{
  if (!s || !*s)
  {
    // The storage stays, so a zero is written for callers who still read it through data().
    mBuf.resize_noinit(0);
    if (mBuf.data())
      mBuf.data()[0] = 0;
    return;
  }
  setStr(s, int(strlen(s)));
}

void String::setStr(const char *s, int len)
{
  if (!s || len <= 0)
    return setStr(nullptr);
  // The resize below could move or overwrite s, so it is copied first. The second call gets text
  // outside the buffer and does not come back here.
  if (holds(s))
  {
    String copy(s, len, get_allocator());
    return setStr(copy.data(), len);
  }
  mBuf.resize_noinit(uint32_t(len) + 1);
  memcpy(mBuf.data(), s, size_t(len));
  mBuf.data()[len] = 0;
}

int String::insert(int pos, const char *s, int n)
{
  if (s && n > 0 && holds(s))
  {
    String copy(s, n, get_allocator());
    return insert(pos, copy.data(), n);
  }
  // There is no terminator to move yet, so the text is built from nothing and pos is ignored. A
  // null s stands for n spaces, here and below.
  if (mBuf.size() == 0)
  {
    if (n < 1)
      return 0;
    mBuf.resize_noinit(uint32_t(n) + 1);
    if (s)
      memcpy(mBuf.data(), s, size_t(n));
    else
      memset(mBuf.data(), ' ', size_t(n));
    mBuf.data()[n] = 0;
    return 0;
  }
  int textLen = int(mBuf.size()) - 1;
  // A position outside the text, such as the -1 from append(), means its end.
  if (pos < 0 || pos > textLen)
    pos = textLen;
  if (n < 1)
    return textLen;
  uint32_t oldUsed = mBuf.size();
  mBuf.resize_noinit(oldUsed + uint32_t(n));
  char *d = mBuf.data();
  // The tail moves with its terminator. Inserting "XY" at 1 into "abc" moves the 3 bytes "bc" and
  // zero from 1 to 3, giving "aXYbc".
  memmove(d + pos + n, d + pos, oldUsed - uint32_t(pos));
  if (s)
    memcpy(d + pos, s, size_t(n));
  else
    memset(d + pos, ' ', size_t(n));
  return pos;
}

int String::append(const char *s, int n)
{
  // With nothing to add the result is the text length, or -1 when the size is 0.
  if (n < 1)
    return int(mBuf.size()) - 1;
  return insert(-1, s, n);
}

// A text argument inside our own buffer would be overwritten or freed while it is formatted.
bool String::argsPointInside(const TamroSafeArg *args, int n) const
{
  if (!mBuf.data())
    return false;
  for (int i = 0; i < n; i++)
    if ((args[i].varType == TamroSafeArg::TYPE_STR || args[i].varType == TamroSafeArg::TYPE_PTR) && holds(args[i].value.p))
      return true;
  return false;
}

void String::assignResult(const String &r) { setStr(r.str(), r.length()); }

int String::vprintf(int hint, const char *fmt, const TamroSafeArg *args, int n)
{
  // Tested before the resize, which would destroy the text that such an argument points to.
  if (argsPointInside(args, n))
  {
    String r(get_allocator());
    int len = r.vprintf(hint, fmt, args, n);
    assignResult(r);
    return len;
  }
  int len = TamroSafeArg::count_len(fmt, args, n);
  mBuf.resize_noinit(uint32_t(len) + 1);
  return TamroSafeArg::print_fmt(mBuf.data(), len + 1, fmt, args, n);
}

int String::vprintf(int pos, int, const char *fmt, const TamroSafeArg *args, int n)
{
  int len = TamroSafeArg::count_len(fmt, args, n);
  size_t room = size_t(len) + 1 > 16 ? size_t(len) + 1 : 16;
  char *tmp = static_cast<char *>(strmem->alloc(room));
  // The text is complete before insert() touches the buffer, so arguments may point into our own
  // text. The result is the formatted length, not the position.
  TamroSafeArg::print_fmt(tmp, len + 1, fmt, args, n);
  insert(pos, tmp, len);
  strmem->free(tmp);
  return len;
}

int String::avprintf(int hint, const char *fmt, const TamroSafeArg *args, int n)
{
  int prevLen = mBuf.size() > 1 ? int(mBuf.size()) - 1 : 0;
  if (prevLen != 0 && size_t(prevLen) != strlen(mBuf.data()))
    if (tmv_assert_failed(false, __FILE__, __LINE__, "avprintf", "prev_len == 0 || prev_len == strlen(data())",
          "String::avprintf requires valid size. Use updateSz() to fix the issue!"))
      __builtin_trap();
  if (argsPointInside(args, n))
  {
    String r(get_allocator());
    int len = r.vprintf(hint, fmt, args, n);
    // The new text starts on the old terminator. Adding "7" to "ab" gives 2 + 1 + 1 = 4 bytes, and
    // the result is 1, the length added.
    mBuf.resize_noinit(uint32_t(prevLen + len) + 1);
    memcpy(mBuf.data() + prevLen, r.str(), size_t(len) + 1);
    return len;
  }
  int len = TamroSafeArg::count_len(fmt, args, n);
  mBuf.resize_noinit(uint32_t(prevLen + len) + 1);
  return TamroSafeArg::print_fmt(mBuf.data() + prevLen, len + 1, fmt, args, n);
}

int String::cvprintf(int hint, const char *fmt, va_list ap)
{
  CLocaleScope cLocale;
  mBuf.resize_noinit(hint > 0 ? uint32_t(hint) : 0);
  va_list cp;
  // A va_list can be walked once; the first pass uses the copy so that ap is still fresh for the
  // second.
  va_copy(cp, ap);
  int r = vsnprintf(mBuf.data(), mBuf.capacity(), fmt, cp);
  va_end(cp);
  if (r < 0)
  {
    mBuf.resize_noinit(0);
    return r;
  }
  // The terminator needs a byte as well: a capacity of 16 holds r = 15, but r = 16 needs the
  // second pass.
  if (uint32_t(r) >= mBuf.capacity())
  {
    mBuf.resize_noinit(uint32_t(r) + 1);
    vsnprintf(mBuf.data(), mBuf.capacity(), fmt, ap);
  }
  mBuf.resize_noinit(uint32_t(r) + 1);
  mBuf.shrink_to_fit();
  return r;
}

int String::cvprintf(int pos, int hint, const char *fmt, va_list ap)
{
  String tmp(get_allocator());
  int r = tmp.cvprintf(hint, fmt, ap);
  // A failed format leaves the text unchanged and its negative result is returned.
  if (r >= 0)
    insert(pos, tmp.data(), r);
  return r;
}

int String::cvaprintf(int hint, const char *fmt, va_list ap)
{
  return cvprintf(mBuf.size() ? int(mBuf.size()) - 1 : 0, hint, fmt, ap);
}

String &String::toLower()
{
  if (mBuf.data())
    dd_strlwr(mBuf.data());
  return *this;
}

String &String::toUpper()
{
  if (mBuf.data())
    dd_strupr(mBuf.data());
  return *this;
}

bool String::prefix(const char *s) const
{
  if (!s)
    return true;
  size_t n = strlen(s);
  return strncmp(str(), s, n) == 0;
}

bool String::suffix(const char *s) const
{
  if (!s)
    return true;
  size_t n = strlen(s), len = size_t(length());
  // The length test comes first, as len - n would wrap for a suffix longer than the text.
  return len >= n && memcmp(str() + len - n, s, n) == 0;
}

const char *String::find(const char *sub, const char *start, bool forward) const
{
  if (!forward)
    if (tmv_assert_failed(true, __FILE__, __LINE__, "find", "forward == true", nullptr))
      __builtin_trap();
  if (!sub)
    return nullptr;
  return strstr(start ? start : str(), sub);
}

const char *String::find(char c, const char *start, bool forward) const
{
  if (empty())
    return nullptr;
  const char *b = mBuf.data(), *e = b + length();
  if (start && (start < b || start > e))
    return nullptr;
  if (forward)
  {
    const char *s = start ? start : b;
    return static_cast<const char *>(memchr(s, c, size_t(e - s)));
  }
  const char *s = start ? start : e;
  // The backward search covers the characters before start and not start itself, so a hit can be
  // passed back in: in "a/b/c", '/' is found at 3, then at 1.
  return static_cast<const char *>(memrchr(b, c, size_t(s - b)));
}

String &String::replaceAll(const char *old, const char *repl)
{
  if (empty())
    return *this;
  const size_t oldLen = old ? strlen(old) : 0, replLen = repl ? strlen(repl) : 0;
  // A text without the old part stays as it is, with no copy made.
  const char *first = oldLen ? strstr(str(), old) : nullptr;
  if (!first)
    return *this;
  String r(strmem);
  r.reserve(mBuf.size() > 16 ? mBuf.size() : 16);
  const char *run = str();
  for (const char *hit = first; hit; hit = strstr(run, old))
  {
    r.append(run, int(hit - run));
    // A null repl has length 0, and append() returns before it would treat null as spaces. The
    // hits are thus removed.
    r.append(repl, int(replLen));
    // The search goes on after the hit, so hits do not overlap: "aaa" with "aa" replaced by "b"
    // gives "ba".
    run = hit + oldLen;
  }
  r.append(run, int(strlen(run)));
  assignResult(r);
  return *this;
}

String &String::replace(const char *old, const char *repl)
{
  if (!old)
    old = "";
  const int oldLen = int(strlen(old)), replLen = repl ? int(strlen(repl)) : 0;
  String r(strmem);
  const char *text = str(), *seg = text;
  int k = 0; // cursor into `old`
  const char *c = text;
  for (; *c; c++)
  {
    // A match is noticed on the character after it, so it began at c - oldLen; one that ends the
    // text is handled after the loop. In "xaby" with "ab" replaced by "Q", c is at 'y' when "x"
    // and "Q" are appended.
    if (k == oldLen)
    {
      r.append(seg, int(c - oldLen - seg));
      r.append(repl, replLen);
      seg = c;
      k = 0;
      continue;
    }
    k = (*c == old[k]) ? k + 1 : 0;
  }
  if (k == oldLen)
  {
    r.append(seg, int(c - oldLen - seg));
    r.append(repl, replLen);
  }
  else
    r.append(seg, int(c - seg));
  assignResult(r);
  return *this;
}

String String::operator+(const char *s) const
{
  const bool hasS = s && *s;
  if (!empty() && hasS)
  {
    uint32_t sl = uint32_t(strlen(s));
    String r(strmem);
    // size() already counts the terminator, so size() + sl is the exact need and the append does
    // not have to grow the buffer.
    r.reserve(mBuf.size() + sl > 16 ? mBuf.size() + sl : 16);
    r.setStr(str(), length());
    r.append(s, int(sl));
    return r;
  }
  if (!hasS)
  {
    String r(midmem);
    r.reserve(mBuf.size() > 16 ? mBuf.size() : 16);
    r.mBuf.resize_noinit(mBuf.size());
    if (mBuf.size())
      memcpy(r.mBuf.data(), mBuf.data(), mBuf.size());
    return r;
  }
  return String(s, strmem);
}
