// The non-template part of the class binding: type tags, the per-VM records in the registry, the standard
// members of bound classes, instance reads and the script errors of the generated glue.
#include <ioSys/tmv_genIo.h>
#include <sqapi.h>
#include <sqbind/sqbind.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqtable.h>
#include <squserdata.h>
#include <stdio.h>
#include <exception>

namespace Sqbind
{
std::unordered_set<const TypeTagBase *> &TypeTagBase::allTypeTags()
{
  static std::unordered_set<const TypeTagBase *> tags;
  return tags;
}

bool TypeTagBase::isSqbindTypeTag(const void *tag)
{
  const std::unordered_set<const TypeTagBase *> &tags = allTypeTags();
  return tags.find(static_cast<const TypeTagBase *>(tag)) != tags.end();
}

namespace
{
// The registry's value under a user-pointer key, read without the stack; null when there is none.
const SQObjectPtr *registry_value(HSRAVODIZVM vm, const void *key, SQObjectPtr &out)
{
  if (!vm)
    return nullptr;
  const SQObjectPtr &reg = vm->_sharedstate->_registry;
  if (sq_type(reg) != OT_TABLE || !_table(reg)->Get(SQObjectPtr(SQUserPointer(const_cast<void *>(key))), out))
    return nullptr;
  return &out;
}

// Drops the registry's user pointers to records that are being freed: the registry may still be read by
// release hooks while the VM closes.
void forget_records(HSRAVODIZVM vm, const SqbindCleanup::List &list)
{
  if (!vm || sq_type(vm->_sharedstate->_registry) != OT_TABLE)
    return;
  SQTable *reg = _table(vm->_sharedstate->_registry);
  std::unordered_set<void *> records;
  for (const SqbindCleanup::Entry &e : list)
    records.insert(e.data);
  std::vector<SQObjectPtr> keys;
  SQObjectPtr pos, key, val;
  for (SQInteger next; (next = reg->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
    if (sq_type(val) == OT_USERPOINTER && records.count(_userpointer(val)))
      keys.push_back(key);
  for (const SQObjectPtr &k : keys)
    reg->Set(k, SQObjectPtr());
}
} // namespace

SqbindCleanup::List *SqbindCleanup::getOrCreate(HSRAVODIZVM vm)
{
  SQObjectPtr found;
  if (registry_value(vm, key(), found) && sq_type(found) == OT_USERDATA)
    return *static_cast<List **>(_userdata(found)->Payload());
  const SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, const_cast<void *>(key()));
  List **holder = static_cast<List **>(sq_newuserdata(vm, sizeof(List *)));
  *holder = new List();
  sq_setreleasehook(vm, -1, &release);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse)));
  List *list = *holder;
  sq_settop(vm, top);
  return list;
}

SQInteger SqbindCleanup::release(HSRAVODIZVM vm, SQUserPointer p, SQInteger)
{
  List *list = *static_cast<List **>(p);
  if (!list)
    return 1;
  forget_records(vm, *list);
  for (const Entry &e : *list)
    e.free(e.data);
  delete list;
  return 1;
}

const void *SqbindCleanup::key()
{
  static const char k = 0;
  return &k;
}

namespace
{
// Pushes the accessor of the key at 2 found in the table at tableIdx, then `this`; a key the table does not
// have is thrown as null, which the VM reports as a missing member.
bool push_accessor(HSRAVODIZVM vm, SQInteger tableIdx)
{
  sq_push(vm, 2);
  if (SQ_FAILED(sq_rawget(vm, tableIdx)))
  {
    sq_pushnull(vm);
    sq_throwobject(vm);
    return false;
  }
  sq_push(vm, 1);
  return true;
}
} // namespace

SQInteger sqVarGet(HSRAVODIZVM vm)
{
  // 1 this, 2 the key, 3 the get table.
  if (!push_accessor(vm, 3))
    return SQ_ERROR;
  return SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}

SQInteger sqVarSet(HSRAVODIZVM vm)
{
  // 1 this, 2 the key, 3 the value, 4 the set table.
  if (!push_accessor(vm, 4))
    return SQ_ERROR;
  sq_push(vm, 3);
  return SQ_SUCCEEDED(sq_call(vm, 2, SQFalse, SQTrue)) ? 0 : SQ_ERROR;
}

SQInteger ClassWeakref(HSRAVODIZVM vm)
{
  sq_weakref(vm, 1);
  return 1;
}

namespace detail
{
const char *const unconstructed_text =
  "got unconstructed native class (call base.constructor in the constructor of Sravodiz classes that extend native "
  "classes)";

void *registry_get(HSRAVODIZVM vm, const void *key)
{
  SQObjectPtr found;
  if (!registry_value(vm, key, found) || sq_type(found) != OT_USERPOINTER)
    return nullptr;
  return _userpointer(found);
}

void registry_set(HSRAVODIZVM vm, const void *key, void *value)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, const_cast<void *>(key));
  sq_pushuserpointer(vm, value);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse)));
  sq_settop(vm, top);
}

InstanceRead read_instance(HSRAVODIZVM vm, SQInteger idx, const TypeTagBase *want)
{
  const SQObjectPtr &o = stack_get(vm, idx);
  if (sq_type(o) != OT_INSTANCE)
    return {nullptr, InstanceCheck::WrongType};
  const SQInstance *inst = _instance(o);
  const void *own = nullptr;
  for (const SQClass *c = inst->_class; c && !own; c = c->_base)
    own = c->_typetag;
  void *p = inst->_userpointer;
  if (own != want)
  {
    if (!own || !TypeTagBase::isSqbindTypeTag(own))
      return {nullptr, InstanceCheck::WrongType};
    const TypeTagBase *t = static_cast<const TypeTagBase *>(own);
    for (; t && t != want; t = t->base)
      if (p && t->castToBase)
        p = t->castToBase(p);
    if (!t)
    {
      // The VM's class chain knows the tag the cast chain missed: the tags were not set up by the binding.
      for (const SQClass *c = inst->_class; c; c = c->_base)
        SQBIND_CHECK_TEXT(c->_typetag != want, "ptr");
      return {nullptr, InstanceCheck::WrongType};
    }
  }
  if (!p)
    return {nullptr, InstanceCheck::Unconstructed};
  return {p, InstanceCheck::Ok};
}

bool claim_instance(HSRAVODIZVM vm, SQInteger idx, const TypeTagBase *tag, const char *className)
{
  const SQInteger state = sq_instanceconstructible(vm, idx, const_cast<TypeTagBase *>(tag));
  if (state == 0)
    return true;
  if (state < 0)
    throw_wrong_type(vm, idx, className);
  else
    throw_refused(vm, "%s instance is constructed already", className);
  return false;
}

bool prepare_native_part(HSRAVODIZVM vm, SQInteger idx, size_t size, const TypeTagBase *tag, const char *className,
  void *&inlineAt)
{
  inlineAt = nullptr;
  if (!claim_instance(vm, idx, tag, className))
    return false;
  SQInstance *inst = _instance(stack_get(vm, idx));
  const SQInteger udsize = inst->_class->_udsize;
  inst->_userpointer = udsize > 0 ? inst->UserDataBlock() : nullptr;
  if (udsize > 0 && size_t(udsize) >= size)
    inlineAt = inst->_userpointer;
  return true;
}

SQRESULT throw_wrong_type(HSRAVODIZVM vm, SQInteger idx, const char *expected)
{
  return sq_throwerror(vm, format_type_error(vm, idx, expected).c_str());
}

SQRESULT throw_unconstructed(HSRAVODIZVM vm, const char *expected)
{
  char text[256];
  snprintf(text, sizeof(text), "wrong type (%s expected, %s)", expected, unconstructed_text);
  return sq_throwerror(vm, text);
}

SQRESULT throw_refused(HSRAVODIZVM vm, const char *format, const char *className)
{
  char text[256];
  snprintf(text, sizeof(text), format, className);
  return sq_throwerror(vm, text);
}

SQRESULT throw_param_count(HSRAVODIZVM vm, SQInteger required)
{
  const char *name = "unknown";
  if (vm->ci && sq_type(vm->ci->_closure) == OT_NATIVECLOSURE)
  {
    const SQObjectPtr &n = _nativeclosure(vm->ci->_closure)->_name;
    if (sq_type(n) == OT_STRING)
      name = _stringval(n);
  }
  // The free variable holding the callable is no argument.
  const SQInteger passed = sq_gettop(vm) - 1;
  char text[256];
  snprintf(text, sizeof(text), "wrong number of parameters passed to native closure '%s' (%d passed, %d required)",
    name, int(passed), int(required));
  return sq_throwerror(vm, text);
}

SQRESULT raise_native_exception(HSRAVODIZVM vm)
{
  try
  {
    throw;
  }
  catch (const std::exception &e)
  {
    return sq_throwerror(vm, e.what());
  }
  catch (const TamroException &e)
  {
    return sq_throwerror(vm, e.message());
  }
  catch (...)
  {
    return sq_throwerror(vm, "unknown native exception");
  }
}

void *read_this(HSRAVODIZVM vm, const TypeTagBase *want, const char *className)
{
  const InstanceRead r = read_instance(vm, 1, want);
  if (r.status == InstanceCheck::Ok)
    return r.ptr;
  if (r.status == InstanceCheck::Unconstructed)
    throw_unconstructed(vm, className);
  else
    throw_wrong_type(vm, 1, className);
  return nullptr;
}

SQInteger instance_to_string(HSRAVODIZVM vm, const char *className)
{
  const HSQOBJECT self = stack_object(vm, 1);
  char text[256];
  const int n = snprintf(text, sizeof(text), "%s (%p)", className, static_cast<void *>(self._unVal.pInstance));
  sq_pushstring(vm, text, n < 0 ? 0 : (n > 255 ? 255 : n));
  return 1;
}

namespace
{
// A native closure under `name` in the class at clsIdx, with its exact parameter count (0: none) and
// `freevar` as its one free variable when given.
void class_closure(HSRAVODIZVM vm, SQInteger clsIdx, const char *name, SQFUNCTION fn, SQInteger nparamscheck,
  const HSQOBJECT *freevar = nullptr)
{
  sq_pushstring(vm, name, -1);
  if (freevar)
    sq_pushobj(vm, *freevar);
  sq_newclosure(vm, fn, freevar ? 1 : 0);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setparamscheck(vm, nparamscheck, nullptr)));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setnativeclosurename(vm, -1, name)));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, clsIdx, SQFalse)));
}

// A property table as a static member of the class at clsIdx: new, or a copy of the base's.
void property_table(HSRAVODIZVM vm, SQInteger clsIdx, const char *name, const HSQOBJECT *base, HSQOBJECT &table)
{
  sq_pushstring(vm, name, -1);
  if (base)
  {
    sq_pushobj(vm, *base);
    SQBIND_VERIFY(SQ_SUCCEEDED(sq_clone(vm, -1)));
    sq_remove(vm, -2);
  }
  else
    sq_newtable(vm);
  table = stack_object(vm, -1);
  sq_addref_refcounted(vm, &table);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, clsIdx, SQTrue)));
}
} // namespace

void init_class(HSRAVODIZVM vm, TypeTagBase *tag, const ClassSetup &setup, HSQOBJECT &classObj, HSQOBJECT &getTable,
  HSQOBJECT &setTable)
{
  const SQInteger top = sq_gettop(vm);
  if (setup.baseClass)
    sq_pushobj(vm, *setup.baseClass);
  const SQBool hasBase = setup.baseClass ? SQTrue : SQFalse;
  if (SQ_FAILED(sq_newclass(vm, hasBase)))
  {
    SQBIND_CHECK_TEXT(false, "SQ_SUCCEEDED(sq_newclass(vm, hasBase))");
    sq_settop(vm, top);
    return;
  }
  const SQInteger cls = sq_gettop(vm);
  classObj = stack_object(vm, cls);
  sq_addref_refcounted(vm, &classObj);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_settypetag(vm, cls, tag)));
  class_closure(vm, cls, "constructor", setup.constructor, 1);
  property_table(vm, cls, "__setTable", setup.baseSetTable, setTable);
  property_table(vm, cls, "__getTable", setup.baseGetTable, getTable);
  class_closure(vm, cls, "_set", &sqVarSet, 3, &setTable);
  class_closure(vm, cls, "_get", &sqVarGet, 2, &getTable);
  class_closure(vm, cls, "weakref", &ClassWeakref, 1);
  class_closure(vm, cls, "_typeof", setup.typeofFn, 1);
  class_closure(vm, cls, "_cloned", setup.clonedFn, 2);
  class_closure(vm, cls, "_tostring", setup.tostringFn, 1);
  sq_settop(vm, top);
}

SQInteger class_inline_size(const HSQOBJECT &cls) { return sq_type(cls) == OT_CLASS ? _class(cls)->_udsize : 0; }

void set_inline_size(HSRAVODIZVM vm, const HSQOBJECT &cls, SQInteger size)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, cls);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setclassudsize(vm, -1, size)));
  sq_settop(vm, top);
}

void register_native_field(HSRAVODIZVM vm, const HSQOBJECT &cls, const char *name, size_t offset, SQInteger kind)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, cls);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_registernativefield(vm, -1, name, offset, SQUnsignedInteger(kind))));
  sq_settop(vm, top);
}

namespace
{
// The free variable of a bound constructor: the function that makes the native object, and the class's tag.
struct GuardedConstructor
{
  SQFUNCTION fn;
  const TypeTagBase *tag;
};

// The body of every constructor bound with bind_constructor: `this` is claimed before the function runs, so a
// function made by hand attaches nothing to another class's instance, or to one that has its object.
SQInteger guarded_constructor(HSRAVODIZVM vm)
{
  const SQInteger top = sq_gettop(vm);
  SQUserPointer p = nullptr;
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_getuserdata(vm, top, &p, nullptr)));
  const GuardedConstructor ctor = *static_cast<const GuardedConstructor *>(p);
  sq_settop(vm, top - 1); // the function sees `this` and the arguments alone
  if (!claim_instance(vm, 1, ctor.tag, ctor.tag->className ? ctor.tag->className : "instance"))
    return SQ_ERROR;
  return ctor.fn(vm);
}
} // namespace

void bind_constructor(HSRAVODIZVM vm, const HSQOBJECT &cls, const TypeTagBase *tag, SQFUNCTION fn,
  SQInteger nparamscheck, const char *typemask)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, cls);
  sq_pushstring(vm, "constructor", -1);
  *static_cast<GuardedConstructor *>(sq_newuserdata(vm, sizeof(GuardedConstructor))) = GuardedConstructor{fn, tag};
  sq_newclosure(vm, &guarded_constructor, 1);
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setparamscheck(vm, nparamscheck, typemask)));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setnativeclosurename(vm, -1, "constructor")));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse)));
  sq_settop(vm, top);
}
} // namespace detail
} // namespace Sqbind
