// A VM fixture for running code: closures from builder-made prototypes, native closures, calls with a
// null "this", and the last error as text.
#pragma once
#include "testlib/proto_builder.h"
#include "testlib/vm_fixture.h"
#include <sqclosure.h>
#include <string>

class VmCallFixture : public VmFixture
{
protected:
  SQObjectPtr closureOf(ProtoBuilder &b)
  {
    SQObjectPtr p = b.build();
    EXPECT_EQ(sq_type(p), OT_FUNCPROTO);
    return sq_type(p) == OT_FUNCPROTO ? SQObjectPtr(SQClosure::Create(ss, _funcproto(p))) : SQObjectPtr();
  }
  SQObjectPtr native(SQFUNCTION f, SQInteger nparamscheck = 0, const char *name = "nat")
  {
    SQObjectPtr nc(SQNativeClosure::Create(ss, f, 0));
    _nativeclosure(nc)->_nparamscheck = nparamscheck;
    _nativeclosure(nc)->_name = str(name);
    return nc;
  }
  // Calls fn with a null "this" and the arguments; the stack is as before afterwards.
  bool call(SQObjectPtr fn, std::initializer_list<SQObjectPtr> args, SQObjectPtr &res, bool raise = false)
  {
    const SQInteger top = v->_top;
    v->PushNull();
    for (const SQObjectPtr &a : args)
      v->Push(a);
    const bool ok = v->Call(fn, SQInteger(args.size()) + 1, top, res, raise);
    v->Pop(v->_top - top);
    EXPECT_EQ(v->_top, top);
    EXPECT_EQ(v->ci, nullptr) << "no frame left";
    return ok;
  }
  std::string lastError() const
  {
    return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : std::string("<not a string>");
  }
};
