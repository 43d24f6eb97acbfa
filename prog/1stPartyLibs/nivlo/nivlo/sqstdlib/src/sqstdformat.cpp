// Formatting for scripts and native code: the directives of printf over script values.
#include <sqstdlib/sqstdstring.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Builds text in the VM's scratchpad from a printf-style format. sqstd_format copies plain
// characters through Output, and for each conversion checks the argument's type, rebuilds the
// directive and lets snprintf write it with one value. Arguments are taken in order from the slot
// after the format string. The result stays in the scratchpad, which sqstd_pushstringf uses as
// well, so it must be pushed or copied before the next use.
constexpr SQInteger MAX_FORMAT_LEN = 20;
constexpr SQInteger MAX_WIDTH_DIGITS = 2;

// Reads up to two digits at fmt[n]; a third one raises message. The number read, or -1 after the error.
SQInteger read_digits(HSRAVODIZVM v, const char *fmt, SQInteger len, SQInteger &n, const char *message)
{
  SQInteger value = 0;
  // n moves past the digits for the caller; no digits give 0, and in "%123d" the 3 raises the
  // error.
  for (SQInteger digits = 0; n < len && fmt[n] >= '0' && fmt[n] <= '9'; digits++, n++)
  {
    if (digits == MAX_WIDTH_DIGITS)
    {
      sq_throwerror(v, message);
      return -1;
    }
    value = value * 10 + (fmt[n] - '0');
  }
  return value;
}

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// The buffer starts at the format's length plus 2 and each conversion reserves its own room, which
// is why put has no check. dest may move on growth, so the write position is kept as an offset.
class Output
{
public:
  Output(HSRAVODIZVM vm, SQInteger size) : v(vm), allocated(size), dest(sq_getscratchpad(vm, size)) {}

  void put(char c) { dest[used++] = c; }
  // Grows the buffer by extra bytes, the most one conversion writes.
  void reserve(SQInteger extra)
  {
    allocated += extra;
    dest = sq_getscratchpad(v, allocated);
  }
  template <class T>
  void print(const char *directive, T value)
  {
    const SQInteger room = allocated - used;
    // The directive is built here from checked parts only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = snprintf(dest + used, size_t(room), directive, value);
#pragma GCC diagnostic pop
    // snprintf returns the length it wanted; for a piece that was cut, used advances only to the
    // terminator.
    if (n > 0)
      used += n < room ? n : room - 1;
  }
  void pointDecimals(SQInteger from)
  {
    for (SQInteger i = from; i < used; i++)
      if (dest[i] == ',')
        dest[i] = '.';
  }
  SQInteger size() const { return used; }
  char *finish()
  {
    dest[used] = 0;
    return dest;
  }

private:
  HSRAVODIZVM v;
  SQInteger allocated;
  char *dest;
  SQInteger used = 0;
};
} // namespace

SQRESULT sqstd_format(HSRAVODIZVM v, SQInteger nformatstringidx, SQInteger *outlen, char **output)
{
  const char *fmt = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sq_getstringandsize(v, nformatstringidx, &fmt, &len)))
    return sq_throwerror(v, "string expected");
  Output out(v, len + 2);
  SQInteger nparam = nformatstringidx + 1;
  SQInteger n = 0;
  while (n < len)
  {
    if (fmt[n] != '%')
    {
      out.put(fmt[n++]);
      continue;
    }
    if (n + 1 < len && fmt[n + 1] == '%')
    {
      out.put('%');
      n += 2;
      continue;
    }
    n++;
    if (nparam > sq_gettop(v))
      return sq_throwerror(v, "not enough parameters for the given format string");
    const SQInteger start = n;
    while (n < len && is_flag(fmt[n]))
      n++;
    const SQInteger width = read_digits(v, fmt, len, n, "width format too long");
    if (width < 0)
      return SQ_ERROR;
    SQInteger precision = 0;
    if (n < len && fmt[n] == '.')
    {
      n++;
      precision = read_digits(v, fmt, len, n, "precision format too long");
      if (precision < 0)
        return SQ_ERROR;
    }
    // This bound makes directive large enough: '%', 20 copied characters, "ll", the conversion and
    // the terminator take 25 bytes.
    if (n - start > MAX_FORMAT_LEN)
      return sq_throwerror(v, "format too long");
    // '%', the directive's flags, width and precision, "ll" and the conversion.
    char directive[MAX_FORMAT_LEN + 5];
    directive[0] = '%';
    memcpy(directive + 1, fmt + start, size_t(n - start));
    char *tail = directive + 1 + (n - start);
    const char conv = n < len ? fmt[n] : 0;
    switch (conv)
    {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      {
        SQInteger i = 0;
        if (SQ_FAILED(sq_getinteger(v, nparam, &i)))
          return sq_throwerror(v, "integer expected for the specified format");
        // The value is passed as long long, so the directive needs "ll"; %c takes a plain int.
        if (conv != 'c')
        {
          *tail++ = 'l';
          *tail++ = 'l';
        }
        tail[0] = conv;
        tail[1] = 0;
        out.reserve(width + precision + 102);
        if (conv == 'c')
          out.print(directive, int(i));
        else
          out.print(directive, static_cast<long long>(i));
        break;
      }
      case 'e': case 'E': case 'f': case 'g': case 'G':
      {
        SQFloat f = 0;
        const SQObjectType t = sq_gettype(v, nparam);
        // An integer is accepted and converted, so "%.1f" with 2 gives "2.0".
        if ((t != OT_FLOAT && t != OT_INTEGER) || SQ_FAILED(sq_getfloat(v, nparam, &f)))
          return sq_throwerror(v, "float expected for the specified format");
        tail[0] = conv;
        tail[1] = 0;
        out.reserve(width + precision + 102);
        const SQInteger from = out.size();
        out.print(directive, double(f));
        // Some locales write a decimal comma; starting at from leaves commas in the earlier text
        // alone.
        out.pointDecimals(from);
        break;
      }
      case 's':
      {
        const char *s = nullptr;
        SQInteger slen = 0;
        if (SQ_FAILED(sq_getstringandsize(v, nparam, &s, &slen)))
          return sq_throwerror(v, "string expected for the specified format");
        tail[0] = 's';
        tail[1] = 0;
        out.reserve(width + precision + 2 + slen);
        out.print(directive, s);
        break;
      }
      // Length modifiers, '*' and a format that ends inside a directive land here too, so snprintf
      // is never asked for an argument that was not passed.
      default: return sq_throwerror(v, "invalid format");
    }
    n++;
    nparam++;
  }
  *outlen = out.size();
  *output = out.finish();
  return SQ_OK;
}

SQRESULT sqstd_pushstringf(HSRAVODIZVM v, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  char *buf = sq_getscratchpad(v, 256);
  const int n = vsnprintf(buf, 256, fmt, args);
  va_end(args);
  if (n < 0)
  {
    // A failed conversion still pushes one value, so the caller's stack grows by one either way.
    sq_pushnull(v);
    return SQ_OK;
  }
  // n leaves out the terminator, so 255 fits and 256 needs a second pass with 257 bytes. The first
  // pass used up the argument list, so it is started again.
  if (n >= 256)
  {
    buf = sq_getscratchpad(v, n + 1);
    va_start(args, fmt);
    vsnprintf(buf, size_t(n) + 1, fmt, args);
    va_end(args);
  }
  sq_pushstring(v, buf, n);
  return SQ_OK;
}
