// Reference-holding handles of script values. Native code keeps a script value for longer than one call
// only in one of these: each holds one external reference (a pin of the VM's reference table) to its value
// while it lives, so the value survives garbage collection and is released exactly once. Plain values
// (integers, floats, bools, user pointers, null) take no pin. The handles also read slots, iterate and bind
// values and native functions into tables and classes, leaving the VM stack as they found it.
//
// Handles belong to the thread that runs their VM and must be released before the VM is closed.
#pragma once
#include <sqbind/sqbindCore.h>
#include <stddef.h>

namespace Sqbind
{
template <class T, class Enable = void>
struct Var;

class Object
{
public:
  class iterator;

  Object() noexcept = default;
  // A null handle that remembers its VM.
  explicit Object(HSRAVODIZVM v) noexcept : vm(v) {}
  // Holds o (pinned when it is reference counted).
  Object(HSQOBJECT o, HSRAVODIZVM v);
  Object(const Object &o);
  Object(Object &&o) noexcept;
  Object &operator=(const Object &o);
  Object &operator=(Object &&o) noexcept;
  ~Object() { Release(); }

  // Unpins the value and becomes a null handle of the same VM; harmless on a null handle.
  void Release();
  // Forgets the value and the VM without unpinning: for a VM that is closing, which frees its values itself.
  void Abandon() noexcept
  {
    vm = nullptr;
    obj = HSQOBJECT{};
  }

  bool IsNull() const { return obj._type == OT_NULL; }
  SQObjectType GetType() const { return obj._type; }
  HSRAVODIZVM GetVM() const { return vm; }
  const HSQOBJECT &GetObject() const { return obj; }

  // Slot reads; a missing slot (or a value that has none) gives a null handle of the same VM. With `raw`
  // the read sees neither delegates nor metamethods. len -1: the name is zero-terminated.
  template <bool raw>
  Object GetSlotImpl(const char *name, int len = -1) const;
  template <bool raw>
  Object GetSlotImpl(SQInteger index) const;
  // The raw read of a named slot.
  Object GetSlot(const char *name) const { return GetSlotImpl<true>(name, -1); }
  // The held value converted by the reader of T (for a text: the string conversion, _tostring honoured);
  // the handle needs its VM for that.
  template <class T>
  Var<T> GetVar() const;

  // Creates (or replaces) the slot `name` of the table or class held; staticVar makes a class's member
  // static.
  template <class T>
  Object &BindValue(const char *name, int len, const T &value, bool staticVar = false);
  // A native closure of `thunk` whose one free variable is a user data holding a copy of `callable`.
  // nparamscheck > 0 is the exact argument count, `this` included; 0 sets no check.
  template <class F>
  Object &BindFunc(const char *name, F callable, SQFUNCTION thunk, SQInteger nparamscheck, bool staticVar = false,
    const char *docstring = nullptr);
  // A hand-written native function with its parameter check and free variables.
  Object &SravodizFunc(const char *name, SQFUNCTION fn, SQInteger nparamscheck, const char *typemask = nullptr,
    const char *docstring = nullptr, SQInteger nfreevars = 0, const Object *freevars = nullptr);

  // One step of an iteration over any container the VM can iterate; false at the end. A loop starts with
  // a fresh iterator.
  bool Next(iterator &it) const;

protected:
  void pin();
  // Takes the value at the top of the stack and pops it.
  void takeTop();
  // Takes the value make pushes (a null VM is reported as "v").
  void takeNew(void (*make)(HSRAVODIZVM));
  // Pushes the container and the name of a binding; answers the stack top to restore.
  SQInteger beginBinding(const char *name, int len) const;
  // Creates the slot from the name and the value on the stack, then restores the top.
  void finishBinding(SQInteger top, bool staticVar);

  HSRAVODIZVM vm = nullptr;
  HSQOBJECT obj{};
};

class Object::iterator
{
public:
  const Object &getKey() const { return key; }
  const Object &getValue() const { return value; }

private:
  friend class Object;
  // Destroyed in reverse: the value, then the key, then the state.
  Object state, key, value;
};

// A handle holding a table (or, for the class binding, a class).
class TableBase : public Object
{
public:
  using Object::Object;
  using Object::GetSlotImpl;

  // Reads with a key handle straight from the held value (raw: no delegates, no metamethods).
  template <bool raw>
  Object GetSlotImpl(const Object &key) const;
  bool RawHasKey(const Object &key) const;

  // A native closure made from a typed declaration ("name(a: int, [b: string]): int"): the VM checks each
  // call against it; the slot is the declared name.
  TableBase &SravodizFuncDeclString(SQFUNCTION fn, const char *declaration, const char *docstring = nullptr,
    SQInteger nfreevars = 0, const Object *freevars = nullptr);
  // A callable bound with the generated glue of its signature and an exact parameter count.
  template <class F>
  TableBase &Func(const char *name, F callable, const char *docstring = nullptr);

protected:
  Object readKey(const Object &key, bool raw) const;
};

// A new empty table.
class Table : public TableBase
{
public:
  Table() noexcept = default;
  explicit Table(HSRAVODIZVM v);
  Table(HSQOBJECT o, HSRAVODIZVM v) : TableBase(o, v) {}
};

// The VM's root table.
class RootTable : public TableBase
{
public:
  RootTable() noexcept = default;
  explicit RootTable(HSRAVODIZVM v);
  RootTable(HSQOBJECT o, HSRAVODIZVM v) : TableBase(o, v) {}
};

// The VM's constant table.
class ConstTable : public TableBase
{
public:
  ConstTable() noexcept = default;
  explicit ConstTable(HSRAVODIZVM v);
  ConstTable(HSQOBJECT o, HSRAVODIZVM v) : TableBase(o, v) {}
};

// A new array of `size` nulls.
class Array : public Object
{
public:
  Array() noexcept = default;
  Array(HSRAVODIZVM v, SQInteger size);
  Array(HSQOBJECT o, HSRAVODIZVM v) : Object(o, v) {}
};

namespace detail
{
Object get_slot_by_name(const Object &self, const char *name, int len, bool raw);
Object get_slot_by_index(const Object &self, SQInteger index, bool raw);
// Creates the slot of a BindFunc: the user data gets a copy of the callable made by `copy` and the release
// hook that destroys it.
void bind_native(Object &self, const char *name, const void *callable, size_t size,
  void (*copy)(void *to, const void *from), SQRELEASEHOOK hook, SQFUNCTION thunk, SQInteger nparamscheck,
  bool staticVar, const char *docstring);
} // namespace detail

template <bool raw>
Object Object::GetSlotImpl(const char *name, int len) const
{
  return detail::get_slot_by_name(*this, name, len, raw);
}

template <bool raw>
Object Object::GetSlotImpl(SQInteger index) const
{
  return detail::get_slot_by_index(*this, index, raw);
}

template <bool raw>
Object TableBase::GetSlotImpl(const Object &key) const
{
  return readKey(key, raw);
}
} // namespace Sqbind
