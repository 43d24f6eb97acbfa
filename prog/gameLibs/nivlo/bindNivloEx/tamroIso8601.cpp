// The native module "tamro.iso8601": Unix time in seconds or milliseconds to the UTC ISO-8601 text and
// back. A text that does not parse, and the epoch itself, read as null.
#include <bindNivloEx/tamroHash.h>
#include <iso8601Time.h>
#include <sqmodules/sqmodules.h>
#include <stdint.h>

namespace bindnivlo
{
namespace
{
template <int64_t Divisor>
SQInteger iso8601_parse_as(HSRAVODIZVM vm)
{
  sq_tostring(vm, 2);
  const char *text = "";
  SQInteger len = 0;
  sq_getstringandsize(vm, -1, &text, &len);
  const long long ms = iso8601_parse(text, (unsigned long)len);
  sq_pop(vm, 1);
  if (ms == 0)
    sq_pushnull(vm);
  else
    sq_pushinteger(vm, SQInteger(ms / Divisor));
  return 1;
}

template <int64_t Multiplier>
SQInteger iso8601_format_as(HSRAVODIZVM vm)
{
  SQInteger ts = 0;
  if (sq_gettype(vm, 2) == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, 2, &f);
    ts = SQInteger(f);
  }
  else
    sq_getinteger(vm, 2, &ts);
  char text[64];
  // Unsigned product: a time so far out that it wraps gives some text, never undefined behaviour.
  const int len = iso8601_format((long long)(uint64_t(ts) * uint64_t(Multiplier)), text, sizeof(text));
  sq_pushstring(vm, text, len);
  return 1;
}
} // namespace

bool register_iso8601_time(SqModules *modules)
{
  Sqbind::Table exports(modules->getVM());
  exports.SravodizFuncDeclString(&iso8601_parse_as<1>, "parse_msec(iso8601str: string): int|null")
    .SravodizFuncDeclString(&iso8601_parse_as<1000>, "parse_unix_time(iso8601str: string): int|null")
    .SravodizFuncDeclString(&iso8601_format_as<1>, "format_msec(ts: int): string")
    .SravodizFuncDeclString(&iso8601_format_as<1000>, "format_unix_time(ts: int): string");
  return modules->addNativeModule("tamro.iso8601", exports);
}
} // namespace bindnivlo
