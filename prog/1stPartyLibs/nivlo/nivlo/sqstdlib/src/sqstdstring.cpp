// The string library's script functions and its registration.
#include "sqstdregexp.h"
#include <sqbaselib.h>
#include <sqstdlib/sqstdstream.h>
#include <sqstdlib/sqstdstring.h>

namespace
{
// Exposes the string library to scripts: formatting functions, free-function versions of the
// built-in string methods, and the regexp class. Formatting is done by sqstd_format, reading the
// format string from stack position 2, and registration adds everything to the table on top of the
// stack.
SQInteger _string_format(HSRAVODIZVM v)
{
  char *text = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &len, &text)))
    return SQ_ERROR;
  sq_pushstring(v, text, len);
  return 1;
}

SQInteger _string_printf(HSRAVODIZVM v)
{
  char *text = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &len, &text)))
    return SQ_ERROR;
  // The text goes through "%s" because it is already formatted: a percent sign in it would
  // otherwise be read as a new directive. Without a print function the output is dropped silently.
  if (SQPRINTFUNCTION print = sq_getprintfunc(v))
    print(v, "%s", text);
  return 0;
}

// The free functions behave exactly like the string methods of the same names.
template <SQInteger (*IMPL)(HSRAVODIZVM, SQInteger)>
SQInteger forward(HSRAVODIZVM v)
{
  // Position 1 holds the call's this, so the string is argument 2.
  return IMPL(v, 2);
}

const SQRegFunctionFromStr stringlib_funcs[] = {
  {_string_format, "pure format(fmt: string, ...): string", nullptr},
  {_string_printf, "printf(fmt: string, ...)", nullptr},
  {forward<_sq_string_strip_impl>, "pure fastcall strip(str: string): string", nullptr},
  {forward<_sq_string_lstrip_impl>, "pure fastcall lstrip(str: string): string", nullptr},
  {forward<_sq_string_rstrip_impl>, "pure fastcall rstrip(str: string): string", nullptr},
  {forward<_sq_string_split_by_chars_impl>, "split_by_chars(str: string, separators: string, [skip_empty: bool]): array",
    nullptr},
  {forward<_sq_string_escape_impl>, "pure escape(str: string): string", nullptr},
  {forward<_sq_string_startswith_impl>, "pure fastcall startswith(str: string, prefix: string): bool", nullptr},
  {forward<_sq_string_endswith_impl>, "pure fastcall endswith(str: string, suffix: string): bool", nullptr},
  {nullptr, nullptr, nullptr}};
} // namespace

SQRESULT sqstd_register_stringlib(HSRAVODIZVM v)
{
  sq_pushstring(v, "regexp", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, sqstd_regexp_typetag());
  sqstd_register_functions(v, sqstd_regexp_methods());
  // Stores the class in the caller's table at -3 and pops key and class, which puts the table back
  // on top for the free functions.
  sq_newslot(v, -3, SQFalse);
  sqstd_register_functions(v, stringlib_funcs);
  return SQ_OK;
}
