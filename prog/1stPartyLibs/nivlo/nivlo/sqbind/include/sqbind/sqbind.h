// The binding core: handles of script values (Object, Table, RootTable, ConstTable, Array, Function),
// conversions (Var), generated call glue and native classes (Class, DerivedClass).
#pragma once
#include <sqbind/sqbindCore.h>
#include <sqbind/sqbindObject.h>
#include <sqbind/sqbindClassType.h>
#include <sqbind/sqbindFunction.h>
#include <sqbind/sqbindVar.h>
#include <sqbind/sqbindThunks.h>
#include <sqbind/sqbindAllocator.h>
#include <sqbind/sqbindClass.h>
