// The base library's entry points beside the global functions: the "types" module, deduplication of data
// trees, the number parser of the conversions, and the string operations the string library shares.
#pragma once
#include "sravodiz.h"

struct tagSQObject;
struct SQObjectPtr;

// Registers the sixteen base globals, each from its declaration string, into the table or class at the top
// (which stays there); answers 0.
SQInteger sq_registerbaselib(HSRAVODIZVM v);
// The base globals into the VM's root table and SQOBJ_FLAG_IMMUTABLE = 1 into the constant table; the
// stack is left as it was. The VM's initialisation calls it for every root VM.
SQRESULT sq_base_register(HSRAVODIZVM v);
// Pushes a table {func, src, line, locals} describing the call frame `level` frames below the top and
// answers 1; answers 0 with nothing pushed when there is no such frame.
SQInteger __sq_getcallstackinfos(HSRAVODIZVM v, SQInteger level);

// Registers classof and the fourteen built-in classes ("Integer" ... "Null") into the table at the top.
SQInteger sq_registertypeslib(HSRAVODIZVM v);
// Shares equal small leaf containers of the tree of tables and arrays at idx and freezes every container
// reference in it; only the stack slot's reference to the root is frozen, not the caller's own. Answers 0.
SQInteger sq_deduplicate_object(HSRAVODIZVM v, SQInteger idx);
// Parses the number at the start of the zero-terminated text (end is not read): false when nothing could
// be read, else out holds an integer or a float.
bool sq_parse_int(const char *text, const char *end, SQObjectPtr &out, SQInteger base);

// The shared string operations: operands from stack position idx on, one result pushed (1), or an error
// raised (negative).
SQInteger _sq_string_strip_impl(HSRAVODIZVM v, SQInteger idx);
SQInteger _sq_string_lstrip_impl(HSRAVODIZVM v, SQInteger idx);
SQInteger _sq_string_rstrip_impl(HSRAVODIZVM v, SQInteger idx);
SQInteger _sq_string_split_by_chars_impl(HSRAVODIZVM v, SQInteger idx);
SQInteger _sq_string_escape_impl(HSRAVODIZVM v, SQInteger idx);
SQInteger _sq_string_startswith_impl(HSRAVODIZVM v, SQInteger idx);
SQInteger _sq_string_endswith_impl(HSRAVODIZVM v, SQInteger idx);
