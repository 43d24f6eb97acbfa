// Script loops for the binding benchmarks: "function(f, n) { body }" compiled and made, and calls of script
// functions with the root table as `this`.
#pragma once
#include <sqbind/sqbind.h>
#include <stdio.h>
#include <initializer_list>
#include <string>

namespace bench_nivlo
{
// fn(args...); a null handle when the call fails.
inline Sqbind::Object call(HSRAVODIZVM v, const Sqbind::Object &fn, std::initializer_list<Sqbind::Object> args)
{
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, fn.GetObject());
  sq_pushroottable(v);
  for (const Sqbind::Object &a : args)
    sq_pushobj(v, a.GetObject());
  Sqbind::Object result(v);
  if (SQ_SUCCEEDED(sq_call(v, SQInteger(1 + args.size()), SQTrue, SQTrue)))
    result = Sqbind::Object(Sqbind::detail::stack_object(v, -1), v);
  sq_settop(v, top);
  return result;
}

// The function(f, n) with that body; a null handle when it does not compile.
inline Sqbind::Object loop_function(HSRAVODIZVM v, const char *body)
{
  const std::string src = std::string("return function(f, n) {\n") + body + "\n}";
  if (SQ_FAILED(sq_compile(v, src.data(), SQInteger(src.size()), "bench.nut", SQTrue, nullptr)))
  {
    fprintf(stderr, "does not compile: %s\n", src.c_str());
    return Sqbind::Object(v);
  }
  Sqbind::Object main(Sqbind::detail::stack_object(v, -1), v);
  sq_poptop(v);
  return call(v, main, {});
}

// loop(callee, n) answering an integer; -1 when it fails.
inline SQInteger run_loop(HSRAVODIZVM v, const Sqbind::Object &loop, const Sqbind::Object &callee, SQInteger n)
{
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, loop.GetObject());
  sq_pushroottable(v);
  sq_pushobj(v, callee.GetObject());
  sq_pushinteger(v, n);
  SQInteger s = -1;
  if (SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQTrue)))
    sq_getinteger(v, -1, &s);
  sq_settop(v, top);
  return s;
}
} // namespace bench_nivlo
