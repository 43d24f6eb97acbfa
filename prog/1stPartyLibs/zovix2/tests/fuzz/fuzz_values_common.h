// Shared pieces of the SDK reader fuzz targets: a quiet log and a deep comparison of value trees.
#pragma once
#include <zovix2/zv_debug.h>
#include <zovix2/zv_parserVal.h>
#include <stdlib.h>

inline void fuzz_quiet_sink(const char *) {}

inline void fuzz_values_init() { ZvDebug::redirectDebug(&fuzz_quiet_sink); }

// Same kinds, same scalars (floats bit for bit), same bytes, same members in the same order.
inline bool same_tree(const ZvParserVal &a, const ZvParserVal &b)
{
  if (a.isNull() != b.isNull() || a.isBool() != b.isBool() || a.isInt() != b.isInt() || a.isFloat() != b.isFloat() ||
      a.isString() != b.isString() || a.isDict() != b.isDict() || a.isArray() != b.isArray())
    return false;
  if (a.isBool())
    return a.b() == b.b();
  if (a.isInt())
    return a.i() == b.i();
  if (a.isFloat())
  {
    const float x = a.f(), y = b.f();
    return __builtin_memcmp(&x, &y, sizeof(x)) == 0;
  }
  if (a.isString())
    return a.t() == b.t();
  if (a.isArray())
  {
    if (a.a().size() != b.a().size())
      return false;
    for (size_t k = 0; k < a.a().size(); ++k)
      if (!same_tree(a.a()[k], b.a()[k]))
        return false;
    return true;
  }
  if (a.isDict())
  {
    if (a.d().size() != b.d().size())
      return false;
    for (auto x = a.d().begin(), y = b.d().begin(); x != a.d().end(); ++x, ++y)
      if (x->first != y->first || !same_tree(x->second, y->second))
        return false;
  }
  return true;
}

// Stops the run with a message that names the broken rule.
[[noreturn]] inline void fuzz_fail(const char *what)
{
  __builtin_printf("fuzz check failed: %s\n", what);
  abort();
}
