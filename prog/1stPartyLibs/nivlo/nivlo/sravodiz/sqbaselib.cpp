// The method tables of the fourteen built-in types; the shared state builds one class from each.
#include "sqbaselib_impl.h"
#include "sqstate.h"

using namespace sqbase;

// The count includes `this`: 3 demands exactly three values, -2 at least two. The mask has one
// group of type letters per position, with `|` joining alternatives and spaces ignored, so "s a
// b|c" reads as string, array, then bool or closure. A null mask leaves the types unchecked, while
// the count still applies.
#define SQ_ROW(name, f, n, mask) {name, f, n, mask, nullptr, false, false}
// Differs from SQ_ROW only in the sixth field, which marks the function as pure. Use it just for
// functions that change nothing and answer the same for the same operands; a mutator or a callback
// with side effects does not qualify.
#define SQ_PURE_ROW(name, f, n, mask) {name, f, n, mask, nullptr, true, false}
// The null name marks the end of a table. New rows must go above it, since the arrays carry no
// length of their own.
#define SQ_END_ROW {nullptr, nullptr, 0, nullptr, nullptr, false, false}

// The constructor is the sole row here, so a null value has no weakref, tostring or clone method
// from this table.
const SQRegFunction SQSharedState::_null_default_type_methods_funcz[] = {
  SQ_ROW("constructor", null_ctor, -1, nullptr),
  SQ_END_ROW};

// Integers, floats and bools share their rows; only the constructor differs.
#define SQ_NUMBER_ROWS(ctor)                                                                                         \
  SQ_ROW("constructor", ctor, -1, nullptr), SQ_PURE_ROW("tointeger", number_tointeger, 1, "n|b"),                    \
    SQ_PURE_ROW("tofloat", number_tofloat, 1, "n|b"), SQ_PURE_ROW("tostring", obj_tostring, 1, "."),                 \
    SQ_PURE_ROW("tochar", number_tochar, 1, "n|b"), SQ_ROW("weakref", obj_weakref, 1, nullptr),                      \
    SQ_ROW("clone", obj_clone, 1, "."), SQ_END_ROW

// SQ_NUMBER_ROWS already ends with SQ_END_ROW, so none is added here. The "n|b" masks accept
// integers, floats and bools alike, which is what lets the three tables share the same native
// functions.
const SQRegFunction SQSharedState::_integer_default_type_methods_funcz[] = {SQ_NUMBER_ROWS(integer_ctor)};
// A row added to the shared macro appears in the integer, float and bool classes at once; a method
// meant for floats alone needs its row written here, ahead of the macro, because the macro closes
// the table.
const SQRegFunction SQSharedState::_float_default_type_methods_funcz[] = {SQ_NUMBER_ROWS(float_ctor)};
// Bools get the number conversions too, because the `b` in "n|b" lets them through the check of
// `this`.
const SQRegFunction SQSharedState::_bool_default_type_methods_funcz[] = {SQ_NUMBER_ROWS(bool_ctor)};

// Optional operands show as a negative count with a longer mask: slice has -1 and "s n  n", so
// start and end may both be left out but must be numbers when given. The mask of subst covers
// `this` alone, so its further arguments arrive with no type check and the function has to cope
// with whatever it gets.
const SQRegFunction SQSharedState::_string_default_type_methods_funcz[] = {
  SQ_ROW("constructor", string_ctor, 2, nullptr),
  SQ_PURE_ROW("len", obj_len, 1, "s"),
  SQ_PURE_ROW("tointeger", string_tointeger, -1, "sn"),
  SQ_PURE_ROW("tofloat", string_tofloat, 1, "s"),
  SQ_PURE_ROW("tostring", obj_tostring, 1, "."),
  SQ_PURE_ROW("hash", string_hash, 1, "s"),
  SQ_PURE_ROW("slice", string_slice, -1, "s n  n"),
  SQ_PURE_ROW("indexof", string_indexof, -2, "s s n"),
  SQ_PURE_ROW("contains", string_contains, -2, "s s n"),
  SQ_PURE_ROW("hasindex", string_hasindex, -2, "s n"),
  SQ_PURE_ROW("tolower", string_tolower, -1, "s n n"),
  SQ_PURE_ROW("toupper", string_toupper, -1, "s n n"),
  SQ_PURE_ROW("subst", string_subst, -2, "s"),
  SQ_PURE_ROW("replace", string_replace, 3, "s s s"),
  SQ_PURE_ROW("join", string_join, -2, "s a b|c"),
  SQ_PURE_ROW("concat", string_concat, -2, "s."),
  SQ_PURE_ROW("split", string_split, -1, "s s"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_ROW("strip", string_strip, 1, "s"),
  SQ_ROW("lstrip", string_lstrip, 1, "s"),
  SQ_ROW("rstrip", string_rstrip, 1, "s"),
  SQ_ROW("split_by_chars", string_split_by_chars, -2, "ssb"),
  SQ_ROW("escape", string_escape, 1, "s"),
  SQ_ROW("startswith", string_startswith, 2, "ss"),
  SQ_ROW("endswith", string_endswith, 2, "ss"),
  SQ_END_ROW};

// The "a" at the front of a mask is what allows the methods to read `this` as an array without
// testing it. clear has "." instead and leaves the test to the API call it makes. A mask checks
// just the positions it names: extend is "aa" with at least two values, so a third value is
// unchecked here and array_extend tests it itself. replace and replace_with run the same function,
// as do contains and hasvalue, so a change to either function alters both names.
const SQRegFunction SQSharedState::_array_default_type_methods_funcz[] = {
  SQ_ROW("constructor", array_ctor, -2, ".n."),
  SQ_PURE_ROW("len", obj_len, 1, "a"),
  SQ_ROW("append", array_append, -2, "a."),
  SQ_ROW("extend", array_extend, -2, "aa"),
  SQ_ROW("pop", array_pop, 1, "a"),
  SQ_ROW("top", array_top, 1, "a"),
  SQ_ROW("insert", array_insert, 3, "an."),
  SQ_ROW("remove", array_remove, 2, "an"),
  SQ_ROW("resize", array_resize, -2, "an"),
  SQ_ROW("reverse", array_reverse, 1, "a"),
  SQ_ROW("sort", array_sort, -1, "ac"),
  SQ_ROW("slice", array_slice, -1, "ann"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("clear", array_clear, 1, "."),
  SQ_ROW("map", array_map, 2, "ac"),
  SQ_ROW("apply", array_apply, 2, "ac"),
  SQ_ROW("reduce", array_reduce, -2, "ac."),
  SQ_ROW("filter", array_filter, 2, "ac"),
  SQ_PURE_ROW("indexof", array_indexof, 2, "a."),
  SQ_ROW("contains", array_contains, 2, "a."),
  SQ_ROW("each", array_each, 2, "ac"),
  SQ_PURE_ROW("findindex", array_findindex, 2, "ac"),
  SQ_PURE_ROW("findvalue", array_findvalue, -2, "ac."),
  SQ_PURE_ROW("totable", array_totable, 1, "a"),
  SQ_ROW("replace", array_replace, 2, "aa"),
  SQ_ROW("replace_with", array_replace, 2, "aa"),
  SQ_PURE_ROW("hasindex", array_hasindex, 2, "an"),
  SQ_PURE_ROW("hasvalue", array_contains, 2, "a."),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_ROW("is_frozen", obj_is_frozen, 1, "."),
  SQ_ROW("swap", array_swap, 3, "ann"),
  SQ_END_ROW};

// rawin and hasindex both run container_rawin, and the same function also serves classes and
// instances, so it must handle all three kinds of `this`. In __update and __merge the mask
// "t|yt|y|x" splits into "t|y" for `this` and "t|y|x" for the first source; sources after that are
// not type checked by the row.
const SQRegFunction SQSharedState::_table_default_type_methods_funcz[] = {
  SQ_ROW("constructor", table_ctor, 1, nullptr),
  SQ_PURE_ROW("len", obj_len, 1, "t"),
  SQ_PURE_ROW("rawget", container_rawget, 2, "t"),
  SQ_ROW("rawset", container_rawset, 3, "t"),
  SQ_ROW("rawdelete", table_rawdelete, 2, "t"),
  SQ_PURE_ROW("rawin", container_rawin, 2, "t"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("clear", table_clear, 1, "."),
  SQ_ROW("map", table_map, 2, "tc"),
  SQ_ROW("filter", table_filter, 2, "tc"),
  SQ_ROW("reduce", table_reduce, -2, "tc"),
  SQ_ROW("getfuncinfos", obj_getfuncinfos, 1, "t"),
  SQ_ROW("each", table_each, 2, "tc"),
  SQ_PURE_ROW("findindex", table_findindex, 2, "tc"),
  SQ_PURE_ROW("findvalue", table_findvalue, -2, "tc."),
  SQ_PURE_ROW("keys", table_keys, 1, "t"),
  SQ_PURE_ROW("values", table_values, 1, "t"),
  SQ_ROW("__update", container_update, -2, "t|yt|y|x"),
  SQ_PURE_ROW("__merge", container_merge, -2, "t|yt|y|x"),
  SQ_ROW("topairs", table_topairs, 1, "t"),
  SQ_ROW("replace_with", table_replace_with, 2, "tt"),
  SQ_PURE_ROW("hasindex", container_rawin, 2, "t."),
  SQ_PURE_ROW("hasvalue", table_hasvalue, 2, "t."),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_ROW("is_frozen", obj_is_frozen, 1, "."),
  SQ_ROW("swap", table_swap, 3, "t.."),
  SQ_END_ROW};

// call and pcall take the environment and arguments one by one, hence -1; acall and pacall take
// exactly one array holding them. bindenv accepts an instance, a class or a table as environment.
// getfreevar asks for "i", so a float index is refused before the method runs.
const SQRegFunction SQSharedState::_closure_default_type_methods_funcz[] = {
  SQ_ROW("call", closure_call, -1, "c"),
  SQ_ROW("pcall", closure_pcall, -1, "c"),
  SQ_ROW("acall", closure_acall, 2, "ca"),
  SQ_ROW("pacall", closure_pacall, 2, "ca"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("bindenv", closure_bindenv, 2, "c x|y|t"),
  SQ_ROW("getfuncinfos", obj_getfuncinfos, 1, "c"),
  SQ_ROW("getfreevar", closure_getfreevar, 2, "ci"),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_END_ROW};

// A generator offers its status but no resume method; apart from getstatus the rows are the
// general object ones.
const SQRegFunction SQSharedState::_generator_default_type_methods_funcz[] = {
  SQ_ROW("getstatus", generator_getstatus, 1, "g"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_END_ROW};

// wakeupthrow needs the thread and a value of any type, and takes an optional bool after them.
// call and wakeup check just that `this` is a thread.
const SQRegFunction SQSharedState::_thread_default_type_methods_funcz[] = {
  SQ_ROW("call", thread_call, -1, "v"),
  SQ_ROW("wakeup", thread_wakeup, -1, "v"),
  SQ_ROW("wakeupthrow", thread_wakeupthrow, -2, "v.b"),
  SQ_ROW("getstatus", thread_getstatus, 1, "v"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("getstackinfos", thread_getstackinfos, 2, "vn"),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_END_ROW};

// The calling rows reuse the closure functions, which therefore must not assume that `this` is a
// closure. newmember wants at least the class, a key and a value; its mask stops at the class, so
// class_newmember receives the rest unchecked.
const SQRegFunction SQSharedState::_class_default_type_methods_funcz[] = {
  SQ_PURE_ROW("rawget", container_rawget, 2, "y"),
  SQ_ROW("rawset", container_rawset, 3, "y"),
  SQ_PURE_ROW("rawin", container_rawin, 2, "y"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("instance", class_instance, 1, "y"),
  SQ_PURE_ROW("getbase", class_getbase, 1, "y"),
  SQ_ROW("newmember", class_newmember, -3, "y"),
  SQ_ROW("getfuncinfos", obj_getfuncinfos, 1, "y"),
  SQ_ROW("call", closure_call, -1, "y"),
  SQ_ROW("pcall", closure_pcall, -1, "y"),
  SQ_ROW("acall", closure_acall, 2, "ya"),
  SQ_ROW("pacall", closure_pacall, 2, "ya"),
  SQ_ROW("__update", container_update, -2, "t|yt|y|x"),
  SQ_PURE_ROW("__merge", container_merge, -2, "t|yt|y|x"),
  SQ_ROW("getmetamethod", obj_getmetamethod, 2, "ys"),
  SQ_PURE_ROW("hasindex", container_rawin, 2, "y."),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_ROW("is_frozen", obj_is_frozen, 1, "."),
  SQ_ROW("lock", class_lock, 1, "y"),
  SQ_END_ROW};

// The "x" masks guarantee an instance, which getclass and swap rely on when they read `this`
// directly. getmetamethod is shared with classes and tells the two apart itself.
const SQRegFunction SQSharedState::_instance_default_type_methods_funcz[] = {
  SQ_PURE_ROW("getclass", instance_getclass, 1, "x"),
  SQ_PURE_ROW("rawget", container_rawget, 2, "x"),
  SQ_ROW("rawset", container_rawset, 3, "x"),
  SQ_PURE_ROW("rawin", container_rawin, 2, "x"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("getfuncinfos", obj_getfuncinfos, 1, "x"),
  SQ_ROW("getmetamethod", obj_getmetamethod, 2, "xs"),
  SQ_PURE_ROW("hasindex", container_rawin, 2, "x."),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_ROW("is_frozen", obj_is_frozen, 1, "."),
  SQ_ROW("swap", instance_swap, 3, "x.."),
  SQ_END_ROW};

// ref requires "r", a weak reference as `this`, while the other methods leave `this` unrestricted.
const SQRegFunction SQSharedState::_weakref_default_type_methods_funcz[] = {
  SQ_ROW("constructor", weakref_ctor, 2, nullptr),
  SQ_ROW("ref", weakref_ref, 1, "r"),
  SQ_ROW("weakref", obj_weakref, 1, nullptr),
  SQ_ROW("tostring", obj_tostring, 1, "."),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_END_ROW};

// getfuncinfos describes the call metamethod of the userdata, if there is one.
const SQRegFunction SQSharedState::_userdata_default_type_methods_funcz[] = {
  SQ_ROW("getfuncinfos", obj_getfuncinfos, 1, "u"),
  SQ_ROW("clone", obj_clone, 1, "."),
  SQ_ROW("is_frozen", obj_is_frozen, 1, "."),
  SQ_END_ROW};
