// Script classes and their instances. A class maps each member name to an encoded index (kind in bits 22-23,
// index in bits 0-21); locking it fixes its field layout and gives it the type id the interpreter's caches
// key on.
#pragma once
#include "sqtable.h"

#define SQ_MEMBER_TYPE_FIELD 0x00400000
#define SQ_MEMBER_TYPE_METHOD 0x00800000
#define SQ_MEMBER_TYPE_NATIVE_FIELD 0x00C00000
#define SQ_MEMBER_TYPE_MASK 0x00C00000
#define SQ_MEMBER_IDX_MASK 0x003FFFFF
// Members are refused once the member table holds more keys than this.
#define SQ_MAX_CLASS_MEMBER_KEYS 0x3FFFFE

#define _member_type(o) (SQInteger(_integer(o)) & SQ_MEMBER_TYPE_MASK)
#define _member_idx(o) (SQInteger(_integer(o)) & SQ_MEMBER_IDX_MASK)
#define _isfield(o) (_member_type(o) == SQ_MEMBER_TYPE_FIELD)
#define _ismethod(o) (_member_type(o) == SQ_MEMBER_TYPE_METHOD)
#define _isnativefield(o) (_member_type(o) == SQ_MEMBER_TYPE_NATIVE_FIELD)
#define _make_field_idx(i) SQObjectPtr(SQInteger(SQ_MEMBER_TYPE_FIELD | (i)))
#define _make_method_idx(i) SQObjectPtr(SQInteger(SQ_MEMBER_TYPE_METHOD | (i)))
#define _make_nativefield_idx(i) SQObjectPtr(SQInteger(SQ_MEMBER_TYPE_NATIVE_FIELD | (i)))

struct SQClassMember
{
  SQObjectPtr val;
};

// Native field types: 32-bit float, 64-bit float, 32-bit integer, 64-bit integer, byte read as bool.
enum SQNativeFieldType
{
  SQ_NATIVE_FIELD_FLOAT32 = 0,
  SQ_NATIVE_FIELD_FLOAT64 = 1,
  SQ_NATIVE_FIELD_INT32 = 2,
  SQ_NATIVE_FIELD_INT64 = 3,
  SQ_NATIVE_FIELD_BOOL = 4,
};
// The byte size of a native field type; 0 for an unknown type.
SQInteger sq_native_field_size(SQInteger type);

struct SQNativeFieldDesc
{
  uint16_t offset; // into the instance's inline user-data block
  uint8_t type;
};

typedef void (*SQMARKHOOK)(SQUserPointer, SQCollectable **chain);

struct SQInstance;

struct SQClass : public SQCollectable
{
  SQTable *_members;
  SQClass *_base;
  sqvector<SQClassMember> _defaultvalues;
  sqvector<SQClassMember> _methods;
  sqvector<SQNativeFieldDesc> _nativefields;
  SQObjectPtr _metamethods[MT_LAST];
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQMARKHOOK _markhook = nullptr;
  SQInteger _constructoridx = -1;
  SQInteger _udsize = 0;
  SQUnsignedInteger _lockedTypeId = 0; // 0 while unlocked
  uint8_t _builtin = 0;
  SQObjectType _builtintype = OT_NULL;

  SQClass(SQSharedState *ss, SQClass *base);
  // A class inheriting from base (or none). Null, with the message in `error`, for a built-in base class or
  // a base whose locking fails.
  static SQClass *Create(SQVM *v, SQSharedState *ss, SQClass *base, SQObjectPtr &error);
  void Release() override;

  bool NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic);
  bool Get(const SQObjectPtr &key, SQObjectPtr &val) const;
  SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  bool Lock(SQVM *v);
  bool IsLocked() const { return _lockedTypeId != 0; }
  bool RegisterNativeField(SQSharedState *ss, const SQObjectPtr &name, SQInteger offset, SQInteger type);
  SQInstance *CreateInstance(SQVM *v);

  SQObjectType GetType() override { return OT_CLASS; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  // Runs a locking class's "_lock" metamethod with the class as "this"; true when the call succeeded. The
  // VM's calls install it; without it the metamethod is not run.
  static bool (*_lockCaller)(SQVM *v, SQClass *cls, const SQObjectPtr &mm);

protected:
  ~SQClass() override;
};

struct SQInstance : public SQDelegable
{
  SQClass *_class = nullptr;
  SQUserPointer _userpointer = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQAllocContextT *_alloc_ctx;
  SQInteger _memsize;
  SQUnsignedInteger32 _nvalues; // value slots in the block (at least one)
  SQObjectPtr *_values; // the field values, right after the object; the user-data block ends the block

  // The block size of an instance of a class with these counts.
  static SQInteger AllocSize(SQInteger nfields, SQInteger udsize);
  SQInstance(SQSharedState *ss, SQClass *c, SQInteger memsize);
  SQInstance(SQSharedState *ss, SQInstance *source, SQInteger memsize);
  void Release() override;

  bool InstanceOf(const SQClass *c) const;
  // The inline user-data block: the end of the instance's block less the class's user-data size.
  char *UserDataBlock() const { return reinterpret_cast<char *>(const_cast<SQInstance *>(this)) + _memsize - _class->_udsize; }
  // A member by its encoded index: a field's value, a native field's value or the class's method.
  void GetMember(SQInteger idx, SQObjectPtr &dest) const;
  // Reads native field `index` by its kind; a kind above 4 leaves out unchanged.
  void GetNativeField(unsigned index, SQObjectPtr &out) const;
  // Stores a value converted by the field's kind; false for a value the kind cannot take.
  bool SetNativeField(unsigned index, const SQObjectPtr &val);
  // Assigns a field or native field member named key; false for a method, a missing member or a value the
  // native field refuses.
  bool Set(const SQObjectPtr &key, const SQObjectPtr &val);
  bool GetMetaMethod(SQVM *v, SQMetaMethod mm, SQObjectPtr &res) override;

  SQObjectType GetType() override { return OT_INSTANCE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  void Init(SQClass *c);
  ~SQInstance() override;
};
