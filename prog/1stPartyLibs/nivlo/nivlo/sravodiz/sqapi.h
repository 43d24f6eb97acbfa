// What the embedding API's functions share: stack indices, the room check of every push, the typed-argument
// and invalid-type failures.
#pragma once
#include "sqstring.h"
#include "sqvm.h"
#include "sravodiz.h"

// The slot idx designates in v's current frame: idx >= 1 from the frame's base, idx < 0 from the top.
inline SQObjectPtr &stack_get(HSRAVODIZVM v, SQInteger idx)
{
  return v->GetAt(idx >= 0 ? v->_stackbase + idx - 1 : v->_top + idx);
}

// Makes room for n more values above top, growing the stack as a new frame does; where it may not grow
// (the stack's limit, or a metamethod in progress) the program stops with a stack-overflow error.
void sq_api_room(HSRAVODIZVM v, SQInteger n);
inline void sq_api_push(HSRAVODIZVM v, const SQObjectPtr &o)
{
  sq_api_room(v, 1);
  v->Push(o);
}
inline void sq_api_push(HSRAVODIZVM v, SQObjectPtr &&o)
{
  sq_api_room(v, 1);
  v->Push(std::move(o));
}

// The value at idx when its complete type tag is `type`, else null with "wrong argument type, expected ...".
SQObjectPtr *sq_api_typed_arg(HSRAVODIZVM v, SQInteger idx, SQObjectType type);
// Stores "unexpected type %s" with the type's name (at most 100 bytes) as the last error; answers SQ_ERROR.
SQRESULT sq_api_invalid_type(HSRAVODIZVM v, SQObjectType type);
// Fails with "not enough params in the stack" when the frame holds fewer than n values.
bool sq_api_enough_params(HSRAVODIZVM v, SQInteger n);

// Pushes a new closure of a compiled prototype (null outer and default values, no environment, no base);
// the closure keeps its own reference, so the caller's may go.
void sq_api_push_closure_of(HSRAVODIZVM v, const SQObjectPtr &proto);

// The keys of a native function's entries in the shared documentation table: its docstring, and the
// declaration string it was created from.
inline SQUserPointer sq_api_native_doc_key(SQFUNCTION f) { return reinterpret_cast<SQUserPointer>(f); }
inline SQUserPointer sq_api_native_decl_key(SQFUNCTION f)
{
  return reinterpret_cast<SQUserPointer>(~reinterpret_cast<uintptr_t>(f));
}
// The shared documentation table's value for key (a user pointer made of a native's key, a prototype, a
// table or a class), or null.
SQObjectPtr sq_api_doc_of(HSRAVODIZVM v, SQUserPointer key);
