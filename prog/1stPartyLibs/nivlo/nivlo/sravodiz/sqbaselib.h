// The method tables of the built-in types, one per type class of the shared state.
#pragma once
#include "sravodiz.h"

extern const SQRegFunction _null_default_type_methods_funcz[];
extern const SQRegFunction _integer_default_type_methods_funcz[];
extern const SQRegFunction _float_default_type_methods_funcz[];
extern const SQRegFunction _bool_default_type_methods_funcz[];
extern const SQRegFunction _string_default_type_methods_funcz[];
extern const SQRegFunction _array_default_type_methods_funcz[];
extern const SQRegFunction _table_default_type_methods_funcz[];
extern const SQRegFunction _closure_default_type_methods_funcz[];
extern const SQRegFunction _generator_default_type_methods_funcz[];
extern const SQRegFunction _thread_default_type_methods_funcz[];
extern const SQRegFunction _class_default_type_methods_funcz[];
extern const SQRegFunction _instance_default_type_methods_funcz[];
extern const SQRegFunction _weakref_default_type_methods_funcz[];
extern const SQRegFunction _userdata_default_type_methods_funcz[];
