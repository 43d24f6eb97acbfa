// The fixture of the small stateless modules: the math fixture's case runner, with the modules a test
// registers bound as script names of its choice.
#pragma once
#include "math_fixture.h"

class ModsFixture : public MathFixture
{
protected:
  // The exports of the registered module `module` become the script name `name`.
  void bindModuleAs(const char *module, const char *name)
  {
    const Sqbind::Object *exports = manager().findNativeModule(module);
    ASSERT_NE(exports, nullptr) << module;
    Sqbind::Table names(v);
    names.BindValue(name, -1, *exports);
    addBindings(names.GetObject());
  }
};
