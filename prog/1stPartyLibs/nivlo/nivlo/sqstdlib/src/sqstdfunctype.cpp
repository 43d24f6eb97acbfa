/*
 * Fills a signature record from a callable value, choosing among three sources. A script closure
 * is described from its prototype. A native closure is described by parsing its stored declaration
 * string, and when that lookup gives null, from its parameter count and type-check list instead.
 * The declaration and documentation lookups use the same doc store, keyed by the native's function
 * pointer or by the script prototype.
 */
#include "sqstdfunctype.h"
#include <sqapi.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqtable.h>
#include <sqvm.h>
#include <stdio.h>

namespace sqstd_functype
{
namespace
{
constexpr uint32_t ANY_TYPE = 0xFFFFFFFFu;
// What a native without a type-check list accepts as `this`: null, table, userdata, class and instance.
constexpr uint32_t DEFAULT_THIS_MASK = 0x1u | 0x20u | 0x80u | 0x4000u | 0x8000u;

// Appends to the three lists together, so index i in each describes the same argument; the null
// default value keeps them equally long.
void add_arg(SQFunctionType &ft, const SQObjectPtr &name, uint32_t mask)
{
  ft.argNames.push_back(name);
  ft.argTypeMask.push_back(mask);
  ft.defaultValues.push_back(SQObjectPtr());
}

void build_script(const SQFunctionProto *p, SQFunctionType &ft)
{
  ft.functionName = p->_name;
  ft.returnTypeMask = uint32_t(p->_result_type_mask);
  // Slot 0 of the parameter arrays is `this`: it goes to objectTypeMask and the argument loop
  // starts at 1.
  ft.objectTypeMask = p->_nparameters > 0 ? uint32_t(p->_param_type_masks[0]) : ANY_TYPE;
  // With `this`, two named parameters and a variadic one, _nparameters is 4 and named is 3, so the
  // loop adds slots 1 and 2.
  const SQInteger named = SQInteger(p->_nparameters) - (p->_varparams ? 1 : 0);
  for (SQInteger i = 1; i < named; i++)
    add_arg(ft, p->_parameters[i], uint32_t(p->_param_type_masks[i]));
  ft.ellipsisArgTypeMask = p->_varparams && p->_nparameters > 0 ? uint32_t(p->_param_type_masks[p->_nparameters - 1]) : 0;
  // The parameter count includes `this` and, in a variadic function, the variadic parameter.
  ft.requiredArgs = SQInteger(p->_nparameters) - p->_ndefaultparams - 1;
  ft.pure = p->_purefunction != 0;
  ft.nodiscard = p->_nodiscard != 0;
  ft.fastcall = false;
}

void build_plain_native(HSRAVODIZVM v, const SQNativeClosure *c, NativeArgs mode, SQFunctionType &ft)
{
  const SQInteger checked = SQInteger(c->_typecheck.size());
  const SQInteger check = c->_nparamscheck;
  ft.functionName = c->_name;
  ft.returnTypeMask = ANY_TYPE;
  ft.objectTypeMask = checked > 0 ? uint32_t(c->_typecheck[0]) : DEFAULT_THIS_MASK;
  // The check counts `this`: 3 means exactly two arguments and -3 at least two, so both give 2
  // here; 0 means the count is not checked.
  ft.requiredArgs = check == 0 ? 0 : (check < 0 ? -check : check) - 1;
  const SQInteger checkedArgs = checked > 0 ? checked - 1 : 0;
  SQInteger count = ft.requiredArgs;
  // With a check of 2 and four type masks, the information table gets three arguments and the
  // declaration text one; with -2, both get three.
  if (checkedArgs > count && (mode == NativeArgs::InfoTable || check < 0))
    count = checkedArgs;
  for (SQInteger i = 1; i <= count; i++)
  {
    char name[32];
    snprintf(name, sizeof(name), "arg%d", int(i));
    add_arg(ft, SQObjectPtr(v->_sharedstate, name, -1), i < checked ? uint32_t(c->_typecheck[uint32_t(i)]) : ANY_TYPE);
  }
  ft.ellipsisArgTypeMask = check < 0 ? ANY_TYPE : 0;
  ft.pure = c->_purefunction != 0;
  ft.nodiscard = c->_nodiscard != 0;
  ft.fastcall = c->_fastcall != 0;
}
} // namespace

SQObjectPtr native_declaration(HSRAVODIZVM v, const SQObjectPtr &fn)
{
  if (sq_type(fn) != OT_NATIVECLOSURE)
    return SQObjectPtr();
  return sq_api_doc_of(v, sq_api_native_decl_key(_nativeclosure(fn)->_function));
}

SQObjectPtr function_doc(HSRAVODIZVM v, const SQObjectPtr &fn)
{
  if (sq_type(fn) == OT_NATIVECLOSURE)
    return sq_api_doc_of(v, sq_api_native_doc_key(_nativeclosure(fn)->_function));
  if (sq_type(fn) == OT_CLOSURE && _closure(fn)->_function)
    return sq_api_doc_of(v, _closure(fn)->_function);
  return SQObjectPtr();
}

bool build(HSRAVODIZVM v, const SQObjectPtr &fn, NativeArgs mode, SQFunctionType &ft)
{
  if (sq_type(fn) == OT_CLOSURE)
  {
    if (!_closure(fn)->_function)
      return false;
    build_script(_closure(fn)->_function, ft);
    return true;
  }
  if (sq_type(fn) != OT_NATIVECLOSURE)
    return false;
  const SQObjectPtr decl = native_declaration(v, fn);
  if (sq_type(decl) == OT_NULL)
  {
    build_plain_native(v, _nativeclosure(fn), mode, ft);
    return true;
  }
  SQInteger errorPos = 0;
  SQObjectPtr errorMsg;
  // A declaration that is not a string also gives false. The parser's error position and message
  // are dropped, so a caller learns only that it failed.
  return sq_type(decl) == OT_STRING && sq_parse_function_type_string(v, _stringval(decl), ft, errorPos, errorMsg);
}
} // namespace sqstd_functype
