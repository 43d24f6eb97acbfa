// Persistent state, reload and unload: persist, keepref and on_module_unload, the generations of a reload
// and the manager's teardown.
#include "sqModulesAssert.h"
#include "sqModulesNatives.h"
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>

namespace
{
// Carries persistent state from one generation of modules to the next and ends generations. A
// reload moves the current records to prevModules, calls the unload handlers and requires modules
// anew; each file then takes over the state table in its old record, so persist finds its keys and
// skips the initializers. The old records must therefore outlive the new runs. The destructor
// follows the same path with the closing flag set and loads nothing.
bool is_mutable_state(SQObjectType t)
{
  return t == OT_TABLE || t == OT_ARRAY || t == OT_USERDATA || t == OT_CLASS || t == OT_INSTANCE;
}

bool same_object(const HSQOBJECT &a, const HSQOBJECT &b) { return a._type == b._type && a._unVal.raw == b._unVal.raw; }

// The handle holds no reference of its own: it is good only while the stack or another owner keeps
// the value.
HSQOBJECT stack_object(HSRAVODIZVM vm, SQInteger idx)
{
  HSQOBJECT o{};
  sq_getstackobj(vm, idx, &o);
  return o;
}
} // namespace

SQInteger sqm_persist_state(HSRAVODIZVM vm)
{
  const Sqbind::Object mstate(stack_object(vm, 4), vm);
  SQM_VERIFY_TEXT(mstate.GetType() == OT_TABLE, "mstate.GetType() == OT_TABLE", "type = %X", unsigned(mstate.GetType()));
  if (mstate.GetType() != OT_TABLE)
    return sq_throwerror(vm, "Failed to call initializer");
  sq_push(vm, 2);
  // A key kept from an earlier generation ends the call here, with the stored value on top as the
  // result and the initializer not run.
  if (SQ_SUCCEEDED(sq_rawget(vm, 4)))
    return 1;
  sq_settop(vm, 4);
  const Sqbind::Function initializer(vm, stack_object(vm, 1), stack_object(vm, 3));
  const std::optional<Sqbind::Object> value = initializer.Eval<Sqbind::Object>();
  if (!value)
    return sq_throwerror(vm, "Failed to call initializer");
  // A number or string would be copied into the script's variable, and later changes would not
  // reach the table. So persist("n", @() 0) is an error, while an initializer returning {n = 0} is
  // accepted.
  if (!is_mutable_state(value->GetType()))
  {
    const char *key = "";
    sq_getstring(vm, 2, &key);
    return sqstd_throwerrorf(vm, "Persist '%s' is not mutable, probably an error", key);
  }
  sq_push(vm, 2);
  sq_pushobj(vm, value->GetObject());
  sq_newslot(vm, 4, SQFalse);
  sq_pushobj(vm, value->GetObject());
  return 1;
}

SQInteger sqm_keepref(HSRAVODIZVM vm)
{
  SQM_ASSERT_TEXT(sq_gettype(vm, 3) == OT_ARRAY, "sq_gettype(vm, 3) == OT_ARRAY");
  if (sq_gettype(vm, 3) == OT_ARRAY)
  {
    sq_push(vm, 2);
    sq_arrayappend(vm, 3);
  }
  sq_push(vm, 2);
  return 1;
}

SQInteger sqm_register_on_module_unload(HSRAVODIZVM vm)
{
  SqModules *self = sqm_manager_from_top(vm);
  if (!self)
    return sq_throwerror(vm, "No module manager");
  // The count includes `this`: function() gives 1 and function(is_app_closing) gives 2.
  SQInteger nparams = 0, nfreevars = 0;
  sq_getclosureinfo(vm, 2, &nparams, &nfreevars);
  if (nparams != 1 && nparams != 2)
    return sqstd_throwerrorf(vm, "Function accepts 'this' + optional argument, but provided function requires %d args",
      int(nparams));
  const HSQOBJECT handler = stack_object(vm, 2);
  // Registering the same closure again is quietly ignored, so it runs once per unload.
  for (const Sqbind::Object &h : self->unloadHandlers)
    if (same_object(h.GetObject(), handler))
      return 0;
  self->unloadHandlers.emplace_back(handler, self->sqvm);
  return 0;
}

Sqbind::Table SqModules::setupStateStorage(const char *resolvedFn)
{
  // Outside a reload prevModules is empty and a new table is made. A match shares the old table
  // rather than copying it.
  for (const Module &m : prevModules)
    if (m.fileName == resolvedFn)
      return Sqbind::Table(m.stateStorage.GetObject(), sqvm);
  return Sqbind::Table(sqvm);
}

void SqModules::callAndClearUnloadHandlers(bool is_app_closing)
{
  resetStaticMemos();
  // Handlers registered while these run stay for the next unload.
  const std::vector<Sqbind::Object> handlers = std::move(unloadHandlers);
  unloadHandlers.clear();
  for (const Sqbind::Object &h : handlers)
  {
    const SQInteger top = sq_gettop(sqvm);
    SQInteger nparams = 0, nfreevars = 0;
    sq_pushobj(sqvm, h.GetObject());
    SQM_ASSERT_TEXT(SQ_SUCCEEDED(sq_getclosureinfo(sqvm, -1, &nparams, &nfreevars)),
      "SQ_SUCCEEDED(sq_getclosureinfo(sqvm, -1, &nparams, &nfreevars))");
    sq_settop(sqvm, top);
    const Sqbind::Function fn(sqvm, HSQOBJECT{}, h.GetObject());
    if (nparams == 1)
      fn.Execute();
    else if (nparams == 2)
      fn.Execute(is_app_closing);
    else
      SQM_ASSERT_TEXT(false, "nparams == 1 || nparams == 2");
  }
}

// True tells the caller to give up. Records still in prevModules belong to unfinished work, and
// moving new ones over them would lose their state tables.
bool SqModules::refuseNestedReload(std::string &errMsg)
{
  if (prevModules.empty())
    return false;
  SQM_ASSERT_TEXT(false, "prevModules.empty()");
  errMsg = "Modules are being reloaded or unloaded already: a nested reload is refused";
  return true;
}

bool SqModules::reloadModule(const char *requestedName, bool mustExist, const char *__name__,
  Sqbind::Object &exports, std::string &errMsg)
{
  if (refuseNestedReload(errMsg))
    return false;
  // With the current list emptied, findModule misses and the files run again, while their state
  // stays reachable through prevModules.
  prevModules = std::move(modules);
  modules.clear();
  callAndClearUnloadHandlers(false);
  const bool ok = requireModule(requestedName, mustExist, __name__, exports, errMsg);
  prevModules.clear();
  return ok;
}

bool SqModules::reloadAll(std::string &errMsg)
{
  if (refuseNestedReload(errMsg))
    return false;
  errMsg.clear();
  prevModules = std::move(modules);
  modules.clear();
  callAndClearUnloadHandlers(false);
  bool ok = true;
  std::string moduleErr;
  // Completion order puts dependencies first: if a requires b, the list is b, a, and the new a is
  // handed the new b. A module already loaded again by an earlier one is not run twice.
  for (size_t i = 0; i < prevModules.size(); i++)
  {
    Sqbind::Object exports(sqvm);
    const Module &rec = prevModules[i];
    if (requireModule(rec.fileName.c_str(), true, rec.moduleName.c_str(), exports, moduleErr))
      continue;
    sqm::append_format(errMsg, "%s: %s\n", prevModules[i].fileName.c_str(), moduleErr.c_str());
    ok = false;
  }
  prevModules.clear();
  return ok;
}

void SqModules::getLoadedModules(std::vector<std::string> &out) const
{
  out.clear();
  for (const Module &m : modules)
    out.push_back(m.fileName);
}

SqModules::~SqModules()
{
  // Handlers can still run script code and require files, so the VM must be open and the file
  // access is released last.
  prevModules = std::move(modules);
  modules.clear();
  callAndClearUnloadHandlers(true);
  prevModules.clear();
  if (fileAccess)
    fileAccess->destroy();
}
