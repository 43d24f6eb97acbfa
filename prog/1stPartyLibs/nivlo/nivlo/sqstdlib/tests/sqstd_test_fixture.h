// The standard library's test fixture: the script fixture with its print recorder on, and natives of the
// test bound into the scripts' bindings by name.
#pragma once
#include <script_fixture.h>
#include <sqtable.h>

class SqStdFixture : public ScriptFixture
{
protected:
  void SetUp() override
  {
    ScriptFixture::SetUp();
    recordPrints();
  }
  void bind(const char *name, SQFUNCTION fn)
  {
    sq_newclosure(v, fn, 0);
    sq_setnativeclosurename(v, -1, name);
    _table(bindings())->NewSlot(str(name), v->Top());
    v->Pop();
  }
};
