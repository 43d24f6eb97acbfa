// Calls of methods of built-in types through the embedding API, for the base library's tests: the receiver
// and the arguments are pushed, the method is found with sq_get and called; the stack is as before after.
#pragma once
#include <sqobject.h>
#include <sqvm.h>
#include <initializer_list>
#include <string>

struct MethodResult
{
  bool ok = false;
  SQObjectPtr value;  // the result when ok
  std::string error;  // the last error as text when not ok ("<not a string>" for other values)
  SQObjectPtr raw;    // the last error as a value when not ok
};

// receiver.method(args...); a method that cannot be found fails with "no member 'method'".
MethodResult call_method(HSRAVODIZVM v, const SQObjectPtr &receiver, const char *method, const SQObjectPtr *args,
  size_t nargs);
inline MethodResult call_method(HSRAVODIZVM v, const SQObjectPtr &receiver, const char *method,
  std::initializer_list<SQObjectPtr> args = {})
{
  return call_method(v, receiver, method, args.begin(), args.size());
}
// fn(args...) with `self` as this (a null this by default).
MethodResult call_value(HSRAVODIZVM v, const SQObjectPtr &fn, const SQObjectPtr *args, size_t nargs,
  const SQObjectPtr &self = SQObjectPtr());
inline MethodResult call_value(HSRAVODIZVM v, const SQObjectPtr &fn, std::initializer_list<SQObjectPtr> args = {},
  const SQObjectPtr &self = SQObjectPtr())
{
  return call_value(v, fn, args.begin(), args.size(), self);
}
