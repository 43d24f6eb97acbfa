// The base library's test fixture: values made in a few letters, results rendered as text (so case
// tables can state them), method calls through the API, and script functions compiled from source (the
// last two from the test library's script fixture).
#pragma once
#include "testlib/script_fixture.h"
#include <sqarray.h>
#include <sqbaselib.h>
#include <sqclosure.h>
#include <sqstring.h>
#include <sqtable.h>
#include <string>
#include <vector>

struct MethodCase
{
  SQObjectPtr receiver;
  const char *method;
  std::vector<SQObjectPtr> args;
  std::string expect; // rendered result, or "!" and the exact error
};

class VmBaseFixture : public ScriptFixture
{
protected:
  SQObjectPtr S(const char *s, SQInteger len = -1) { return str(s, len); }
  SQObjectPtr S(const std::string &s) { return str(s.data(), SQInteger(s.size())); }
  static SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
  static SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }
  static SQObjectPtr B(bool b) { return SQObjectPtr(b); }
  static SQObjectPtr N() { return SQObjectPtr(); }
  SQObjectPtr A(std::initializer_list<SQObjectPtr> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (const SQObjectPtr &i : items)
      _array(a)->_values.push_back(i);
    return a;
  }
  SQObjectPtr T(std::initializer_list<std::pair<SQObjectPtr, SQObjectPtr>> slots)
  {
    SQObjectPtr t(SQTable::Create(ss, 0));
    for (const auto &[k, val] : slots)
      _table(t)->NewSlot(k, val);
    return t;
  }
  static SQObjectPtr frozen(SQObjectPtr o)
  {
    o._flags |= SQOBJ_FLAG_IMMUTABLE;
    return o;
  }
  SQObjectPtr native(SQFUNCTION f, SQInteger nparamscheck = 0, const char *name = "cb")
  {
    SQObjectPtr nc(SQNativeClosure::Create(ss, f, 0));
    _nativeclosure(nc)->_nparamscheck = nparamscheck;
    _nativeclosure(nc)->_name = str(name);
    return nc;
  }
  MethodResult call(const SQObjectPtr &receiver, const char *method, std::initializer_list<SQObjectPtr> args = {})
  {
    return call_method(v, receiver, method, args);
  }
  // The result rendered, or "!" and the error.
  std::string outcome(const MethodResult &r) { return r.ok ? render(r.value) : "!" + r.error; }
  std::string run(const SQObjectPtr &receiver, const char *method, std::initializer_list<SQObjectPtr> args = {})
  {
    return outcome(call(receiver, method, args));
  }

  // Runs a table of cases; each failure names its row.
  void runCases(const std::vector<MethodCase> &cases)
  {
    for (size_t row = 0; row < cases.size(); row++)
    {
      const MethodCase &c = cases[row];
      const std::string got = outcome(call_method(v, c.receiver, c.method, c.args.data(), c.args.size()));
      EXPECT_EQ(got, c.expect) << "row " << row << ": " << render(c.receiver) << "." << c.method;
    }
  }
};
