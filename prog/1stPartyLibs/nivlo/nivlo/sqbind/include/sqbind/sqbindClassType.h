// The bookkeeping of bound native classes: one type tag per native class for the whole process, one
// ClassData record per class and VM (kept in the VM's registry and freed when the VM closes), and the
// operations that move native objects in and out of script instances.
#pragma once
#include <sqbind/sqbindCore.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Sqbind
{
// The identity of one bound native class: the script class's type tag. Derived classes point at their
// base's tag, so the tags of a class hierarchy form chains towards its root.
struct TypeTagBase
{
  TypeTagBase *base = nullptr;
  void *(*castToBase)(void *) = nullptr; // a pointer to this class as a pointer to the base class
  const char *className = nullptr;      // the class's script name
  bool hasDerived = false;

  // Every tag of a class bound in any VM of the process.
  static std::unordered_set<const TypeTagBase *> &allTypeTags();
  static bool isSqbindTypeTag(const void *tag);
};

template <class C>
struct TypeTag
{
  static inline TypeTagBase instance;
};

// A class's record in one VM.
template <class C>
struct ClassData
{
  HSQOBJECT classObj{}; // the script class, pinned
  HSQOBJECT getTable{}; // property getters by name, pinned
  HSQOBJECT setTable{}; // property setters by name, pinned
  SQRESULT (*copyFunc)(HSRAVODIZVM, SQInteger idx, const void *source) = nullptr;
  std::string className;
  // The script instance wrapping each native object that was handed to scripts (no reference held).
  std::unordered_map<C *, HSQOBJECT> *instances = nullptr;

  // The class's name for every message, for the whole process: the first binding's name.
  static inline std::string staticClassName;
};

// The per-VM list of records to free when the VM closes, held by a user data in the VM's registry.
class SqbindCleanup
{
public:
  struct Entry
  {
    void *data;
    void (*free)(void *);
  };
  using List = std::vector<Entry>;

  static List *getOrCreate(HSRAVODIZVM vm);
  template <class C>
  static void add(HSRAVODIZVM vm, ClassData<C> *cd)
  {
    getOrCreate(vm)->push_back(Entry{cd, &freeClassData<C>});
  }
  // The user data's release hook: frees every record in the order they were added, then the list.
  static SQInteger release(HSRAVODIZVM vm, SQUserPointer p, SQInteger size);
  static const void *key();

private:
  template <class C>
  static void freeClassData(void *p)
  {
    ClassData<C> *cd = static_cast<ClassData<C> *>(p);
    delete cd->instances;
    delete cd;
  }
};

namespace detail
{
// The record stored under key in the VM's registry (read without the VM stack, so release hooks may ask
// while the VM is closing); null when there is none.
void *registry_get(HSRAVODIZVM vm, const void *key);
void registry_set(HSRAVODIZVM vm, const void *key, void *value);

enum class InstanceCheck
{
  Ok,
  WrongType,     // not an instance of the class or of a class derived from it
  Unconstructed, // the instance's native part was never made
};
struct InstanceRead
{
  void *ptr;
  InstanceCheck status;
};
// The native object of the instance at idx as a pointer to the class of `want` (casts applied along the
// tag chain). The instance's own tag is that of its nearest tagged class, so script classes that extend a
// bound class are read as the bound class.
InstanceRead read_instance(HSRAVODIZVM vm, SQInteger idx, const TypeTagBase *want);
// True when the value at idx can take a new native object of the class tagged tag: an instance of that class
// or of a script class extending it, holding no native object yet. Otherwise the wrong-type error is raised
// for a value of another class, "%s instance is constructed already" for an instance that has its object
// (it keeps it: a native method running on it or a native holder may still use it), and false is given.
bool claim_instance(HSRAVODIZVM vm, SQInteger idx, const TypeTagBase *tag, const char *className);
// Readies the instance at idx for a new native object once claim_instance allows it (false, with its error
// raised, when not). inlineAt is the instance's inline storage when that holds `size` bytes, else null.
bool prepare_native_part(HSRAVODIZVM vm, SQInteger idx, size_t size, const TypeTagBase *tag, const char *className,
  void *&inlineAt);
// "wrong type (%s expected, got %s)" with the type name of the value at idx.
std::string format_type_error(HSRAVODIZVM vm, SQInteger idx, const char *expected);
// The script errors of the binding.
SQRESULT throw_wrong_type(HSRAVODIZVM vm, SQInteger idx, const char *expected);
SQRESULT throw_unconstructed(HSRAVODIZVM vm, const char *expected);
SQRESULT throw_refused(HSRAVODIZVM vm, const char *format, const char *className);
// The text of the unconstructed-instance report.
extern const char *const unconstructed_text;
} // namespace detail

template <class C>
struct ClassType
{
  static TypeTagBase *tag() { return &TypeTag<C>::instance; }
  static const char *ClassName() { return ClassData<C>::staticClassName.c_str(); }
  // The class's record in vm; a class is bound in a VM exactly when it has one.
  static ClassData<C> *getClassData(HSRAVODIZVM vm)
  {
    return static_cast<ClassData<C> *>(detail::registry_get(vm, tag()));
  }

  // The native object of the instance at idx (null for a null value when nullAllowed); a value that is
  // not such an instance, or an instance whose native part was never constructed, raises the wrong-type error
  // and gives null.
  static C *GetInstance(HSRAVODIZVM vm, SQInteger idx, bool nullAllowed = false)
  {
    if (nullAllowed && sq_gettype(vm, idx) == OT_NULL)
      return nullptr;
    const detail::InstanceRead r = detail::read_instance(vm, idx, tag());
    if (r.status == detail::InstanceCheck::Ok)
      return static_cast<C *>(r.ptr);
    if (r.status == detail::InstanceCheck::Unconstructed)
      detail::throw_unconstructed(vm, ClassName());
    else
      detail::throw_wrong_type(vm, idx, ClassName());
    return nullptr;
  }

  // Attaches ptr to the instance at idx as an object the instance owns.
  static void SetManagedInstance(HSRAVODIZVM vm, SQInteger idx, C *ptr)
  {
    sq_setinstanceup(vm, idx, ptr);
    sq_setreleasehook(vm, idx, &ReleaseOwned);
    ClassData<C> *cd = getClassData(vm);
    SQBIND_CHECK_TEXT(cd, "cd");
    if (cd)
      remember(vm, idx, cd, ptr);
  }

  // A new instance holding a copy of value; nothing is pushed when the class is not bound in vm.
  static void PushInstanceCopy(HSRAVODIZVM vm, const C &value)
  {
    ClassData<C> *cd = getClassData(vm);
    if (!cd)
    {
      SQBIND_REPORT("Class/typename was not bound");
      return;
    }
    if (!createInstance(vm, cd))
      return;
    const SQRESULT result = cd->copyFunc(vm, sq_gettop(vm), &value);
    SQBIND_VERIFY(SQ_SUCCEEDED(result));
  }

  // The script instance of a native object the native side keeps owning: the same instance for the same
  // pointer while it lives; null for a null pointer; nothing when the class is not bound in vm. A new
  // instance gets `hook` as its release hook, which must end in ReleaseBorrowed.
  static void PushNativeInstance(HSRAVODIZVM vm, C *ptr, SQRELEASEHOOK hook = &ReleaseBorrowed)
  {
    if (!ptr)
    {
      sq_pushnull(vm);
      return;
    }
    ClassData<C> *cd = getClassData(vm);
    if (!cd)
    {
      SQBIND_REPORT("Class/typename was not bound");
      return;
    }
    if (cd->instances)
    {
      auto it = cd->instances->find(ptr);
      if (it != cd->instances->end())
      {
        sq_pushobj(vm, it->second);
        return;
      }
    }
    if (!createInstance(vm, cd))
      return;
    sq_setinstanceup(vm, -1, ptr);
    sq_setreleasehook(vm, -1, hook);
    remember(vm, -1, cd, ptr);
  }

  // Cuts the script instance of ptr off the object, for native code that is about to destroy an object it
  // handed out: the instance is left without a native part and without a release hook, and a later push
  // of the same address makes a new instance. False when ptr has no instance in vm.
  static bool Detach(HSRAVODIZVM vm, C *ptr)
  {
    ClassData<C> *cd = getClassData(vm);
    if (!cd || !cd->instances)
      return false;
    auto it = cd->instances->find(ptr);
    if (it == cd->instances->end())
      return false;
    const HSQOBJECT inst = it->second;
    cd->instances->erase(it);
    sq_pushobj(vm, inst);
    sq_setreleasehook(vm, -1, nullptr);
    sq_setinstanceup(vm, -1, nullptr);
    sq_pop(vm, 1);
    return true;
  }

  // Release hooks of the three storage kinds.
  static SQInteger DestructInline(HSRAVODIZVM, SQUserPointer p, SQInteger)
  {
    static_cast<C *>(p)->~C();
    return 1;
  }
  static SQInteger ReleaseOwned(HSRAVODIZVM vm, SQUserPointer p, SQInteger)
  {
    forget(vm, p);
    delete static_cast<C *>(p);
    return 1;
  }
  static SQInteger ReleaseBorrowed(HSRAVODIZVM vm, SQUserPointer p, SQInteger)
  {
    forget(vm, p);
    return 1;
  }

  // "_typeof" and the default "_tostring" of the class's instances.
  static SQInteger Typeof(HSRAVODIZVM vm)
  {
    sq_pushstring(vm, ClassName(), -1);
    return 1;
  }
  static SQInteger ToString(HSRAVODIZVM vm);
  // "_cloned": the new instance at 1 gets a copy of the native object of the source at 2.
  static SQInteger Cloned(HSRAVODIZVM vm);

private:
  static bool createInstance(HSRAVODIZVM vm, ClassData<C> *cd)
  {
    sq_pushobj(vm, cd->classObj);
    if (SQ_FAILED(sq_createinstance(vm, -1)))
    {
      SQBIND_CHECK_TEXT(false, "!\"Failed to create class instance\"");
      sq_pop(vm, 1);
      return false;
    }
    sq_remove(vm, -2);
    return true;
  }
  static void remember(HSRAVODIZVM vm, SQInteger idx, ClassData<C> *cd, C *ptr)
  {
    if (!cd->instances)
      cd->instances = new std::unordered_map<C *, HSQOBJECT>();
    (*cd->instances)[ptr] = detail::stack_object(vm, idx);
  }
  static void forget(HSRAVODIZVM vm, SQUserPointer p)
  {
    // The VM may be closing: its record or map may be gone already.
    ClassData<C> *cd = getClassData(vm);
    if (cd && cd->instances)
      cd->instances->erase(static_cast<C *>(p));
  }
};

// The "_tostring" of a class's instances; a class may bring its own Format.
template <class C>
struct InstanceToString
{
  static SQInteger Format(HSRAVODIZVM vm) { return ClassType<C>::ToString(vm); }
};

namespace detail
{
SQInteger instance_to_string(HSRAVODIZVM vm, const char *className);
} // namespace detail

template <class C>
SQInteger ClassType<C>::ToString(HSRAVODIZVM vm)
{
  return detail::instance_to_string(vm, ClassName());
}

template <class C>
SQInteger ClassType<C>::Cloned(HSRAVODIZVM vm)
{
  const detail::InstanceRead src = detail::read_instance(vm, 2, tag());
  if (src.status == detail::InstanceCheck::WrongType)
    return detail::throw_wrong_type(vm, 2, ClassName());
  // A source without a native part gives a clone without one.
  if (src.status == detail::InstanceCheck::Unconstructed)
    return 0;
  ClassData<C> *cd = getClassData(vm);
  SQBIND_CHECK_TEXT(cd, "cd");
  if (!cd)
    return 0;
  return SQ_FAILED(cd->copyFunc(vm, 1, src.ptr)) ? SQ_ERROR : 0;
}
} // namespace Sqbind
