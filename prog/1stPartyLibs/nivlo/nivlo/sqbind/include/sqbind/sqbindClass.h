// A native class as a script class. The first binding of C in a VM makes its record (ClassData) and the
// script class with its standard members: "constructor", the property tables "__getTable" and
// "__setTable" with the "_get" and "_set" metamethods that dispatch through them, "weakref", "_typeof",
// "_cloned" and "_tostring". Binding C again in the same VM reuses the record and the class.
//
//   Sqbind::Class<Point> cls(vm, "Point");
//   cls.UseInlineUserdata().Ctor<float, float>().Func("length", &Point::length).NativeVar("x", &Point::x);
//   bindings.BindValue("Point", -1, cls);
#pragma once
#include <sqbind/sqbindAllocator.h>
#include <string.h>
#include <type_traits>

namespace Sqbind
{
// The standard members every bound class gets besides its own: property dispatch through the get and set
// tables, and a weak reference to `this`.
SQInteger sqVarGet(HSRAVODIZVM vm);
SQInteger sqVarSet(HSRAVODIZVM vm);
SQInteger ClassWeakref(HSRAVODIZVM vm);

namespace detail
{
// Makes the script class of a new record (with base on the stack when derived) and installs the standard
// members; for a derived class the property tables start as copies of the base's.
struct ClassSetup
{
  SQFUNCTION constructor;
  SQFUNCTION typeofFn;
  SQFUNCTION clonedFn;
  SQFUNCTION tostringFn;
  const HSQOBJECT *baseClass; // null for a root class
  const HSQOBJECT *baseGetTable;
  const HSQOBJECT *baseSetTable;
};
void init_class(HSRAVODIZVM vm, TypeTagBase *tag, const ClassSetup &setup, HSQOBJECT &classObj, HSQOBJECT &getTable,
  HSQOBJECT &setTable);
// The size of the inline storage every new instance of the class gets (0: none).
SQInteger class_inline_size(const HSQOBJECT &cls);
void set_inline_size(HSRAVODIZVM vm, const HSQOBJECT &cls, SQInteger size);
void register_native_field(HSRAVODIZVM vm, const HSQOBJECT &cls, const char *name, size_t offset, SQInteger kind);
// Puts fn into the "constructor" slot of the class tagged tag, behind claim_instance for `this`.
void bind_constructor(HSRAVODIZVM vm, const HSQOBJECT &cls, const TypeTagBase *tag, SQFUNCTION fn,
  SQInteger nparamscheck, const char *typemask);

// The VM's native field kinds.
template <class V>
constexpr SQInteger native_field_kind()
{
  if constexpr (std::is_same_v<V, float>)
    return 0;
  else if constexpr (std::is_same_v<V, double>)
    return 1;
  else if constexpr (std::is_integral_v<V> && std::is_signed_v<V> && sizeof(V) == 4)
    return 2;
  else if constexpr (std::is_integral_v<V> && std::is_signed_v<V> && sizeof(V) == 8)
    return 3;
  else if constexpr (std::is_same_v<V, bool>)
    return 4;
  else
    return -1;
}
} // namespace detail

template <class C, class A = DefaultAllocator<C>>
class Class : public TableBase
{
public:
  Class(HSRAVODIZVM v, const char *className) : TableBase(v)
  {
    if (ClassData<C> *cd = open(className))
      if (sq_isnull(cd->classObj))
        create(cd, nullptr);
  }

  // Every instance made from now on embeds storage for one C: the object is built there, and native
  // fields become possible. Call it before the first instance exists.
  Class &UseInlineUserdata()
  {
    static_assert(alignof(C) <= 8, "inline storage is 8-byte aligned");
    detail::set_inline_size(vm, obj, SQInteger(sizeof(C)));
    return *this;
  }

  // A script constructor with arguments of these types.
  template <class... Args>
  Class &Ctor()
  {
    BindConstructor(&A::template iNew<Args...>, SQInteger(1 + sizeof...(Args)));
    return *this;
  }
  // A hand-written constructor with its parameter check (0: none).
  Class &SravodizCtor(SQFUNCTION fn, SQInteger nparamscheck, const char *typemask = nullptr)
  {
    detail::bind_constructor(vm, obj, ClassType<C>::tag(), fn, nparamscheck, typemask);
    return *this;
  }

  // A member function with `this` checked; any other callable becomes a static function. Both with their
  // exact parameter count.
  template <class F>
  Class &Func(const char *name, F fn, const char *docstring = nullptr)
  {
    if constexpr (std::is_member_function_pointer_v<F>)
    {
      static_assert(std::is_base_of_v<typename detail::CallableTraits<F>::Class, C>, "a member of the class or a base");
      BindFunc(name, fn, &SqMemberThunkGen<C, F>::Func, SQInteger(1 + detail::CallableTraits<F>::arity), false,
        docstring);
    }
    else
      StaticFunc(name, fn, docstring);
    return *this;
  }
  template <class F>
  Class &StaticFunc(const char *name, F fn, const char *docstring = nullptr)
  {
    BindFunc(name, fn, &SqThunkGen<F>::Func, SQInteger(1 + detail::CallableTraits<F>::arity), true, docstring);
    return *this;
  }

  // A property read and written through the member (the "_get" and "_set" tables).
  template <class V, class M>
  Class &Var(const char *name, V M::*member)
  {
    static_assert(std::is_base_of_v<M, C>, "a member of the class or a base");
    BindAccessor(name, static_cast<V C::*>(member));
    return *this;
  }
  // A property of a getter member function and, when given, a setter member function.
  template <class G>
  Class &Prop(const char *name, G getter)
  {
    static_assert(detail::CallableTraits<G>::arity == 0, "a getter takes no argument");
    propTable(true).BindFunc(name, getter, &SqMemberThunkGen<C, G>::Func, 1, false, nullptr);
    return *this;
  }
  template <class G, class S>
  Class &Prop(const char *name, G getter, S setter)
  {
    static_assert(detail::CallableTraits<S>::arity == 1, "a setter takes the new value");
    Prop(name, getter);
    propTable(false).BindFunc(name, setter, &SqMemberThunkGen<C, S>::Func, 2, false, nullptr);
    return *this;
  }
  // A field the VM reads and writes itself inside the instance's inline storage (float, double, 32- or
  // 64-bit integer, bool).
  template <class V, class M>
  Class &NativeVar(const char *name, V M::*member)
  {
    static_assert(std::is_base_of_v<M, C>, "a member of the class or a base");
    constexpr SQInteger kind = detail::native_field_kind<V>();
    static_assert(kind >= 0, "native fields are float, double, int32, int64 or bool");
    if (detail::class_inline_size(obj) <= 0)
    {
      SQBIND_REPORT("NativeVar('%s') failed: call UseInlineUserdata() before registering native fields", name);
      return *this;
    }
    // A data member pointer holds the member's offset.
    const V C::*asDerived = member;
    ptrdiff_t offset;
    static_assert(sizeof(asDerived) == sizeof(offset), "data member pointers are offsets");
    memcpy(&offset, &asDerived, sizeof(offset));
    detail::register_native_field(vm, obj, name, size_t(offset), kind);
    return *this;
  }

  Class &SravodizFunc(const char *name, SQFUNCTION fn, SQInteger nparamscheck, const char *typemask = nullptr,
    const char *docstring = nullptr, SQInteger nfreevars = 0, const Object *freevars = nullptr)
  {
    Object::SravodizFunc(name, fn, nparamscheck, typemask, docstring, nfreevars, freevars);
    return *this;
  }
  Class &SravodizFuncDeclString(SQFUNCTION fn, const char *declaration, const char *docstring = nullptr,
    SQInteger nfreevars = 0, const Object *freevars = nullptr)
  {
    TableBase::SravodizFuncDeclString(fn, declaration, docstring, nfreevars, freevars);
    return *this;
  }
  template <class T>
  Class &BindValue(const char *name, int len, const T &value, bool staticVar = false)
  {
    Object::BindValue(name, len, value, staticVar);
    return *this;
  }

protected:
  // Opens (or makes) the record of C in the VM; the caller creates the script class of a new record.
  Class(HSRAVODIZVM v, const char *className, bool) : TableBase(v) { open(className); }

  ClassData<C> *open(const char *className)
  {
    if (!vm)
      return nullptr;
    if (ClassData<C> *cd = ClassType<C>::getClassData(vm))
    {
      *static_cast<Object *>(this) = Object(cd->classObj, vm);
      return cd;
    }
    TypeTagBase::allTypeTags().insert(ClassType<C>::tag());
    ClassData<C> *cd = new ClassData<C>();
    cd->copyFunc = &A::Copy;
    cd->className = className;
    if (ClassData<C>::staticClassName.empty())
      ClassData<C>::staticClassName = className;
    ClassType<C>::tag()->className = ClassData<C>::staticClassName.c_str();
    detail::registry_set(vm, ClassType<C>::tag(), cd);
    SqbindCleanup::add(vm, cd);
    return cd;
  }

  // Makes the script class of a new record, derived from base's when given.
  template <class B>
  void create(ClassData<C> *cd, ClassData<B> *base)
  {
    detail::ClassSetup setup{&A::New, &ClassType<C>::Typeof, &ClassType<C>::Cloned, &InstanceToString<C>::Format,
      base ? &base->classObj : nullptr, base ? &base->getTable : nullptr, base ? &base->setTable : nullptr};
    detail::init_class(vm, ClassType<C>::tag(), setup, cd->classObj, cd->getTable, cd->setTable);
    *static_cast<Object *>(this) = Object(cd->classObj, vm);
  }
  void create(ClassData<C> *cd, std::nullptr_t) { create<C>(cd, static_cast<ClassData<C> *>(nullptr)); }

  void BindConstructor(SQFUNCTION fn, SQInteger nparamscheck)
  {
    detail::bind_constructor(vm, obj, ClassType<C>::tag(), fn, nparamscheck, nullptr);
  }

  template <class V>
  void BindAccessor(const char *name, V C::*member)
  {
    propTable(true).BindFunc(name, member, &sqDefaultGet<C, V>, 1, false, nullptr);
    propTable(false).BindFunc(name, member, &sqDefaultSet<C, V>, 2, false, nullptr);
  }

  // The get (or set) table of the class's record.
  Object propTable(bool get) const
  {
    ClassData<C> *cd = ClassType<C>::getClassData(vm);
    return cd ? Object(get ? cd->getTable : cd->setTable, vm) : Object(vm);
  }
};

// A native class derived from the bound class B: its instances are accepted where B's are, read as B
// through the tags' cast chain. B must be bound in the VM first.
template <class C, class B, class A = DefaultAllocator<C>>
class DerivedClass : public Class<C, A>
{
public:
  DerivedClass(HSRAVODIZVM v, const char *className) : Class<C, A>(v, className, true)
  {
    static_assert(std::is_base_of_v<B, C>, "B is a base of C");
    ClassData<C> *cd = ClassType<C>::getClassData(v);
    if (!cd || !sq_isnull(cd->classObj))
      return;
    TypeTagBase *tag = ClassType<C>::tag();
    tag->base = ClassType<B>::tag();
    tag->castToBase = [](void *p) -> void * { return static_cast<B *>(static_cast<C *>(p)); };
    ClassType<B>::tag()->hasDerived = true;
    ClassData<B> *base = ClassType<B>::getClassData(v);
    if (!base)
      SQBIND_REPORT("Class/typename was not bound");
    this->create(cd, base);
    // Instances of a class derived from one with inline storage embed the derived object.
    if (base && detail::class_inline_size(base->classObj) > 0)
      this->UseInlineUserdata();
  }
};
} // namespace Sqbind
