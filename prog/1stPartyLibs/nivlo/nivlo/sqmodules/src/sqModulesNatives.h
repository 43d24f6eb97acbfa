// The module manager's script functions and what they share.
#pragma once
#include <sqbind/sqbind.h>

class SqModules;

// A handle of a user pointer to the manager: the free variable of the functions that reach it.
Sqbind::Object sqm_manager_pointer(SqModules *manager);
// The manager behind the user pointer at the top of the stack, or null.
SqModules *sqm_manager_from_top(HSRAVODIZVM vm);

// require(name) and require_optional(name): this, the name, the manager.
SQInteger sqm_require(HSRAVODIZVM vm);
SQInteger sqm_require_optional(HSRAVODIZVM vm);
// persist(key, initializer): this, key, initializer, the module's state table.
SQInteger sqm_persist_state(HSRAVODIZVM vm);
// keepref(value): this, value, the module's reference array.
SQInteger sqm_keepref(HSRAVODIZVM vm);
// on_module_unload(handler): this, handler, the manager.
SQInteger sqm_register_on_module_unload(HSRAVODIZVM vm);
