// Script values: the owning handle, the base classes of every heap object, weak references, type names.
#pragma once
#include "sravodiz.h"
#include "squtils.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>

struct SQSharedState;

enum SQMetaMethod
{
  MT_ADD = 0,
  MT_SUB = 1,
  MT_MUL = 2,
  MT_DIV = 3,
  MT_UNM = 4,
  MT_MODULO = 5,
  MT_SET = 6,
  MT_GET = 7,
  MT_TYPEOF = 8,
  MT_NEXTI = 9,
  MT_CMP = 10,
  MT_CALL = 11,
  MT_CLONED = 12,
  MT_NEWSLOT = 13,
  MT_DELSLOT = 14,
  MT_TOSTRING = 15,
  MT_LOCK = 16,
  MT_LAST = 17
};

// Bit 31 of a collectable object's count word: set while the collector has marked it.
#define MARK_FLAG 0x80000000u

struct SQRefCounted
{
  SQUnsignedInteger _uiRef = 0;
  SQWeakRef *_weakref = nullptr;

  SQRefCounted() = default;
  SQRefCounted(const SQRefCounted &) = delete;
  SQRefCounted &operator=(const SQRefCounted &) = delete;
  // Turns the weak reference (if any) to null: it outlives the object.
  virtual ~SQRefCounted();
  // Called when the count has reached zero: destroys the object and gives its memory back.
  virtual void Release() = 0;

  // The object's weak reference, made on first use.
  SQWeakRef *GetWeakRef(SQAllocContextT *ctx, SQObjectType type, SQObjectFlags flags);
};

// Frees an object whose count has reached zero. Releases nested deeper than a fixed depth are queued
// (collectable objects only) and finished by the outermost release, so that freeing a long chain of objects
// never recurses without bound. A queued object already reads as dead through its weak reference.
void sq_release_object(SQRefCounted *p, bool collectable);

// Reference counting of one handle's value: one bit test, no call unless the count reaches zero.
inline void sq_value_addref(SQObjectType t, const SQObjectValue &v)
{
  if (ISREFCOUNTED(t))
    v.pRefCounted->_uiRef++;
}
inline void sq_value_release(SQObjectType t, const SQObjectValue &v)
{
  if (ISREFCOUNTED(t) && --v.pRefCounted->_uiRef == 0)
    sq_release_object(v.pRefCounted, t != OT_STRING && t != OT_WEAKREF);
}
template <typename T>
inline void sq_obj_addref(T *o)
{
  o->_uiRef++;
}
// Drops one reference of o (when set) and nulls the pointer.
template <typename T>
inline void sq_obj_release(T *&o)
{
  if (o)
  {
    T *p = o;
    o = nullptr;
    if (--p->_uiRef == 0)
      sq_release_object(p, !std::is_same_v<T, SQString> && !std::is_same_v<T, SQWeakRef>);
  }
}

// A handle's type and flags, with the padding after them, as one word: a handle is copied or written in two
// stores rather than three.
inline uint64_t sq_handle_head(const tagSQObject &o)
{
  uint64_t h;
  memcpy(&h, &o, sizeof(h));
  return h;
}
inline SQObjectType sq_head_type(uint64_t head) { return SQObjectType(uint32_t(head)); }
inline void sq_put_handle(tagSQObject &o, uint64_t head, SQObjectValue v)
{
  memcpy(&o, &head, sizeof(head));
  o._unVal = v;
}
static_assert(offsetof(tagSQObject, _type) == 0 && sizeof(SQObjectType) == 4, "a handle's head: type, then flags");

// The owning handle: holds one reference to its value when the value is reference counted.
struct SQObjectPtr : public tagSQObject
{
  SQObjectPtr() { setRaw(OT_NULL, 0); }
  SQObjectPtr(const SQObjectPtr &o) : tagSQObject(o) { sq_value_addref(_type, _unVal); }
  SQObjectPtr(SQObjectPtr &&o) noexcept : tagSQObject(o) { o.setRaw(OT_NULL, 0); }
  SQObjectPtr(const tagSQObject &o) : tagSQObject(o) { sq_value_addref(_type, _unVal); }

  // Typed objects: the flags start clear whatever other references to the object carry. A null pointer
  // makes a null handle (reported for strings, which are never expected to be missing).
  SQObjectPtr(SQString *p);
  SQObjectPtr(SQTable *p) { setObj(OT_TABLE, p); }
  SQObjectPtr(SQArray *p) { setObj(OT_ARRAY, p); }
  SQObjectPtr(SQClosure *p) { setObj(OT_CLOSURE, p); }
  SQObjectPtr(SQNativeClosure *p) { setObj(OT_NATIVECLOSURE, p); }
  SQObjectPtr(SQGenerator *p) { setObj(OT_GENERATOR, p); }
  SQObjectPtr(SQClass *p) { setObj(OT_CLASS, p); }
  SQObjectPtr(SQInstance *p) { setObj(OT_INSTANCE, p); }
  SQObjectPtr(SQUserData *p) { setObj(OT_USERDATA, p); }
  SQObjectPtr(SQOuter *p) { setObj(OT_OUTER, p); }
  SQObjectPtr(SQVM *p) { setObj(OT_THREAD, p); }
  SQObjectPtr(SQFunctionProto *p) { setObj(OT_FUNCPROTO, p); }
  SQObjectPtr(SQWeakRef *p) { setObj(OT_WEAKREF, p); }

  // The interned string of `len` bytes of s (negative: up to the first zero byte).
  SQObjectPtr(SQSharedState *ss, const char *s, SQInteger len);
  template <typename VM, std::enable_if_t<std::is_same_v<VM, SQVM>, int> = 0>
  SQObjectPtr(VM *v, const char *s, SQInteger len) : SQObjectPtr(v->_sharedstate, s, len)
  {}

  SQObjectPtr(SQInteger i)
  {
    setRaw(OT_INTEGER, 0);
    _unVal.nInteger = i;
  }
  SQObjectPtr(SQFloat f)
  {
    // A fresh float handle has the upper half of its payload zero.
    setRaw(OT_FLOAT, 0);
    _unVal.fFloat = f;
  }
  SQObjectPtr(bool b) { setRaw(OT_BOOL, b ? 1 : 0); }
  SQObjectPtr(SQUserPointer p)
  {
    setRaw(OT_USERPOINTER, 0);
    _unVal.pUserPointer = p;
  }

  ~SQObjectPtr() { sq_value_release(_type, _unVal); }

  SQObjectPtr &operator=(const SQObjectPtr &o)
  {
    assign(o);
    return *this;
  }
  SQObjectPtr &operator=(const tagSQObject &o)
  {
    assign(o);
    return *this;
  }
  SQObjectPtr &operator=(SQObjectPtr &&o) noexcept
  {
    if (this != &o)
    {
      const SQObjectType oldType = _type;
      const SQObjectValue oldVal = _unVal;
      tagSQObject::operator=(o);
      o.setRaw(OT_NULL, 0);
      sq_value_release(oldType, oldVal);
    }
    return *this;
  }
  SQObjectPtr &operator=(bool b)
  {
    assign(SQObjectPtr(b));
    return *this;
  }
  SQObjectPtr &operator=(SQInteger i)
  {
    assign(SQObjectPtr(i));
    return *this;
  }
  SQObjectPtr &operator=(SQFloat f)
  {
    assign(SQObjectPtr(f));
    return *this;
  }
  template <typename T, std::enable_if_t<std::is_class_v<T>, int> = 0>
  SQObjectPtr &operator=(T *p)
  {
    // Held by a temporary first: the old value may own the new one.
    *this = SQObjectPtr(p);
    return *this;
  }

  // Overwrites the value with a number or a boolean (flags clear): no reference to take, and the old value's
  // reference is dropped last, as an assignment does.
  void setInteger(SQInteger i)
  {
    SQObjectValue v;
    v.raw = 0;
    v.nInteger = i;
    overwritePlain(OT_INTEGER, v.raw);
  }
  void setFloat(SQFloat f)
  {
    SQObjectValue v;
    v.raw = 0;
    v.fFloat = f;
    overwritePlain(OT_FLOAT, v.raw);
  }
  void setBool(bool b) { overwritePlain(OT_BOOL, b ? 1 : 0); }

  // Exchanges the two values: the references move with them, no count changes.
  void swap(SQObjectPtr &o) noexcept
  {
    const tagSQObject t = *this;
    tagSQObject::operator=(o);
    static_cast<tagSQObject &>(o) = t;
  }

  // Drops the reference and becomes null.
  void Null()
  {
    const SQObjectType oldType = _type;
    const SQObjectValue oldVal = _unVal;
    setRaw(OT_NULL, 0);
    sq_value_release(oldType, oldVal);
  }

private:
  void overwritePlain(SQObjectType t, SQRawObjectVal raw)
  {
    const SQObjectType oldType = _type;
    const SQObjectValue oldVal = _unVal;
    setRaw(t, raw);
    sq_value_release(oldType, oldVal);
  }
  // The type and the clear flags in one word, as copies read them (a read of both is then forwarded from
  // the one write).
  void setRaw(SQObjectType t, SQRawObjectVal raw)
  {
    SQObjectValue v;
    v.raw = raw;
    sq_put_handle(*this, uint64_t(uint32_t(t)), v);
  }
  template <typename T>
  void setObj(SQObjectType t, T *p)
  {
    setRaw(p ? t : OT_NULL, 0);
    _unVal.pUserPointer = p;
    if (p)
      _unVal.pRefCounted->_uiRef++;
  }
  // The new value's reference is taken before the old one is dropped: assigning a handle to itself, or to
  // a value the old value owns, is safe.
  void assign(const tagSQObject &o)
  {
    const SQObjectType oldType = _type;
    const SQObjectValue oldVal = _unVal;
    const uint64_t head = sq_handle_head(o);
    const SQObjectValue val = o._unVal;
    sq_put_handle(*this, head, val);
    sq_value_addref(sq_head_type(head), val);
    sq_value_release(oldType, oldVal);
  }
};

// At most one per object; lives as long as handles to it exist and reads as null once its object is gone.
struct SQWeakRef : public SQRefCounted
{
  tagSQObject _obj;
  SQAllocContextT *_alloc_ctx;

  explicit SQWeakRef(SQAllocContextT *ctx) : _alloc_ctx(ctx) { _obj = tagSQObject{}; }
  void Release() override;
};

// A collectable object sits in its shared state's collector chain from its construction on, except while
// the collector has it marked.
struct SQCollectable : public SQRefCounted
{
  SQCollectable *_next = nullptr;
  SQCollectable *_prev = nullptr;
  SQSharedState *_sharedstate;

  explicit SQCollectable(SQSharedState *ss);
  ~SQCollectable() override;
  virtual SQObjectType GetType() = 0;
  // Marks the object and what it refers to, and moves it from the shared chain into `chain`.
  virtual void Mark(SQCollectable **chain) = 0;
  // Drops every reference the object holds, so that cycles fall apart.
  virtual void Finalize() = 0;

  static void AddToChain(SQCollectable **chain, SQCollectable *c);
  static void RemoveFromChain(SQCollectable **chain, SQCollectable *c);
  void UnMark() { _uiRef &= 0x7FFFFFFFu; }
  // The two ends of every Mark: StartMark answers false for an object marked already and sets the mark;
  // EndMark moves the object from the shared chain into the collector's.
  bool StartMark()
  {
    if (IsMarked())
      return false;
    _uiRef |= MARK_FLAG;
    return true;
  }
  void EndMark(SQCollectable **chain);
  bool IsMarked() const { return (_uiRef & MARK_FLAG) != 0; }
};

struct SQDelegable : public SQCollectable
{
  SQTable *_delegate = nullptr;

  using SQCollectable::SQCollectable;
  // Refuses (false, nothing changes) a table whose delegate chain reaches this object; null removes it.
  bool SetDelegate(SQTable *table);
  // Raw lookup of a metamethod in the delegate table.
  virtual bool GetMetaMethod(SQVM *v, SQMetaMethod mm, SQObjectPtr &res);
};

// The referenced value of a weak reference, the value itself otherwise.
inline const tagSQObject &sq_realval(const tagSQObject &o)
{
  return sq_type(o) == OT_WEAKREF ? o._unVal.pWeakRef->_obj : o;
}

// Handles compare field by field (tag, flags, payload; a float by its 32 bits): their padding and the upper
// half of a float's payload hold no value.
inline bool sq_handles_identical(const tagSQObject &a, const tagSQObject &b)
{
  return a._type == b._type && a._flags == b._flags &&
         (a._type == OT_FLOAT ? uint32_t(a._unVal.raw) == uint32_t(b._unVal.raw) : a._unVal.raw == b._unVal.raw);
}

#define _integer(obj) ((obj)._unVal.nInteger)
#define _float(obj) ((obj)._unVal.fFloat)
#define _string(obj) ((obj)._unVal.pString)
#define _table(obj) ((obj)._unVal.pTable)
#define _array(obj) ((obj)._unVal.pArray)
#define _closure(obj) ((obj)._unVal.pClosure)
#define _generator(obj) ((obj)._unVal.pGenerator)
#define _nativeclosure(obj) ((obj)._unVal.pNativeClosure)
#define _userdata(obj) ((obj)._unVal.pUserData)
#define _userpointer(obj) ((obj)._unVal.pUserPointer)
#define _thread(obj) ((obj)._unVal.pThread)
#define _funcproto(obj) ((obj)._unVal.pFunctionProto)
#define _class(obj) ((obj)._unVal.pClass)
#define _instance(obj) ((obj)._unVal.pInstance)
#define _delegable(obj) ((obj)._unVal.pDelegable)
#define _weakref(obj) ((obj)._unVal.pWeakRef)
#define _outer(obj) ((obj)._unVal.pOuter)
#define _refcounted(obj) ((obj)._unVal.pRefCounted)
#define _rawval(obj) ((obj)._unVal.raw)
#define _stringval(obj) ((obj)._unVal.pString->Val())

// A float as a script integer: truncated toward zero; NaN, the infinities and values outside the 64-bit
// range give the smallest integer (a plain conversion would be undefined there).
inline SQInteger sq_float_to_integer(SQFloat f)
{
  if (!(f >= -9223372036854775808.0f && f < 9223372036854775808.0f))
    return SQInteger(INT64_MIN);
  return SQInteger(f);
}
// A numeric value (integer or float) as an integer index.
inline SQInteger sq_numeric_to_integer(const tagSQObject &o)
{
  return o._type == OT_FLOAT ? sq_float_to_integer(o._unVal.fFloat) : o._unVal.nInteger;
}

// Type names by raw type (the low 24 bits); null for a raw type that has none. Raw types 0 and 1 are "null".
const char *IdType2Name(SQObjectType type);
const char *GetTypeName(const tagSQObject &obj);

// Compiles a type-mask text ("n|s .", ...) into one mask per parameter; false for a malformed text.
bool CompileTypemask(sqvector<SQInteger> &res, const char *typemask);
