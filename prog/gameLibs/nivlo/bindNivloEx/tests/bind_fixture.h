// The base of the modules' fixtures: a module manager whose native modules' exports can also be made names
// the test scripts are compiled against (runSource and evalSource of the script fixture).
#pragma once
#include <modules_fixture.h>
#include <sqtable.h>

class BindFixture : public ModulesFixture
{
protected:
  // Every slot of the table becomes a name of the test scripts.
  void addBindings(const HSQOBJECT &table)
  {
    ASSERT_EQ(sq_type(table), OT_TABLE);
    SQObjectPtr pos, key, val;
    SQTable *from = _table(table);
    for (SQInteger p; (p = from->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
      _table(bindings())->NewSlot(key, val);
  }
  void bindModuleNames(const char *module)
  {
    const Sqbind::Object *exports = manager().findNativeModule(module);
    ASSERT_NE(exports, nullptr) << module;
    addBindings(exports->GetObject());
  }
};
