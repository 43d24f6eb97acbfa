/*
 * Implements the pinned handles to script values and the table, array and slot operations built on
 * them. A handle stores a VM and a raw value, and holds one reference whenever that value is
 * refcounted. Operations push the container and their operands, call the VM, pin what they want to
 * keep and then restore the saved stack top. That order matters, because the stack may hold the
 * last reference to a result.
 */
#include <sqbind/sqbind.h>

namespace Sqbind
{
Object::Object(HSQOBJECT o, HSRAVODIZVM v) : vm(v), obj(o) { pin(); }

Object::Object(const Object &o) : vm(o.vm), obj(o.obj) { pin(); }

// The reference moves with the value, so nothing is pinned here; the source is emptied but keeps
// its VM.
Object::Object(Object &&o) noexcept : vm(o.vm), obj(o.obj) { o.obj = HSQOBJECT{}; }

Object &Object::operator=(const Object &o)
{
  if (this != &o)
  {
    Release();
    vm = o.vm;
    obj = o.obj;
    pin();
  }
  return *this;
}

Object &Object::operator=(Object &&o) noexcept
{
  if (this != &o)
  {
    Release();
    vm = o.vm;
    obj = o.obj;
    o.obj = HSQOBJECT{};
  }
  return *this;
}

void Object::pin() { detail::pin_value(vm, obj); }

void Object::Release() { detail::unpin_value(vm, obj); }

void Object::takeTop()
{
  HSQOBJECT slotObj{};
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_getstackobj(vm, -1, &slotObj)));
  // The new value is still on the stack while the old one is released, and it is popped only after
  // pin(), so it stays referenced throughout.
  Release();
  obj = slotObj;
  pin();
  sq_pop(vm, 1);
}

// Leaves the container and the name on the stack for finishBinding, and returns the top to
// restore, or -1 without a VM.
SQInteger Object::beginBinding(const char *name, int len) const
{
  if (!vm)
    return -1;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, obj);
  sq_pushstring(vm, name, len);
  return top;
}

void Object::finishBinding(SQInteger top, bool staticVar)
{
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, staticVar)));
  sq_settop(vm, top);
}

Object &Object::SravodizFunc(const char *name, SQFUNCTION fn, SQInteger nparamscheck, const char *typemask,
  const char *docstring, SQInteger nfreevars, const Object *freevars)
{
  const SQInteger top = beginBinding(name, -1);
  if (top < 0)
    return *this;
  // push_handle pushes one value even for a handle of another VM, so the count given to
  // sq_newclosure stays right. With a top of 5 and two free variables, the container is at 6, the
  // name at 7 and the variables at 8 and 9; the closure replaces them at 8, and finishBinding's -3
  // is the container at 6.
  for (SQInteger i = 0; i < nfreevars; i++)
    detail::push_handle(vm, freevars[i].GetVM(), freevars[i].GetObject());
  sq_newclosure(vm, fn, SQUnsignedInteger(nfreevars));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setparamscheck(vm, nparamscheck, typemask)));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setnativeclosurename(vm, -1, name)));
  if (docstring)
    SQBIND_VERIFY(SQ_SUCCEEDED(sq_setnativeclosuredocstring(vm, -1, docstring)));
  finishBinding(top, false);
  return *this;
}

bool Object::Next(iterator &it) const
{
  if (!vm)
    return false;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, obj);
  sq_pushobj(vm, it.state.obj);
  // Success leaves the advanced state, the key and the value on top, in that order, hence -3, -2
  // and -1 below. On failure the iterator keeps what it held before the call.
  if (SQ_FAILED(sq_next(vm, -2)))
  {
    sq_settop(vm, top);
    return false;
  }
  it.state = Object(detail::stack_object(vm, -3), vm);
  it.key = Object(detail::stack_object(vm, -2), vm);
  it.value = Object(detail::stack_object(vm, -1), vm);
  sq_settop(vm, top);
  return true;
}

Object TableBase::readKey(const Object &key, bool raw) const
{
  if (!vm)
    return Object();
  // A null key belongs to no VM, so only other keys are compared; threads sharing one state count
  // as the same VM.
  if (!key.IsNull() && !detail::same_vm_family(key.GetVM(), vm))
  {
    SQBIND_CHECK_TEXT(false, "key.IsNull() || key.GetVM() == vm");
    return Object(vm);
  }
  const SQInteger top = sq_gettop(vm);
  HSQOBJECT out{};
  Object value(vm);
  // A failed lookup leaves the null handle, so a missing key looks the same as a stored null;
  // RawHasKey tells them apart.
  if (SQ_SUCCEEDED(sq_obj_get(vm, &obj, &key.GetObject(), &out, raw ? SQTrue : SQFalse)))
    value = Object(out, vm);
  sq_settop(vm, top);
  return value;
}

bool TableBase::RawHasKey(const Object &key) const
{
  if (!vm)
    return false;
  if (!key.IsNull() && !detail::same_vm_family(key.GetVM(), vm))
  {
    SQBIND_CHECK_TEXT(false, "key.IsNull() || key.GetVM() == vm");
    return false;
  }
  const SQInteger top = sq_gettop(vm);
  HSQOBJECT out{};
  // The answer is whether the lookup succeeded, not what it found.
  const bool found = SQ_SUCCEEDED(sq_obj_get(vm, &obj, &key.GetObject(), &out, SQTrue));
  sq_settop(vm, top);
  return found;
}

TableBase &TableBase::SravodizFuncDeclString(SQFUNCTION fn, const char *declaration, const char *docstring,
  SQInteger nfreevars, const Object *freevars)
{
  if (!vm)
    return *this;
  const SQInteger top = sq_gettop(vm);
  // No name is pushed here, unlike in SravodizFunc: the declaration string is the only source for
  // it.
  sq_pushobj(vm, obj);
  for (SQInteger i = 0; i < nfreevars; i++)
    detail::push_handle(vm, freevars[i].GetVM(), freevars[i].GetObject());
  SQBIND_VERIFY(
    SQ_SUCCEEDED(sq_new_closure_slot_from_decl_string(vm, fn, SQUnsignedInteger(nfreevars), declaration, docstring)));
  sq_settop(vm, top);
  return *this;
}

// make must push exactly one value, which takeTop pins and pops.
void Object::takeNew(void (*make)(HSRAVODIZVM))
{
  SQBIND_CHECK_TEXT(vm, "v");
  if (!vm)
    return;
  make(vm);
  takeTop();
}

Table::Table(HSRAVODIZVM v) : TableBase(v) { takeNew(&sq_newtable); }

RootTable::RootTable(HSRAVODIZVM v) : TableBase(v) { takeNew(&sq_pushroottable); }

ConstTable::ConstTable(HSRAVODIZVM v) : TableBase(v) { takeNew(&sq_pushconsttable); }

Array::Array(HSRAVODIZVM v, SQInteger size) : Object(v)
{
  SQBIND_CHECK_TEXT(v, "v");
  if (!v)
    return;
  sq_newarray(v, size);
  takeTop();
}

namespace detail
{
namespace
{
// Shared by name and index lookups: pushKey turns the untyped key into one stack value, and key
// need only live for this call. A missing slot gives a null handle that still has the VM.
Object read_slot(const Object &self, bool raw, void (*pushKey)(HSRAVODIZVM, const void *), const void *key)
{
  HSRAVODIZVM vm = self.GetVM();
  if (!vm)
    return Object();
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, self.GetObject());
  pushKey(vm, key);
  Object value(vm);
  if (SQ_SUCCEEDED(raw ? sq_rawget(vm, -2) : sq_get(vm, -2)))
  {
    HSQOBJECT slotObj{};
    SQBIND_VERIFY(SQ_SUCCEEDED(sq_getstackobj(vm, -1, &slotObj)));
    value = Object(slotObj, vm);
  }
  sq_settop(vm, top);
  return value;
}

struct NameKey
{
  const char *name;
  int len;
};
} // namespace

Object get_slot_by_name(const Object &self, const char *name, int len, bool raw)
{
  const NameKey key{name, len};
  return read_slot(
    self, raw,
    [](HSRAVODIZVM vm, const void *k) {
      const NameKey *n = static_cast<const NameKey *>(k);
      sq_pushstring(vm, n->name, n->len);
    },
    &key);
}

Object get_slot_by_index(const Object &self, SQInteger index, bool raw)
{
  return read_slot(
    self, raw, [](HSRAVODIZVM vm, const void *k) { sq_pushinteger(vm, *static_cast<const SQInteger *>(k)); }, &index);
}

void bind_native(Object &self, const char *name, const void *callable, size_t size,
  void (*copy)(void *to, const void *from), SQRELEASEHOOK hook, SQFUNCTION thunk, SQInteger nparamscheck,
  bool staticVar, const char *docstring)
{
  HSRAVODIZVM vm = self.GetVM();
  if (!vm)
    return;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, self.GetObject());
  sq_pushstring(vm, name, -1);
  // The callable is copied into a userdata that becomes the closure's single free variable, so it
  // lives as long as the closure needs it. The hook is set only after the copy is complete, so it
  // cannot run on unfilled memory.
  copy(sq_newuserdata(vm, size), callable);
  sq_setreleasehook(vm, -1, hook);
  sq_newclosure(vm, thunk, 1);
  // Zero or less leaves the argument count unchecked by the VM.
  if (nparamscheck > 0)
    SQBIND_VERIFY(SQ_SUCCEEDED(sq_setparamscheck(vm, nparamscheck, nullptr)));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_setnativeclosurename(vm, -1, name)));
  if (docstring)
    SQBIND_VERIFY(SQ_SUCCEEDED(sq_setnativeclosuredocstring(vm, -1, docstring)));
  SQBIND_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, staticVar)));
  sq_settop(vm, top);
}
} // namespace detail
} // namespace Sqbind
