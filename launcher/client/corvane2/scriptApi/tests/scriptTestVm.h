// A bare script VM for the callbacks of the script API tests: a script closure that hands each argument to
// record(), whose values the test reads, and the callback queue run on this (main) thread.
#pragma once
#include <osApiWrappers/tmv_threads.h>
#include <scriptCb.h>
#include <sqbind/sqbindObject.h>
#include <sravodiz.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zvpmtest
{
class ScriptTestVm
{
public:
  struct Value
  {
    SQObjectType type;
    bool b;
    SQInteger i;
    std::string s;
  };
  static inline std::vector<Value> seen;

  // body: the closure's source, "function(v) { ::record(v) }" by default.
  explicit ScriptTestVm(const char *body = "function(v) { ::record(v) }")
  {
    init_main_thread_id();
    seen.clear();
    sq_pushroottable(vm);
    sq_pushstring(vm, "record", -1);
    sq_newclosure(vm, &record, 0);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    const std::string src = std::string("return ") + body;
    if (SQ_SUCCEEDED(sq_compile(vm, src.c_str(), SQInteger(src.size()), "test", SQTrue, nullptr)))
    {
      sq_pushroottable(vm);
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)))
      {
        HSQOBJECT o;
        sq_getstackobj(vm, -1, &o);
        fn = Sqbind::Object(o, vm);
        sq_pop(vm, 1);
      }
      sq_pop(vm, 1);
    }
    else
    {
      sq_getlasterror(vm);
      const char *e = nullptr;
      sq_getstring(vm, -1, &e);
      error = e ? e : "?";
      sq_pop(vm, 1);
    }
  }
  ~ScriptTestVm()
  {
    drain(std::chrono::milliseconds(100));
    fn.Release();
    sq_close(vm);
  }
  // Runs queued calls until n values were recorded or the time is up.
  bool runUntil(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20))
  {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen.size() < n && std::chrono::steady_clock::now() < end)
    {
      while (cb_queue.act())
      {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen.size() >= n;
  }
  void drain(std::chrono::milliseconds t) { runUntil(size_t(-1), t); }
  std::vector<bool> bools() const
  {
    std::vector<bool> out;
    for (const Value &v : seen)
      out.push_back(v.b);
    return out;
  }

  HSRAVODIZVM vm = sq_open(1024);
  Sqbind::Object fn;
  std::string error; // the compiler's message when the body did not compile

private:
  static SQInteger record(HSRAVODIZVM v)
  {
    Value one{sq_gettype(v, 2), false, 0, {}};
    SQBool b = SQFalse;
    if (one.type == OT_BOOL)
      sq_getbool(v, 2, &b);
    one.b = b != SQFalse;
    if (one.type == OT_INTEGER)
      sq_getinteger(v, 2, &one.i);
    const char *s = nullptr;
    if (one.type == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, 2, &s)))
      one.s = s;
    seen.push_back(one);
    return 0;
  }
};
} // namespace zvpmtest
