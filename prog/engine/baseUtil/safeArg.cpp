// The typed formatter: one walk over the format shared by the measuring, buffer and stream outputs.
#include "safeArgConv.h"
#include <debug/tmv_fatal.h>
#include <generic/tmv_vector.h>
#include <util/tmv_cLocale.h>
#include <util/tmv_safeArg.h>
#include <util/tmv_unicode.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>
#include <type_traits>
#include <utility>

using namespace safearg;


namespace
{
// Printed in place of a null text or object, and for wide text that cannot be converted.
const char NULL_TEXT[] = "(null)";

// Passes a broken caller rule to the engine's assert handler. The process traps if the handler
// returns true; otherwise control comes back, so the code after a report must still give a defined
// result.
void report(int line, const char *fn, const char *cond)
{
  if (tmv_assert_failed(false, __FILE__, line, fn, cond, nullptr))
    __builtin_trap();
}

// The UTF-8 form of a wide argument, in the call's one scratch buffer (taken from midmem on first use).
const char *utf8_of(tmv::Vector<char> &scratch, const wchar_t *ws)
{
  if (!ws)
    return NULL_TEXT;
  size_t len = wcslen(ws);
  // Six bytes are reserved for a wide character and one for the terminator. The limit keeps len *
  // 6 + 1 within an int, the type in which the size goes to the converter.
  if (len > size_t(INT_MAX - 1) / 6)
    return NULL_TEXT;
  // The resize may move or overwrite the scratch text, so a pointer from an earlier call is dead
  // after this line. The walk writes one argument out before it converts the next.
  scratch.resize_noinit(uint32_t(len * 6 + 1));
  const char *s = wcs_to_utf8(ws, scratch.data(), int(scratch.size()));
  return s ? s : NULL_TEXT; // a code point without a UTF-8 form
}

// Truncation toward zero to a 32-bit int, as the processor does it: NaN and out-of-range values give INT_MIN.
int trunc_to_int(double d)
{
  // The negated range sends NaN, which fails both comparisons, to INT_MIN. The bounds lie one
  // outside int because truncation follows: 2147483647.9 still gives 2147483647, while
  // 2147483648.0 is rejected.
  if (!(d > double(INT_MIN) - 1.0 && d < double(INT_MAX) + 1.0))
    return INT_MIN;
  return int(d);
}

// Plain "%d", "%u", "%ld" and "%s" are written directly: the same text snprintf would give, without its cost.
template <typename Out, typename I>
bool put_decimal(Out &out, I v)
{
  using U = std::make_unsigned_t<I>;
  // Digits come out last first, so the buffer fills from its end; a 64-bit value needs at most 20
  // characters with its sign. For -45, u becomes 45, then '5', '4' and '-' are stored in that
  // order.
  char tmp[24];
  char *e = tmp + sizeof(tmp), *p = e;
  U u = U(v);
  // The magnitude is taken in the unsigned type, as negating v itself would overflow for the
  // lowest value.
  if constexpr (std::is_signed_v<I>)
    if (v < 0)
      u = U(0) - u;
  do
    *--p = char('0' + u % 10);
  while (u /= 10);
  if constexpr (std::is_signed_v<I>)
    if (v < 0)
      *--p = '-';
  return out.text(p, size_t(e - p));
}
template <typename Out>
bool put_text(Out &out, const char *s)
{
  return out.text(s, strlen(s));
}

// Measures (count_len).
struct MeasureOut
{
  int64_t total = 0;
  bool text(const char *, size_t n)
  {
    total += int64_t(n);
    return true;
  }
  template <typename... A>
  bool format(const char *f, A... a)
  {
    // With a null buffer and size 0, snprintf returns the length it would write. A failure counts
    // as nothing, as in BufferOut, so that both passes agree.
    int r = snprintf(nullptr, 0, f, a...);
    total += r > 0 ? r : 0;
    return true;
  }
  bool marker(const Conversion &c)
  {
    // Four characters surround the conversion text, so "%d" counts as 6. This must match what the
    // other two outputs write.
    total += c.len + 4;
    return true;
  }
  bool printable(const ITamroPrintable &o)
  {
    // The length is taken on the object's word, so length() has to agree with what print() writes
    // later.
    int r = o.length();
    total += r > 0 ? r : 0;
    return true;
  }
};

// Writes into a caller's buffer (print_fmt); every method returns false when the walk must stop.
struct BufferOut
{
  char *buf;
  // pos + room stays equal to the buffer size. room includes the terminator's byte, and 0 means
  // that the buffer is full or the text was cut.
  int pos = 0, room;
  BufferOut(char *b, int size) : buf(b), room(size) {}

  bool text(const char *p, size_t n)
  {
    // Text may take the last byte too; finish() gives it back to the terminator. With size 4,
    // "abcd" leaves pos 4 and room 0, and finish() cuts it to "abc".
    size_t m = n < size_t(room) ? n : size_t(room);
    memcpy(buf + pos, p, m);
    pos += int(m);
    room -= int(m);
    return room > 0;
  }
  template <typename... A>
  bool format(const char *f, A... a)
  {
    int r = snprintf(buf + pos, size_t(room), f, a...);
    if (r < 0)
      r = 0;
    // snprintf returns the full length but keeps a byte for its terminator. With room 4 and r 4,
    // three characters are written, pos moves by 4, and finish() steps back onto the terminator.
    pos += r < room ? r : room;
    room = r > room ? 0 : room - r;
    return room > 0;
  }
  bool marker(const Conversion &c)
  {
    if (c.len + 4 > room)
      return false; // the output ends just before the conversion
    memcpy(buf + pos, "~(", 2);
    memcpy(buf + pos + 2, c.text, c.len);
    memcpy(buf + pos + 2 + c.len, ")~", 2);
    pos += c.len + 4;
    room -= c.len + 4;
    return room > 0;
  }
  bool printable(const ITamroPrintable &o)
  {
    // print() leaves the remaining room in r, so room - r is what it wrote. Clamping r to 0..room
    // keeps pos inside the buffer whatever the object reports.
    int r = room;
    o.print(buf + pos, r);
    if (r < 0 || r > room)
      r = r < 0 ? 0 : room;
    pos += room - r;
    room = r;
    return room > 0;
  }
  int finish()
  {
    // A full buffer gives up its last byte, so the zero below stays inside it. The result is the
    // length without the terminator.
    if (room == 0 && pos > 0)
      pos--;
    buf[pos] = 0;
    return pos;
  }
};

// Writes to a C stream (fprint_fmt); sums the character counts the stream reports.
struct FileOut
{
  FILE *f;
  // The walk's scratch buffer, shared with utf8_of; a printable object overwrites what it held.
  tmv::Vector<char> &scratch;
  int total = 0;
  void add(long r)
  {
    // Negative results of a failed fprintf are skipped, and the sum stops at INT_MAX instead of
    // overflowing.
    if (r > 0)
      total = (int64_t(total) + r > INT_MAX) ? INT_MAX : int(total + r);
  }
  bool text(const char *p, size_t n)
  {
    // A short write counts as far as it went. The output methods here all return true, so a stream
    // error does not end the walk.
    add(long(fwrite(p, 1, n, f)));
    return true;
  }
  template <typename... A>
  bool format(const char *fm, A... a)
  {
    add(fprintf(f, fm, a...));
    return true;
  }
  bool marker(const Conversion &c)
  {
    add(fprintf(f, "~(%.*s)~", c.len, c.text));
    return true;
  }
  // A printable object prints itself into the scratch buffer, which then goes to the stream.
  bool printable(const ITamroPrintable &o)
  {
    int len = o.length();
    if (len <= 0)
      return true;
    // One byte more than length() is offered for a terminator. If print() uses len characters,
    // room comes back as 1 and written is len; a count outside 1..len writes nothing.
    scratch.resize_noinit(uint32_t(len) + 1);
    int room = len + 1;
    o.print(scratch.data(), room);
    int written = len + 1 - room;
    if (written > 0 && written <= len)
      return text(scratch.data(), size_t(written));
    return true;
  }
};

template <typename T, size_t N>
struct Values
{
  T v[N];
  // Copied bytewise, so the source needs no particular alignment, but it must hold N consecutive
  // values.
  explicit Values(const void *p) { memcpy(v, p, sizeof(v)); }
};

template <typename Out, typename T, size_t N, size_t... I>
bool print_values(Out &out, const char *f, const void *p, std::index_sequence<I...>)
{
  // The values expand to N separate arguments, so f must hold N conversions. The casts name the
  // types that varargs carry: double for float, int for int32_t.
  Values<T, N> vals(p);
  if constexpr (std::is_floating_point_v<T>)
    return out.format(f, double(vals.v[I])...);
  else
    return out.format(f, int(vals.v[I])...);
}
template <typename T, size_t N, typename Out>
bool print_values(Out &out, const char *f, const void *p)
{
  return print_values<Out, T, N>(out, f, p, std::make_index_sequence<N>());
}

// The text of "%@" and of an accepted "%~" conversion, chosen by the argument's type.
template <typename Out>
bool print_typed(Out &out, const TamroSafeArg &a, tmv::Vector<char> &scratch, const char *fn)
{
  using SA = TamroSafeArg;
  const void *p = a.value.p;
  // The range test relies on the order of the type codes. It stands before the switch because the
  // cases for these types read through p.
  if (a.varType >= SA::TYPE_COLOR4 && a.varType <= SA::TYPE_PRINTABLE && !p)
    return out.format("%s", NULL_TEXT);
  switch (a.varType)
  {
    case SA::TYPE_STR: return put_text(out, a.value.s ? a.value.s : NULL_TEXT);
    case SA::TYPE_WSTR: return put_text(out, utf8_of(scratch, a.value.ws));
    case SA::TYPE_INT: return put_decimal(out, long(a.value.i));
    case SA::TYPE_DOUBLE: return out.format("%g", a.value.d);
    case SA::TYPE_E3DCOLOR:
    {
      // The top byte is printed last: 0xFF102030 gives (16,32,48,255).
      unsigned c = unsigned(a.value.i);
      return out.format("(%hhu,%hhu,%hhu,%hhu)", (c >> 16) & 0xFFu, (c >> 8) & 0xFFu, c & 0xFFu, c >> 24);
    }
    case SA::TYPE_PTR: return out.format("%p", p);
    case SA::TYPE_COLOR4: return print_values<float, 4>(out, "(%.2f,%.2f,%.2f,%.2f)", p);
    case SA::TYPE_COLOR3: return print_values<float, 3>(out, "(%.2f,%.2f,%.2f)", p);
    case SA::TYPE_POINT2: return print_values<float, 2>(out, "(%.3f,%.3f)", p);
    case SA::TYPE_POINT3: return print_values<float, 3>(out, "(%.3f,%.3f,%.3f)", p);
    case SA::TYPE_POINT4: return print_values<float, 4>(out, "(%.3f,%.3f,%.3f,%.3f)", p);
    case SA::TYPE_DPOINT3: return print_values<double, 3>(out, "(%.6f,%.6f,%.6f)", p);
    case SA::TYPE_IPOINT2: return print_values<int32_t, 2>(out, "(%d,%d)", p);
    case SA::TYPE_IPOINT3: return print_values<int32_t, 3>(out, "(%d,%d,%d)", p);
    case SA::TYPE_IPOINT4: return print_values<int32_t, 4>(out, "(%d,%d,%d,%d)", p);
    case SA::TYPE_TMATRIX:
      return print_values<float, 12>(out,
        "{(%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f)}", p);
    case SA::TYPE_BBOX2: return print_values<float, 4>(out, "(%.3f,%.3f)-(%.3f,%.3f)", p);
    case SA::TYPE_BBOX3: return print_values<float, 6>(out, "(%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)", p);
    case SA::TYPE_IBBOX2: return print_values<int32_t, 4>(out, "(%d,%d)-(%d,%d)", p);
    case SA::TYPE_IBBOX3: return print_values<int32_t, 6>(out, "(%d,%d,%d)-(%d,%d,%d)", p);
    case SA::TYPE_PRINTABLE: return out.printable(*static_cast<const ITamroPrintable *>(p));
    // If execution goes on after the report, the argument prints nothing and the walk continues.
    default: report(__LINE__, fn, "0"); return true;
  }
}

// The conversion text applied to one value, with the star values in front of it.
template <typename Out, typename V>
bool apply(Out &out, const Conversion &c, const int *star, V v)
{
  // c.text becomes the C format here, so it must have passed the c.valid test in walk(). The star
  // values precede v because C reads them first.
  switch (c.stars)
  {
    case 0: return out.format(c.text, v);
    case 1: return out.format(c.text, star[0], v);
    default: return out.format(c.text, star[0], star[1], v);
  }
}

// Integer conversions receive exactly the C type that their length modifier names.
template <typename Out>
bool apply_int(Out &out, const Conversion &c, const int *star, int64_t v)
{
  if (c.conv == 'c')
    return c.lenMod == LenMod::L ? apply(out, c, star, wint_t(v)) : apply(out, c, star, int(v));
  bool sgn = c.conv == 'd' || c.conv == 'i';
  // Length 2 means that nothing stands between '%' and the conversion character, so the direct
  // path loses no flag, width or modifier.
  if (c.len == 2 && (sgn || c.conv == 'u'))
    return sgn ? put_decimal(out, int(v)) : put_decimal(out, unsigned(v));
  // The cast decides how a negative value looks: -1 gives 4294967295 under "%u" and
  // 18446744073709551615 under "%llu".
  switch (c.lenMod)
  {
    case LenMod::L: return sgn ? apply(out, c, star, long(v)) : apply(out, c, star, (unsigned long)(v));
    case LenMod::LL: return sgn ? apply(out, c, star, (long long)(v)) : apply(out, c, star, (unsigned long long)(v));
    case LenMod::J: return sgn ? apply(out, c, star, intmax_t(v)) : apply(out, c, star, uintmax_t(v));
    case LenMod::Z: return sgn ? apply(out, c, star, ssize_t(v)) : apply(out, c, star, size_t(v));
    case LenMod::T: return sgn ? apply(out, c, star, ptrdiff_t(v)) : apply(out, c, star, size_t(v));
    // HH and H come here too, since varargs carry char and short as int and the C formatter
    // narrows them: 300 under "%hhu" prints 44.
    default: return sgn ? apply(out, c, star, int(v)) : apply(out, c, star, unsigned(v));
  }
}

template <typename Out>
bool apply_ptr(Out &out, const Conversion &c, const int *star, const void *p, const char *fn)
{
  // Stars with a pointer are reported as misuse, yet still applied if the handler lets execution
  // go on.
  if (c.stars)
    report(__LINE__, fn, "cwp[0] == 0");
  return apply(out, c, star, p);
}

// A narrow text under "%ls" is handed over as "%s" with the same flags, width and precision.
template <typename Out>
bool apply_narrow(Out &out, const Conversion &c, const int *star, const char *s)
{
  if (!s)
    s = NULL_TEXT;
  if (c.len == 2)
    return put_text(out, s);
  if (c.lenMod != LenMod::L)
    return apply(out, c, star, s);
  // A copy is edited because c is const. In "%-5ls" the 'l' has index 3 of length 5, so 2 bytes,
  // the 's' and the terminator, move down and leave "%-5s".
  Conversion n = c;
  char *l = strrchr(n.text, 'l');
  memmove(l, l + 1, size_t(n.text + n.len - l));
  n.len--;
  return apply(out, n, star, s);
}

// A standard conversion with an argument, after the tables of argument kind and conversion class.
template <typename Out>
bool print_standard(Out &out, const Conversion &c, const int *star, const TamroSafeArg &a,
  tmv::Vector<char> &scratch, const char *fn)
{
  using SA = TamroSafeArg;
  const bool numeric = c.cls == ConvClass::INT || c.cls == ConvClass::FLOAT;
  switch (a.varType)
  {
    case SA::TYPE_INT:
      if (c.cls == ConvClass::INT)
        return apply_int(out, c, star, a.value.i);
      // An argument of another kind is converted first, as the C formatter would otherwise read
      // the wrong type: 3 under "%.1f" prints 3.0.
      if (c.cls == ConvClass::FLOAT)
        return apply(out, c, star, double(a.value.i));
      // Flags and width are dropped here: 42 under "%5s" prints without padding.
      if (c.cls == ConvClass::STR)
        return put_decimal(out, long(a.value.i));
      return apply_ptr(out, c, star, reinterpret_cast<const void *>(intptr_t(a.value.i)), fn);
    case SA::TYPE_DOUBLE:
      if (c.cls == ConvClass::INT)
        return apply_int(out, c, star, trunc_to_int(a.value.d));
      if (c.cls == ConvClass::FLOAT)
        return apply(out, c, star, a.value.d);
      return out.format("%g", a.value.d);
    case SA::TYPE_STR:
      if (numeric)
        return put_text(out, a.value.s ? a.value.s : NULL_TEXT);
      if (c.cls == ConvClass::STR)
        return apply_narrow(out, c, star, a.value.s);
      return apply_ptr(out, c, star, a.value.p, fn);
    case SA::TYPE_WSTR:
      if (numeric)
        return put_text(out, utf8_of(scratch, a.value.ws));
      if (c.cls == ConvClass::PTR)
        return apply_ptr(out, c, star, a.value.p, fn);
      // The walk has already consumed the star arguments; the text is written without applying
      // them.
      if (c.stars)
        return put_text(out, utf8_of(scratch, a.value.ws));
      if (c.lenMod == LenMod::L)
        return apply(out, c, star, a.value.ws ? a.value.ws : L"(null)");
      return apply(out, c, star, utf8_of(scratch, a.value.ws));
    case SA::TYPE_PTR:
      if (numeric)
        return out.format("%p", a.value.p);
      // An untyped pointer under "%s" is read as narrow text, so it must point to such text or be
      // null.
      if (c.cls == ConvClass::STR)
        return apply_narrow(out, c, star, a.value.s);
      return apply_ptr(out, c, star, a.value.p, fn);
    default:
      // Objects passed by address print that address here; their content needs "%@" or "%~".
      if (a.varType >= SA::TYPE_COLOR4 && a.varType <= SA::TYPE_PRINTABLE)
        return c.cls == ConvClass::PTR ? apply_ptr(out, c, star, a.value.p, fn) : out.format("%p", a.value.p);
      return true; // E3DCOLOR and invalid codes print nothing
  }
}

// A name accepted after "%~" and the two argument types it fits; a name with a single type repeats
// it.
struct TypedName
{
  const char *name;
  int len;
  uint32_t code1, code2;
};
const TypedName typed_names[] = {
  {"p2", 2, TamroSafeArg::TYPE_POINT2, TamroSafeArg::TYPE_IPOINT2},
  {"p3", 2, TamroSafeArg::TYPE_POINT3, TamroSafeArg::TYPE_IPOINT3},
  {"p4", 2, TamroSafeArg::TYPE_POINT4, TamroSafeArg::TYPE_IPOINT4},
  {"c4", 2, TamroSafeArg::TYPE_E3DCOLOR, TamroSafeArg::TYPE_COLOR4},
  {"c3", 2, TamroSafeArg::TYPE_COLOR3, TamroSafeArg::TYPE_COLOR3},
  {"tm", 2, TamroSafeArg::TYPE_TMATRIX, TamroSafeArg::TYPE_TMATRIX},
  {"bb2", 3, TamroSafeArg::TYPE_BBOX2, TamroSafeArg::TYPE_IBBOX2},
  {"bb3", 3, TamroSafeArg::TYPE_BBOX3, TamroSafeArg::TYPE_IBBOX3},
};

const TypedName *find_typed_name(const char *p)
{
  // strncmp stops at the terminator, so a format that ends right after "%~" is not read past its
  // end.
  for (const TypedName &t : typed_names)
    if (strncmp(p, t.name, size_t(t.len)) == 0)
      return &t;
  return nullptr;
}

// The walk over an interpreted format (n > 0). Numbers are written with a dot whatever the process locale.
template <typename Out>
void walk(Out &out, const char *fmt, const TamroSafeArg *args, int n, tmv::Vector<char> &scratch, const char *fn)
{
  CLocaleScope cLocale;
  // Index of the next argument. A marker can push it beyond n, hence the tests with >= below.
  int cur = 0;
  const char *p = fmt;
  for (;;)
  {
    const char *pct = strchr(p, '%');
    if (!pct)
    {
      if (*p)
        out.text(p, strlen(p));
      return;
    }
    // A false result means that the output has no room left, so the remaining arguments are not
    // looked at.
    if (pct > p && !out.text(p, size_t(pct - p)))
      return;
    p = pct;
    const char c1 = p[1];
    if (c1 == '%')
    {
      if (!out.text(p, 1))
        return;
      p += 2;
      continue;
    }
    if (c1 == '@' || c1 == '~')
    {
      if (cur >= n)
      {
        // No argument left: the '%' is text and the walk goes on with the '@' or '~'.
        if (!out.text(p, 1))
          return;
        p++;
        continue;
      }
      if (c1 == '@')
      {
        p += 2;
        if (!print_typed(out, args[cur++], scratch, fn))
          return;
        continue;
      }
      const TypedName *t = find_typed_name(p + 2);
      if (!t)
      {
        // An unknown name takes no argument: "%~" is written and the name follows as ordinary
        // text.
        if (!out.text(p, 2))
          return;
        p += 2;
        continue;
      }
      // The argument is consumed even when its type does not fit the name; the conversion then
      // prints as its own text, such as "%~p3" for an int.
      const TamroSafeArg &a = args[cur++];
      const char *conv = p;
      p += 2 + t->len;
      bool more = (a.varType == t->code1 || a.varType == t->code2) ? print_typed(out, a, scratch, fn)
                                                                     : out.text(conv, size_t(2 + t->len));
      if (!more)
        return;
      continue;
    }

    int len = find_conversion_end(p);
    if (!len)
    {
      p++; // a '%' without a conversion character is dropped
      continue;
    }
    Conversion c;
    parse_conversion(c, p, len);
    p += len;
    int star[2] = {0, 0};
    // A star consumes an argument of whatever type, which keeps later arguments in step; one that
    // is not an int leaves 0.
    for (int i = 0; i < c.stars && cur < n; i++, cur++)
      if (args[cur].varType == TamroSafeArg::TYPE_INT)
        star[i] = int(args[cur].value.i);
    // A marker also uses up the value's argument. With the single argument 5, "%d %d" prints "5
    // ~(%d)~", and "% d" prints "~(% )~d" because a space ends a conversion.
    if (cur >= n || !c.valid)
    {
      cur++;
      if (!out.marker(c))
        return;
      continue;
    }
    if (!print_standard(out, c, star, args[cur++], scratch, fn))
      return;
  }
}

int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : int(v); }
} // namespace

int TamroSafeArg::count_len(const char *fmt, const TamroSafeArg *args, int n)
{
  if (!fmt)
    return 0;
  // Without arguments the format is plain text and "%%" keeps both characters. print_fmt and
  // fprint_fmt do the same, so the measured length holds for them.
  if (n <= 0 || !args)
    return clamp_int(int64_t(strlen(fmt)));
  MeasureOut out;
  tmv::Vector<char> scratch(midmem);
  walk(out, fmt, args, n, scratch, "count_len");
  return clamp_int(out.total);
}

int TamroSafeArg::print_fmt(char *buf, int size, const char *fmt, const TamroSafeArg *args, int n)
{
  if (size <= 0 || !buf)
    return 0;
  if (!fmt)
    fmt = "";
  BufferOut out(buf, size);
  if (n <= 0 || !args)
  {
    out.text(fmt, strlen(fmt));
    return out.finish();
  }
  tmv::Vector<char> scratch(midmem);
  walk(out, fmt, args, n, scratch, "print_fmt");
  return out.finish();
}

int TamroSafeArg::fprint_fmt(void *file, const char *fmt, const TamroSafeArg *args, int n)
{
  if (!file || !fmt)
    return 0;
  FILE *f = static_cast<FILE *>(file);
  if (n <= 0 || !args)
  {
    int r = fprintf(f, "%s", fmt);
    return r > 0 ? r : 0;
  }
  tmv::Vector<char> scratch(midmem);
  FileOut out{f, scratch};
  walk(out, fmt, args, n, scratch, "fprint_fmt");
  return out.total;
}

int TamroSafeArg::mixed_print_fmt(char *buf, int size, const char *fmt, const void *args, int n)
{
  // The sign of n tells what args points to: an array of n arguments when it is zero or more, a
  // va_list when it is negative.
  if (n >= 0)
    return print_fmt(buf, size, fmt, static_cast<const TamroSafeArg *>(args), n);
  if (size <= 0 || !buf)
    return 0;
  CLocaleScope cLocale;
  va_list ap;
  // The copy leaves the caller's list where it was.
  va_copy(ap, *static_cast<va_list *>(const_cast<void *>(args)));
  int r = vsnprintf(buf, size_t(size), fmt ? fmt : "", ap);
  va_end(ap);
  if (r < 0)
  {
    buf[0] = 0;
    return 0;
  }
  // vsnprintf returns the uncut length: with size 8 and r 12, the buffer holds 7 characters.
  return r < size ? r : size - 1;
}

int TamroSafeArg::mixed_fprint_fmt(void *file, const char *fmt, const void *args, int n)
{
  if (n >= 0)
    return fprint_fmt(file, fmt, static_cast<const TamroSafeArg *>(args), n);
  if (!file)
    return 0;
  CLocaleScope cLocale;
  va_list ap;
  va_copy(ap, *static_cast<va_list *>(const_cast<void *>(args)));
  int r = vfprintf(static_cast<FILE *>(file), fmt ? fmt : "", ap);
  va_end(ap);
  // A negative result of vfprintf is passed on, while fprint_fmt returns 0 or more.
  return r;
}
