// The embedding API's stack: size, pushes and pops, removal, reservation, raw value handles, pins and the
// root, registry and constants tables; and the VM's and the shared state's embedder fields.
#include "sqapi.h"
#include "sqarray.h"
#include "sqassert.h"
#include "sqtable.h"
#include "squserdata.h"

// Manages the value stack of a VM and the embedder's settings around it. Positions and the top are
// counted from _stackbase, so a call sees its own frame only. Pushes go through sq_api_push, and
// the pops by count check for underflow first. Some settings belong to one VM, such as its foreign
// pointer and root table; others live in _sharedstate and apply to every thread that shares it.
// Raw handles carry no reference, so one kept beyond its stack slot needs a pin from
// sq_addref_refcounted, matched later by sq_release_refcounted.
void sq_move(HSRAVODIZVM dest, HSRAVODIZVM src, SQInteger idx) { sq_api_push(dest, stack_get(src, idx)); }

void sq_setforeignptr(HSRAVODIZVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSRAVODIZVM v) { return v->_foreignptr; }
void sq_setsharedforeignptr(HSRAVODIZVM v, SQUserPointer p) { v->_sharedstate->_foreignptr = p; }
SQUserPointer sq_getsharedforeignptr(HSRAVODIZVM v) { return v->_sharedstate->_foreignptr; }
void sq_setvmreleasehook(HSRAVODIZVM v, SQRELEASEHOOK hook) { v->_releasehook = hook; }
SQRELEASEHOOK sq_getvmreleasehook(HSRAVODIZVM v) { return v->_releasehook; }
void sq_setsharedreleasehook(HSRAVODIZVM v, SQRELEASEHOOK hook) { v->_sharedstate->_releasehook = hook; }
SQRELEASEHOOK sq_getsharedreleasehook(HSRAVODIZVM v) { return v->_sharedstate->_releasehook; }

// Both functions are stored in the shared state, so setting them through one thread changes them
// for its whole family.
void sq_setprintfunc(HSRAVODIZVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errorfunc)
{
  v->_sharedstate->_printfunc = printfunc;
  v->_sharedstate->_errorfunc = errorfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSRAVODIZVM v) { return v->_sharedstate->_printfunc; }
SQPRINTFUNCTION sq_geterrorfunc(HSRAVODIZVM v) { return v->_sharedstate->_errorfunc; }
// The buffer belongs to the shared state and string concatenation writes through it too, so its
// contents should not be relied on across other VM work.
char *sq_getscratchpad(HSRAVODIZVM v, SQInteger minsize) { return v->_sharedstate->GetScratchPad(minsize); }
SQAllocContextT *sq_getallocctx(HSRAVODIZVM v) { return v->_sharedstate->_alloc_ctx; }
void *sq_malloc(SQAllocContextT *ctx, SQUnsignedInteger size) { return sq_vm_malloc(ctx, size_t(size)); }
void *sq_realloc(SQAllocContextT *ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize)
{
  return sq_vm_realloc(ctx, p, size_t(oldsize), size_t(newsize));
}
// The allocator is given the block's size, so the caller has to remember what it asked for.
void sq_free(SQAllocContextT *ctx, void *p, SQUnsignedInteger size) { sq_vm_free(ctx, p, size_t(size)); }

SQInteger sq_gettop(HSRAVODIZVM v) { return v->_top - v->_stackbase; }

// Sets the frame's depth exactly. From a top of 5, a newtop of 2 pops three values and 7 pushes
// two nulls. A newtop of -1 would ask sq_pop for six values and trips its underflow check.
void sq_settop(HSRAVODIZVM v, SQInteger newtop)
{
  const SQInteger n = sq_gettop(v);
  if (newtop < n)
    sq_pop(v, n - newtop);
  else
  {
    sq_api_room(v, newtop - n);
    while (sq_gettop(v) < newtop)
      v->PushNull();
  }
}

void sq_push(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr o = stack_get(v, idx); // the push may move the stack
  sq_api_push(v, std::move(o));
}

void sq_pop(HSRAVODIZVM v, SQInteger nelemstopop)
{
  // The bound is the current frame's depth, so a pop cannot reach into the values below
  // _stackbase.
  if (nelemstopop > sq_gettop(v) || nelemstopop < 0)
    sq_fatal_check_failed(__FILE__, __LINE__, __FUNCTION__, "sq_pop: stack underflow");
  v->Pop(nelemstopop);
}

void sq_poptop(HSRAVODIZVM v)
{
  if (sq_gettop(v) < 1)
    sq_fatal_check_failed(__FILE__, __LINE__, __FUNCTION__, "sq_poptop: stack underflow");
  v->Pop();
}

void sq_remove(HSRAVODIZVM v, SQInteger idx) { v->Remove(idx); }

// Makes room for nsize more values without changing the top, reporting failure as an ordinary
// error.
SQRESULT sq_reservestack(HSRAVODIZVM v, SQInteger nsize)
{
  if (nsize < 0)
    return sq_throwerror(v, "stack reservation size must not be negative");
  // Compares by subtraction so that a huge nsize cannot overflow the sum. With a limit of 1000 and
  // a top of 900, 100 places are left and asking for 200 fails.
  if (v->_top > v->_stacklimit || v->_stacklimit - v->_top < nsize)
    return sq_throwerror(v, "stack overflow, cannot resize stack");
  // Tested before the metamethod rule, so a reservation that already fits succeeds even inside a
  // metamethod.
  if (SQInteger(v->_stack.size()) >= v->_top + nsize)
    return SQ_OK;
  if (v->_nmetamethodscall)
    return sq_throwerror(v, "cannot resize stack while in a metamethod");
  v->ResizeStack(v->_top + nsize);
  return SQ_OK;
}

SQRESULT sq_getstackobj(HSRAVODIZVM v, SQInteger idx, HSQOBJECT *po)
{
  *po = stack_get(v, idx);
  return SQ_OK;
}

void sq_pushobj(HSRAVODIZVM v, HSQOBJECT obj) { sq_api_push(v, SQObjectPtr(obj)); }

// Pins an object in the shared refs table so that it outlives its stack slot. Calling it with a
// value that isn't reference counted trips the fatal check, while the two count queries below
// answer 0 for one.
void sq_addref_refcounted(HSRAVODIZVM v, HSQOBJECT *po)
{
  if (!ISREFCOUNTED(sq_type(*po)))
    sq_fatal_check_failed(__FILE__, __LINE__, __FUNCTION__, "((((*po)._type))&0x08000000)");
  v->_sharedstate->_refs_table.AddRef(*po);
}

SQBool sq_release_refcounted(HSRAVODIZVM v, HSQOBJECT *po)
{
  if (!ISREFCOUNTED(sq_type(*po)))
    sq_fatal_check_failed(__FILE__, __LINE__, __FUNCTION__, "((((*po)._type))&0x08000000)");
  return v->_sharedstate->_refs_table.Release(*po) ? SQTrue : SQFalse;
}

// Counts the pins held in the refs table; sq_getvmrefcount reads the object's own reference count
// instead.
SQUnsignedInteger sq_getrefcount(HSRAVODIZVM v, HSQOBJECT *po)
{
  if (!ISREFCOUNTED(sq_type(*po)))
    return 0;
  return v->_sharedstate->_refs_table.GetRefCount(*po);
}

SQUnsignedInteger sq_getvmrefcount(HSRAVODIZVM, const HSQOBJECT *po)
{
  if (!ISREFCOUNTED(sq_type(*po)))
    return 0;
  // The mask drops the top bit of the field, so 0x80000003 reads as 3.
  return po->_unVal.pRefCounted->_uiRef & 0x7FFFFFFFu;
}

SQRESULT sq_setroottable(HSRAVODIZVM v)
{
  SQObjectPtr &o = stack_get(v, -1);
  if (sq_type(o) != OT_TABLE && sq_type(o) != OT_NULL)
    return sq_throwerror(v, "invalid type");
  // Assigned before the pop, because o refers to the very slot being popped. The root table
  // belongs to this VM alone and may be null.
  v->_roottable = o;
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_setconsttable(HSRAVODIZVM v)
{
  SQObjectPtr &o = stack_get(v, -1);
  if (sq_type(o) != OT_TABLE)
    return sq_throwerror(v, "invalid type, expected table");
  // The constants table is shared by all threads of the family and, unlike the root table, must be
  // a real table.
  v->_sharedstate->_consts = o;
  v->Pop();
  return SQ_OK;
}

void sq_getregistrytableobj(HSRAVODIZVM v, HSQOBJECT *out) { *out = v->_sharedstate->_registry; }

void sq_pushnull(HSRAVODIZVM v) { sq_api_push(v, SQObjectPtr()); }

void sq_pushstring(HSRAVODIZVM v, const char *s, SQInteger len)
{
  // A null pointer with a nonzero length, -1 included, pushes null. A null pointer with length 0
  // pushes a zero-length string.
  if (!s && len != 0)
    sq_api_push(v, SQObjectPtr());
  else
    sq_api_push(v, SQObjectPtr(v->_sharedstate, s ? s : "", s ? len : 0));
}

void sq_pushinteger(HSRAVODIZVM v, SQInteger n) { sq_api_push(v, SQObjectPtr(n)); }
// The comparison yields a real bool, so any nonzero value is pushed as true rather than as an
// integer.
void sq_pushbool(HSRAVODIZVM v, SQBool b) { sq_api_push(v, SQObjectPtr(b != 0)); }
void sq_pushfloat(HSRAVODIZVM v, SQFloat f) { sq_api_push(v, SQObjectPtr(f)); }
void sq_pushuserpointer(HSRAVODIZVM v, SQUserPointer p) { sq_api_push(v, SQObjectPtr(p)); }
void sq_pushthread(HSRAVODIZVM v, HSRAVODIZVM thread) { sq_api_push(v, SQObjectPtr(thread)); }
void sq_pushroottable(HSRAVODIZVM v) { sq_api_push(v, v->_roottable); }
void sq_pushregistrytable(HSRAVODIZVM v) { sq_api_push(v, v->_sharedstate->_registry); }
void sq_pushconsttable(HSRAVODIZVM v) { sq_api_push(v, v->_sharedstate->_consts); }
void sq_newtable(HSRAVODIZVM v) { sq_api_push(v, SQObjectPtr(SQTable::Create(v->_sharedstate, 0))); }
void sq_newtableex(HSRAVODIZVM v, SQInteger initialcapacity)
{
  sq_api_push(v, SQObjectPtr(SQTable::Create(v->_sharedstate, initialcapacity)));
}
void sq_newarray(HSRAVODIZVM v, SQInteger size)
{
  sq_api_push(v, SQObjectPtr(SQArray::Create(v->_sharedstate, SQInteger(uint32_t(size)))));
}

SQUserPointer sq_newuserdata(HSRAVODIZVM v, SQUnsignedInteger size)
{
  SQUserData *ud = SQUserData::Create(v->_sharedstate, SQInteger(size + 8));
  sq_api_push(v, SQObjectPtr(ud));
  // The memory belongs to the object just pushed, so the pointer is good only while something
  // still refers to that object.
  return ud->Payload();
}
