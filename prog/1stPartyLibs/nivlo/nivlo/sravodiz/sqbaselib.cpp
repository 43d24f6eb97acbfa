// The built-in types' methods come with the base library; until they are registered here each table holds
// only its end row, so the type classes are made and locked without methods.
#include "sqbaselib.h"

#define SQ_END_ROW {nullptr, nullptr, 0, nullptr, nullptr, false, false}

const SQRegFunction _null_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _integer_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _float_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _bool_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _string_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _array_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _table_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _closure_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _generator_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _thread_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _class_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _instance_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _weakref_default_type_methods_funcz[] = {SQ_END_ROW};
const SQRegFunction _userdata_default_type_methods_funcz[] = {SQ_END_ROW};
