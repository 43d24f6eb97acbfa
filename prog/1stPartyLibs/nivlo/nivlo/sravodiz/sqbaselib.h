// The base library's entry points beside the global functions: the "types" module, deduplication of data
// trees, the number parser of the conversions, and the string operations the string library shares.
#pragma once
#include "sravodiz.h"

struct tagSQObject;
struct SQObjectPtr;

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
