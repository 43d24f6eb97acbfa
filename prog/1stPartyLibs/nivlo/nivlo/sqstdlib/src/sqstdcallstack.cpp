// The call-stack text: the frames from the innermost out, then the locals of the ten innermost frames, one
// line each by the value's type. The same pieces are printed one by one or collected into one string.
#include <debug/tmv_fatal.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstring.h>
#include <sqtrace.h>
#include <sqvm.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace
{
constexpr SQInteger LOCALS_LEVELS = 10;
constexpr SQInteger ARRAY_SHOWN = 4;
constexpr SQInteger TABLE_SHOWN = 3;
constexpr SQUnsignedInteger BUILDER_STEP = 128;

// Where the pieces of the text go.
class StackText
{
public:
  void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    va_list args;
    va_start(args, fmt);
    vput(fmt, args);
    va_end(args);
  }

  // A piece without conversions.
  void text(const char *s) { vtext(s, strlen(s)); }

protected:
  virtual void vput(const char *fmt, va_list args) = 0;
  virtual void vtext(const char *s, size_t len) = 0;
  ~StackText() = default;
};

// Each piece through the VM's error print function.
class PrintedText final : public StackText
{
public:
  PrintedText(HSRAVODIZVM v, SQPRINTFUNCTION f) : vm(v), print(f) {}

protected:
  void vput(const char *fmt, va_list args) override
  {
    char small[256];
    va_list measure;
    va_copy(measure, args);
    const int n = vsnprintf(small, sizeof(small), fmt, measure);
    va_end(measure);
    if (n < 0)
      return;
    if (size_t(n) < sizeof(small))
    {
      print(vm, "%s", small);
      return;
    }
    std::string big(size_t(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, args);
    print(vm, "%s", big.c_str());
  }

  void vtext(const char *s, size_t) override { print(vm, "%s", s); }

private:
  HSRAVODIZVM vm;
  SQPRINTFUNCTION print;
};

// The pieces collected in a buffer of the VM's allocator that grows in steps of 128 bytes.
class BuiltText final : public StackText
{
public:
  explicit BuiltText(HSRAVODIZVM v) : ctx(sq_getallocctx(v))
  {
    data = static_cast<char *>(sq_malloc(ctx, BUILDER_STEP));
    if (data)
      capacity = BUILDER_STEP;
  }
  ~BuiltText()
  {
    if (data)
      sq_free(ctx, data, capacity);
  }
  BuiltText(const BuiltText &) = delete;
  BuiltText &operator=(const BuiltText &) = delete;

  bool valid() const { return data != nullptr; }
  void pushTo(HSRAVODIZVM v) const { sq_pushstring(v, data, SQInteger(written)); }

protected:
  // A piece is formatted into the free space at once; one that does not fit (its length and terminator
  // measured so) grows the buffer and is formatted again.
  void vput(const char *fmt, va_list args) override
  {
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(data + written, capacity - written, fmt, args);
    if (n >= 0 && !fits(SQUnsignedInteger(n)) && grow(SQUnsignedInteger(n)))
      vsnprintf(data + written, capacity - written, fmt, again);
    va_end(again);
    // A piece that failed to format, or that found no room, is left out; the rest of the text is built.
    if (n >= 0 && fits(SQUnsignedInteger(n)))
      written += SQUnsignedInteger(n);
    else
      data[written] = 0;
  }
  void vtext(const char *s, size_t len) override
  {
    if (!fits(len) && !grow(len))
      return;
    memcpy(data + written, s, len + 1);
    written += len;
  }

private:
  bool fits(SQUnsignedInteger len) const { return len + 1 <= capacity - written; }
  // Room for a piece of len bytes and its terminator: capacity + 128 + the shortfall rounded down to a
  // multiple of 128.
  bool grow(SQUnsignedInteger len)
  {
    const SQUnsignedInteger shortfall = len + 1 - (capacity - written);
    const SQUnsignedInteger grown = capacity + BUILDER_STEP + shortfall / BUILDER_STEP * BUILDER_STEP;
    char *p = static_cast<char *>(sq_realloc(ctx, data, capacity, grown));
    if (!p)
      return false;
    data = p;
    capacity = grown;
    return true;
  }

  SQAllocContextT *ctx;
  char *data = nullptr;
  SQUnsignedInteger capacity = 0, written = 0;
};

HSQOBJECT top_object(HSRAVODIZVM v)
{
  HSQOBJECT o{};
  sq_getstackobj(v, -1, &o);
  return o;
}

// The VM's string conversion of o (a failing _tostring gives the fault description of the value).
void put_converted(HSRAVODIZVM v, StackText &out, const HSQOBJECT &o)
{
  // The VM's text of the plain values, without making a string of them.
  switch (sq_type(o))
  {
    case OT_INTEGER: out.put("%ld", long(sq_objtointeger(&o))); return;
    case OT_BOOL: out.text(sq_objtobool(&o) ? "true" : "false"); return;
    case OT_NULL: out.text("null"); return;
    default: break;
  }
  SQObjectPtr text;
  if (v->ToString(SQObjectPtr(o), text) && sq_type(text) == OT_STRING)
  {
    out.text(_stringval(text));
    return;
  }
  char buf[64];
  sq_describe_fault_value(o, buf, sizeof(buf));
  out.text(buf);
}

void put_function_name(HSRAVODIZVM v, StackText &out, const HSQOBJECT &fn)
{
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, fn);
  if (SQ_SUCCEEDED(sq_getclosurename(v, -1)))
    put_converted(v, out, top_object(v));
  sq_settop(v, top);
}

// Array elements, table values and the values after "CLOSURE=", "NATIVECLOSURE=" and "INSTANCE=".
void put_simple(HSRAVODIZVM v, StackText &out, const HSQOBJECT &o, bool quoteStrings = true)
{
  switch (sq_type(o))
  {
    case OT_STRING:
      if (quoteStrings)
        out.text("\"");
      out.text(sq_objtostring(&o));
      if (quoteStrings)
        out.text("\"");
      return;
    case OT_ARRAY: out.text("ARRAY"); return;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      out.text("FN:");
      put_function_name(v, out, o);
      return;
    case OT_CLASS: out.text("CLASS"); return;
    case OT_TABLE: out.text("TABLE"); return;
    default: put_converted(v, out, o); return;
  }
}

void put_array(HSRAVODIZVM v, StackText &out, const HSQOBJECT &arr)
{
  const SQInteger size = sq_obj_getsize(&arr);
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, arr);
  for (SQInteger i = 0; i < size && i < ARRAY_SHOWN; i++)
  {
    if (i)
      out.text(", ");
    sq_pushinteger(v, i);
    if (SQ_FAILED(sq_rawget(v, -2)))
      continue;
    if (sq_gettype(v, -1) == OT_WEAKREF)
      sq_getweakrefval(v, -1);
    put_simple(v, out, top_object(v));
    sq_settop(v, top + 1);
  }
  sq_settop(v, top);
  if (size > ARRAY_SHOWN)
    out.put(", ...] (%d)\n", int(size));
  else
    out.text("]\n");
}

void put_table(HSRAVODIZVM v, StackText &out, const HSQOBJECT &table)
{
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, table);
  sq_pushnull(v);
  for (SQInteger shown = 0; shown < TABLE_SHOWN && SQ_SUCCEEDED(sq_next(v, -2)); shown++)
  {
    if (shown)
      out.text(", ");
    HSQOBJECT key{}, value{};
    sq_getstackobj(v, -2, &key);
    sq_getstackobj(v, -1, &value);
    put_simple(v, out, key, false);
    if (sq_type(key) == OT_STRING && sq_is_secret_name(sq_objtostring(&key)))
      out.text("=<hidden>");
    else
    {
      out.text("=");
      put_simple(v, out, value);
    }
    sq_pop(v, 2);
  }
  sq_settop(v, top);
  const SQInteger size = sq_obj_getsize(&table);
  if (size > TABLE_SHOWN)
    out.put(", ...} (%d)\n", int(size));
  else
    out.text("}\n");
}

// "[name" and the rest of a local's line.
void label(StackText &out, const char *name, const char *rest)
{
  out.text("[");
  out.text(name);
  out.text(rest);
}

// One line for the local on top of the stack.
void put_local(HSRAVODIZVM v, StackText &out, const char *name)
{
  const HSQOBJECT o = top_object(v);
  switch (sq_type(o))
  {
    case OT_NULL: label(out, name, "] NULL\n"); return;
    case OT_BOOL: label(out, name, sq_objtobool(&o) ? "] true\n" : "] false\n"); return;
    case OT_USERPOINTER: label(out, name, "] USERPOINTER\n"); return;
    case OT_INTEGER: out.put("[%s] %ld\n", name, long(sq_objtointeger(&o))); return;
    case OT_FLOAT: out.put("[%s] %.14g\n", name, double(sq_objtofloat(&o))); return;
    case OT_STRING:
      if (sq_is_secret_name(name))
        label(out, name, "] <hidden>\n");
      else
      {
        label(out, name, "] \"");
        out.text(sq_objtostring(&o));
        out.text("\"\n");
      }
      return;
    case OT_ARRAY:
      label(out, name, "] ARRAY=[");
      put_array(v, out, o);
      return;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      label(out, name, sq_type(o) == OT_CLOSURE ? "] CLOSURE=" : "] NATIVECLOSURE=");
      put_simple(v, out, o);
      out.text("\n");
      return;
    case OT_GENERATOR: label(out, name, "] GENERATOR\n"); return;
    case OT_THREAD: label(out, name, "] THREAD\n"); return;
    case OT_CLASS: label(out, name, "] CLASS\n"); return;
    case OT_WEAKREF: label(out, name, "] WEAKREF\n"); return;
    case OT_TABLE:
      label(out, name, "] TABLE={");
      put_table(v, out, o);
      return;
    case OT_USERDATA: label(out, name, "] USERDATA\n"); return;
    case OT_INSTANCE:
      label(out, name, "] INSTANCE=");
      put_simple(v, out, o);
      out.text("\n");
      return;
    case OT_FUNCPROTO:
    case OT_OUTER: break;
  }
  G_ASSERT_TEXT(false, "a local of an unexpected type");
}

void collect_stack_string(HSRAVODIZVM v, StackText &out)
{
  out.text("\nCALLSTACK\n");
  SQStackInfos si;
  for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
  {
    // The native function that asked for the text.
    if (level == 0 && si.line < 0)
      continue;
    out.put("*FUNCTION [%s()] %s:%d\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
      int(si.line));
  }
  out.text("\nLOCALS\n");
  for (SQInteger level = 0; level < LOCALS_LEVELS; level++)
    for (SQUnsignedInteger idx = 0;; idx++)
    {
      const SQInteger top = sq_gettop(v);
      const char *name = sq_getlocal(v, SQUnsignedInteger(level), idx);
      if (!name)
        break;
      put_local(v, out, name);
      sq_settop(v, top);
    }
}
} // namespace

void sqstd_printcallstack(HSRAVODIZVM v)
{
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  if (!print)
    return;
  PrintedText out(v, print);
  collect_stack_string(v, out);
}

SQRESULT sqstd_formatcallstackstring(HSRAVODIZVM v)
{
  BuiltText out(v);
  if (!out.valid())
    return sq_throwerror(v, "Cannot allocate memory");
  collect_stack_string(v, out);
  out.pushTo(v);
  return SQ_OK;
}
