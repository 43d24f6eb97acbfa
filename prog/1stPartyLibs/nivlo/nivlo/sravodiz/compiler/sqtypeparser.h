// Type names of declaration strings and of the language's type annotations: the name table with its mask
// bits, the lookup of one name and the text of a mask; and the run-time type names of script values.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct SQTypeDecl
{
  const char *name;
  const char *aliases[2]; // only suggested, never accepted; null when absent
  uint32_t mask;
};

constexpr int SQ_RAW_TYPE_DECL_COUNT = 17;
extern const SQTypeDecl rawTypeDecls[SQ_RAW_TYPE_DECL_COUNT];

// True with the mask when `name` is exactly an accepted name; otherwise false, with `suggestion` the accepted
// name whose name or alias equals `name` ignoring case (a later row wins), or null.
bool sq_type_string_to_mask(const char *name, uint32_t &mask, const char *&suggestion);

// Writes the text of a type mask ("number", "int|null", "any", "" for 0), cut to fit and always terminated.
// `buffer_length` must be above 128.
void sq_stringify_type_mask(char *buffer, size_t buffer_length, uint32_t mask);

namespace SQCompilation
{
// The 15 type names a script value can have, ended by null.
extern const char *const runtimeTypeNames[16];
} // namespace SQCompilation

#include <sqobject.h>
#include <sqstate.h>
#include <string>

// The parsed form of a declaration string; the three vectors always have the same length.
struct SQFunctionType
{
  explicit SQFunctionType(SQSharedState *ss) :
    argNames(ss->_alloc_ctx), argTypeMask(ss->_alloc_ctx), defaultValues(ss->_alloc_ctx)
  {}

  SQObjectPtr functionName;
  uint32_t returnTypeMask = 0x1;
  uint32_t objectTypeMask = 0xFFFFFFFFu;
  sqvector<SQObjectPtr> argNames;
  sqvector<uint32_t> argTypeMask;
  sqvector<SQObjectPtr> defaultValues;
  SQInteger requiredArgs = 0;
  uint32_t ellipsisArgTypeMask = 0;
  bool pure = false;
  bool nodiscard = false;
  bool fastcall = false;
};

// True on success; otherwise the message and the 1-based position of the character where the error was found
// (the record may then be partly filled).
bool sq_parse_function_type_string(HSRAVODIZVM vm, const char *text, SQFunctionType &res, SQInteger &error_pos,
  SQObjectPtr &error_message);
// The declaration text of a record (at most 2047 characters), or null when it has no name.
SQObjectPtr sq_stringify_function_type(HSRAVODIZVM vm, const SQFunctionType &ft);
