// The regexp class: one compiled expression per instance, freed with it.
#include "sqstdregexp.h"
#include <sqstdlib/sqstdrex.h>
#include <string.h>

namespace
{
const char ABORTED[] = "regexp match aborted: pattern too complex for this input";

// An instance whose expression was never compiled: a derived class whose constructor skipped the base's.
const char UNCONSTRUCTED[] =
  "the regexp is invalid (call base.constructor in the constructor of classes that extend regexp)";

// The expression of `this`, or null with the error raised: the tag test's own error when `this` is no regexp,
// UNCONSTRUCTED when it has none.
SQRex *this_rex(HSRAVODIZVM v)
{
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, sqstd_regexp_typetag())))
    return nullptr;
  if (!p)
    sq_throwerror(v, UNCONSTRUCTED);
  return static_cast<SQRex *>(p);
}

SQInteger _rexobj_releasehook(HSRAVODIZVM, SQUserPointer p, SQInteger)
{
  sqstd_rex_free(static_cast<SQRex *>(p));
  return 1;
}

SQInteger _regexp_constructor(HSRAVODIZVM v)
{
  // Another class's instance, or a regexp made already, keeps what it has.
  const SQInteger state = sq_instanceconstructible(v, 1, sqstd_regexp_typetag());
  if (state < 0)
    return sq_throwerror(v, "invalid type tag");
  if (state > 0)
    return sq_throwerror(v, "invalid regexp object");
  const char *pattern = nullptr;
  sq_getstring(v, 2, &pattern);
  const char *error = nullptr;
  SQRex *rex = sqstd_rex_compile(sq_getallocctx(v), pattern, &error);
  if (!rex)
    return sq_throwerror(v, error);
  sq_setinstanceup(v, 1, rex);
  sq_setreleasehook(v, 1, _rexobj_releasehook);
  return 0;
}

SQInteger _regexp_match(HSRAVODIZVM v)
{
  SQRex *rex = this_rex(v);
  if (!rex)
    return SQ_ERROR;
  const char *str = nullptr;
  sq_getstring(v, 2, &str);
  const bool found = sqstd_rex_match(rex, str);
  if (!found && sqstd_rex_matchaborted(rex))
    return sq_throwerror(v, ABORTED);
  sq_pushbool(v, found);
  return 1;
}

void push_span(HSRAVODIZVM v, SQInteger begin, SQInteger end)
{
  sq_newtable(v);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, begin);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, end);
  sq_newslot(v, -3, SQFalse);
}

// Searches str from its optional start with the instance's expression; 1 when found, 0 when not, or the
// error raised.
SQInteger search_from(HSRAVODIZVM v, SQRex *&rex, const char *&str, const char *&begin, const char *&end)
{
  rex = this_rex(v);
  if (!rex)
    return SQ_ERROR;
  SQInteger len = 0;
  if (SQ_FAILED(sq_getstringandsize(v, 2, &str, &len)))
    return sq_throwerror(v, "string expected");
  SQInteger start = 0;
  if (sq_gettop(v) > 2 && SQ_FAILED(sq_getinteger(v, 3, &start)))
    return sq_throwerror(v, "integer expected");
  if (start < 0 || start > len)
    return sq_throwerror(v, "start index out of range");
  if (sqstd_rex_search(rex, str + start, &begin, &end))
    return 1;
  if (sqstd_rex_matchaborted(rex))
    return sq_throwerror(v, ABORTED);
  return 0;
}

SQInteger _regexp_search(HSRAVODIZVM v)
{
  SQRex *rex = nullptr;
  const char *str = nullptr, *begin = nullptr, *end = nullptr;
  const SQInteger r = search_from(v, rex, str, begin, end);
  if (r <= 0)
    return r;
  push_span(v, begin - str, end - str);
  return 1;
}

SQInteger _regexp_capture(HSRAVODIZVM v)
{
  SQRex *rex = nullptr;
  const char *str = nullptr, *begin = nullptr, *end = nullptr;
  const SQInteger r = search_from(v, rex, str, begin, end);
  if (r <= 0)
    return r;
  const SQInteger n = sqstd_rex_getsubexpcount(rex);
  sq_newarray(v, 0);
  for (SQInteger i = 0; i < n; i++)
  {
    SQRexMatch m{};
    sqstd_rex_getsubexp(rex, i, &m);
    if (m.begin)
      push_span(v, m.begin - str, m.begin - str + m.len);
    else
      push_span(v, 0, 0);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger _regexp_subexpcount(HSRAVODIZVM v)
{
  SQRex *rex = this_rex(v);
  if (!rex)
    return SQ_ERROR;
  sq_pushinteger(v, sqstd_rex_getsubexpcount(rex));
  return 1;
}

// Needs the class only, not the expression.
SQInteger _regexp__typeof(HSRAVODIZVM v)
{
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, sqstd_regexp_typetag())))
    return SQ_ERROR;
  sq_pushstring(v, "regexp", -1);
  return 1;
}

const SQRegFunctionFromStr rexobj_funcs[] = {
  {_regexp_constructor, "constructor(pattern: string): instance", nullptr},
  {_regexp_search, "instance.search(str: string, [start: int]): table|null", nullptr},
  {_regexp_match, "instance.match(str: string): bool", nullptr},
  {_regexp_capture, "instance.capture(str: string, [start: int]): array|null", nullptr},
  {_regexp_subexpcount, "instance.subexpcount(): int", nullptr},
  {_regexp__typeof, "instance._typeof(): string", nullptr},
  {nullptr, nullptr, nullptr}};
} // namespace

const SQRegFunctionFromStr *sqstd_regexp_methods() { return rexobj_funcs; }
