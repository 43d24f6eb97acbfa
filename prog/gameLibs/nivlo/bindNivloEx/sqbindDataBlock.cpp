// The native module "DataBlock": the class's registration, construction, the typed get/set/add families
// and the read-only queries. Typed getters warn and give the default on a param of another type; typed
// setters warn and replace such a param.
#include "sqbindDataBlockMembers.h"
#include <bindNivloEx/sqbindDataBlock.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <memory>

namespace bindnivlo
{
namespace blkbind
{
namespace
{
// The index of the first param of that name when its type is `type`; -1 when there is none, and -2 after the
// warning when it has another type.
int typed_index(const DataBlock &blk, const char *name, int type, const char *accessor)
{
  // Only the first param of the name is examined: when it has another type, a later one with the
  // same name and the right type is not looked for.
  const int idx = find_param(blk, name);
  if (idx < 0)
    return -1;
  const int stored = blk.getParamType(uint32_t(idx));
  // Types must match exactly, with no conversion: a param stored as int read through getReal gives
  // the default and a warning.
  if (stored == type)
    return idx;
  logwarn("DataBlock.%s('%s'): type mismatch (stored: %s, requested: %s)", accessor, name, type_name(stored),
    type_name(type));
  // The getters test only idx >= 0, so -1 and -2 both lead to the default; the separate value just
  // tells a mismatch from a missing name.
  return -2;
}

// The index of the first param of that name when its type is `type`, else -1: a param of another type is
// removed after the warning.
int replace_other_type(DataBlock &blk, const char *name, int type, const char *accessor)
{
  const int idx = find_param(blk, name);
  if (idx < 0)
    return -1;
  const int stored = blk.getParamType(uint32_t(idx));
  // A matching param stays where it is, so the caller can write it by index and the param keeps
  // its position.
  if (stored == type)
    return idx;
  logwarn("DataBlock.%s('%s'): type mismatch (existing: %s, new: %s), replacing", accessor, name, type_name(stored),
    type_name(type));
  // Runs after the warning, which still needs the stored type. Callers get -1 and go on by name,
  // because the old index no longer stands for this param.
  blk.removeParam(uint32_t(idx));
  return -1;
}

// The value is narrowed, widened again and compared. 2147483647 survives the round trip;
// 2147483648 comes back as -2147483648 and is reported as not fitting.
bool fits_int32(SQInteger v) { return v == SQInteger(int32_t(v)); }

// The param found is read and written by its index: the name is looked up once.
#define BLK_TYPED_GET_SET(X, T, ARG, CODE)                                           \
  T safe_get_##X(const Self &s, const char *name, ARG def)                           \
  {                                                                                  \
    const int idx = typed_index(*s.blk, name, DataBlock::CODE, "get" #X);            \
    return idx >= 0 ? s.blk->get##X(idx) : def;                                      \
  }                                                                                  \
  int safe_set_##X(const Self &s, const char *name, ARG v)                           \
  {                                                                                  \
    const int idx = replace_other_type(*s.blk, name, DataBlock::CODE, "set" #X);     \
    return idx >= 0 && s.blk->set##X(idx, v) ? idx : s.blk->set##X(name, v);         \
  }
// The add family does no lookup and no type check: an existing param of the same name is neither
// compared nor removed, and no mismatch warning is given. The result is whatever DataBlock's own
// add returns.
#define BLK_TYPED_ADD(X, T, ARG, CODE) \
  int add_##X(const Self &s, const char *name, ARG v) { return s.blk->add##X(name, v); }

// Each line makes a getter and a setter, so Real gives safe_get_Real and safe_set_Real, with
// "getReal" and "setReal" as the names in their warnings. The setter writes by index first and
// falls back to the write by name when there is no usable param or the indexed write reports
// failure.
BLK_TYPED_GET_SET(Str, const char *, const char *, TYPE_STRING)
BLK_TYPED_GET_SET(Bool, bool, bool, TYPE_BOOL)
BLK_TYPED_GET_SET(Real, float, float, TYPE_REAL)
BLK_TYPED_GET_SET(Point2, Point2, const Point2 &, TYPE_POINT2)
BLK_TYPED_GET_SET(Point3, Point3, const Point3 &, TYPE_POINT3)
BLK_TYPED_GET_SET(Point4, Point4, const Point4 &, TYPE_POINT4)
BLK_TYPED_GET_SET(IPoint3, IPoint3, const IPoint3 &, TYPE_IPOINT3)
BLK_TYPED_GET_SET(IPoint4, IPoint4, const IPoint4 &, TYPE_IPOINT4)
BLK_TYPED_GET_SET(Tm, TMatrix, const TMatrix &, TYPE_MATRIX)
BLK_TYPED_GET_SET(E3dcolor, E3DCOLOR, E3DCOLOR, TYPE_E3DCOLOR)
BLK_TYPED_ADD(Str, const char *, const char *, TYPE_STRING)
BLK_TYPED_ADD(Bool, bool, bool, TYPE_BOOL)
BLK_TYPED_ADD(Real, float, float, TYPE_REAL)
BLK_TYPED_ADD(Point2, Point2, const Point2 &, TYPE_POINT2)
BLK_TYPED_ADD(Point3, Point3, const Point3 &, TYPE_POINT3)
BLK_TYPED_ADD(Point4, Point4, const Point4 &, TYPE_POINT4)
BLK_TYPED_ADD(IPoint3, IPoint3, const IPoint3 &, TYPE_IPOINT3)
BLK_TYPED_ADD(IPoint4, IPoint4, const IPoint4 &, TYPE_IPOINT4)
BLK_TYPED_ADD(Tm, TMatrix, const TMatrix &, TYPE_MATRIX)
BLK_TYPED_ADD(E3dcolor, E3DCOLOR, E3DCOLOR, TYPE_E3DCOLOR)
#undef BLK_TYPED_GET_SET
#undef BLK_TYPED_ADD

// int when the value fits in 32 bits, else int64; a stored param of the other integer kind is replaced.
int safe_set_Int(const Self &s, const char *name, SQInteger v)
{
  // The value alone picks the stored type: 5 is kept as int, 3000000000 as int64. Setting 5 over a
  // param that holds an int64 therefore warns, removes that param and writes a new int.
  const bool narrow = fits_int32(v);
  const int idx = replace_other_type(*s.blk, name, narrow ? DataBlock::TYPE_INT : DataBlock::TYPE_INT64, "setInt");
  if (idx >= 0 && (narrow ? s.blk->setInt(idx, int(v)) : s.blk->setInt64(idx, int64_t(v))))
    return idx;
  // Reached when nothing of the chosen type was found, when a param of another type has just been
  // removed, or when the indexed write failed.
  return narrow ? s.blk->setInt(name, int(v)) : s.blk->setInt64(name, int64_t(v));
}

// Unlike setInt, this keeps small values as int64 too, so an int param of the same name is removed
// with a warning even when the new value would fit it.
int safe_set_Int64(const Self &s, const char *name, SQInteger v)
{
  const int idx = replace_other_type(*s.blk, name, DataBlock::TYPE_INT64, "setInt64");
  return idx >= 0 && s.blk->setInt64(idx, int64_t(v)) ? idx : s.blk->setInt64(name, int64_t(v));
}

// Picks the width as setInt does, but never searches for an existing param. It also serves large
// values: 3000000000 goes in as int64.
int add_int(const Self &s, const char *name, SQInteger v)
{
  return fits_int32(v) ? s.blk->addInt(name, int(v)) : s.blk->addInt64(name, int64_t(v));
}

// getInt and getInt64: int and int64 params both read, as 64-bit values.
SQInteger safe_get_integer(HSRAVODIZVM vm, const char *requested)
{
  // Stack slot 1 is `this`, slot 2 the name and slot 3 the optional default. The Self must be
  // filled by read_self before s.blk is used; a refusal ends the call with SQ_ERROR.
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  // Whether a default was passed is kept apart from its value, because an explicit 0 and an absent
  // argument take different paths when the name is missing.
  const bool hasDefault = sq_gettop(vm) >= 3;
  SQInteger def = 0;
  if (hasDefault)
    sq_getinteger(vm, 3, &def);
  const int idx = find_param(*s.blk, name);
  // The -1 stands for a missing param and avoids asking for the type at index uint32_t(-1).
  const int stored = idx < 0 ? -1 : s.blk->getParamType(uint32_t(idx));
  if (idx >= 0 && stored != DataBlock::TYPE_INT && stored != DataBlock::TYPE_INT64)
  {
    logwarn("DataBlock.getInt('%s'): type mismatch (stored: %s, requested: %s)", name, type_name(stored), requested);
    // Without a third argument def is still 0, so a mismatch on a string param gives 0.
    sq_pushinteger(vm, def);
    return 1;
  }
  // A param that was found wins over the default. With no param, an explicit default is returned;
  // without one the answer is left to DataBlock's own lookup by name.
  if (idx >= 0)
    sq_pushinteger(vm, SQInteger(s.blk->getInt64(idx)));
  else
    sq_pushinteger(vm, hasDefault ? def : SQInteger(s.blk->getInt64(name)));
  return 1;
}

// Both entry points behave alike; they differ only in the requested type that the mismatch warning
// names.
SQInteger blk_safe_getInt(HSRAVODIZVM vm) { return safe_get_integer(vm, "int"); }
SQInteger blk_safe_getInt64(HSRAVODIZVM vm) { return safe_get_integer(vm, "int64"); }

// Indexes outside the range (negative ones included) name nothing.
bool param_index(const DataBlock &blk, SQInteger i) { return i >= 0 && i < blk.paramCount(); }

// Adapts find_param to the shape that plain registers, a function taking a Self first. A negative
// result means there is no such param.
SQInteger find_param_member(const Self &s, const char *name) { return find_param(*s.blk, name); }
bool param_exists(const Self &s, const char *name) { return find_param(*s.blk, name) >= 0; }
DataBlock *first_block(const Self &s, const char *name, bool single)
{
  // Asking for the id first also settles names this tree has never seen: a negative id means no
  // child can carry the name.
  const int id = s.blk->getNameId(name);
  // Name id -1 would match the children without a name.
  return id < 0 ? nullptr : s.blk->getBlockByName(id, -1, single);
}
bool block_exists(const Self &s, const char *name) { return first_block(s, name, false) != nullptr; }
Child get_block_by_name(const Self &s, const char *name) { return {first_block(s, name, true)}; }
Child get_block_by_name_ex(const Self &s, const char *name)
{
  // Where getBlockByName answers with a null Child, this one answers with the shared static empty
  // block, so a script can go on reading from the result without testing it.
  DataBlock *b = first_block(s, name, true);
  return {b ? b : &DataBlock::emptyBlock};
}
Child get_block(const Self &s, SQInteger i)
{
  // The range is tested on the full script integer before the cast. Otherwise 4294967296 would be
  // cut to 0 and name the first child.
  return {i >= 0 && i < s.blk->blockCount() ? s.blk->getBlock(uint32_t(i)) : nullptr};
}
SQInteger block_count(const Self &s) { return s.blk->blockCount(); }
SQInteger param_count(const Self &s) { return s.blk->paramCount(); }
const char *get_param_name(const Self &s, SQInteger i)
{
  // An index outside the range gives a null name, not an error.
  return param_index(*s.blk, i) ? s.blk->getParamName(uint32_t(i)) : nullptr;
}
const char *get_block_name(const Self &s) { return s.blk->getBlockName(); }

SQInteger blk_get_param_type_annotation(HSRAVODIZVM vm)
{
  // Indexed by DataBlock::typeIndex, so the order here must follow that numbering: position 1 is
  // "t", position 12 is "i64". A type added to DataBlock needs its entry at the matching position.
  // The first and last positions have no annotation.
  static const char *const annotations[DataBlock::TYPE_COUNT] = {nullptr, "t", "i", "r", "p2", "p3", "p4", "ip2",
    "ip3", "b", "c", "m", "i64", "ip4", nullptr};
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  SQInteger i = 0;
  sq_getinteger(vm, 2, &i);
  // The range check comes first, so the type is read and the table indexed only for a param that
  // exists.
  const char *a = param_index(*s.blk, i) ? annotations[DataBlock::typeIndex(uint32_t(s.blk->getParamType(uint32_t(i))))]
                                         : nullptr;
  // Null covers two cases: an index outside the range and a type without an annotation.
  if (a)
    sq_pushstring(vm, a, -1);
  else
    sq_pushnull(vm);
  return 1;
}

SQInteger blk_get_param_value(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  SQInteger i = 0;
  sq_getinteger(vm, 2, &i);
  // An index outside the range yields null; the conversion to a script value by the param's type
  // is left to push_param.
  if (param_index(*s.blk, i))
    push_param(vm, *s.blk, int(i));
  else
    sq_pushnull(vm);
  return 1;
}

SQInteger blk_len(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  // Counts this block's own params and direct children, not what lies deeper: 3 params and 2 child
  // blocks give 5, however much those children hold.
  sq_pushinteger(vm, s.blk->paramCount() + s.blk->blockCount());
  return 1;
}

SQInteger blk_is_empty(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  // Agrees with len() == 0; the two must keep counting the same things.
  sq_pushbool(vm, s.blk->paramCount() == 0 && s.blk->blockCount() == 0 ? SQTrue : SQFalse);
  return 1;
}

SQInteger blk_get_version(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  // The number is constant, yet `this` is still checked first, so a bad instance fails here as it
  // does in the other members.
  sq_pushinteger(vm, 2);
  return 1;
}

// "DataBlock()" makes an empty tree, "DataBlock(other)" a deep copy; both owned, with the robust flag.
SQInteger datablock_ctor(HSRAVODIZVM vm)
{
  // A null src means a plain empty tree. The stack always holds `this`, so an argument is present
  // only when the top is above 1.
  const DataBlock *src = nullptr;
  if (sq_gettop(vm) > 1)
  {
    // Set by instance_block to tell an instance whose block was removed from an argument that is
    // no DataBlock; it only selects the error text. Both errors leave before anything is
    // allocated.
    bool detached = false;
    src = instance_block(vm, 2, &detached);
    if (!src)
      return sq_throwerror(vm, detached ? REMOVED_BLOCK : "Copy constructor requires DataBlock as argument");
  }
  // `this` is a fresh instance here: the binding refuses the constructor on an instance that has its tree.
  std::unique_ptr<DataBlock> made(src ? new DataBlock(*src) : new DataBlock());
  // The flag is set here, after the tree is made, so a copy has it whatever flags its source
  // carried.
  dblk::set_flag(*made, dblk::ReadFlag::ROBUST);
  // Ownership passes only when the callback runs. If construct_native returns without calling it,
  // the unique_ptr still frees the tree.
  return Sqbind::detail::construct_native<DataBlock>(vm, 1, [&made](void *) { return made.release(); });
}

using BlkClass = Sqbind::Class<DataBlock>;

// Registers Fn through the member wrapper. The count is one more than the arity because Squirrel
// counts `this` as a parameter, so getBlock(i) is registered with 2.
template <auto Fn, bool write = false>
void plain(BlkClass &cls, const char *name)
{
  cls.SravodizFunc(name, &member<Fn, write>, 1 + MemberTraits<decltype(Fn)>::arity);
}

// A function that changes the block must be registered here and not through plain: the write flag
// is a template argument of the wrapper, and nothing in Fn's own signature shows that it writes.
template <auto Fn>
void writer(BlkClass &cls, const char *name)
{
  plain<Fn, true>(cls, name);
}

// `value` must outlive the VM's callables. The callers below pass static members of DataBlock,
// which do.
void parser_switch(BlkClass &cls, const char *set, const char *get, bool &value)
{
  // The switches are process-wide: the callables hold their address.
  bool *flag = &value;
  // The pointer is captured by value, so the callable does not depend on this function's locals
  // after it returns.
  cls.StaticFunc(set, [flag](bool on) { *flag = on; });
  cls.StaticFunc(get, [flag]() { return *flag; });
}
} // namespace
} // namespace blkbind

// Builds the class on the module manager's VM, registers every member, and only then publishes it
// as a module. File members are chosen once, here, by allow_file_operations.
void sqbind_bind_datablock(SqModules *module_mgr, bool allow_file_operations)
{
  using namespace blkbind;
  // The assert reports the null; the return below covers the case where execution goes on after
  // it.
  G_ASSERT_TEXT(module_mgr, "module_mgr");
  if (!module_mgr)
    return;
  HSRAVODIZVM vm = module_mgr->getVM();
  BlkClass cls(vm, "DataBlock");
  // In Squirrel's notation -1 means at least one parameter, `this` included, and "xx" asks for an
  // instance in the first two slots. DataBlock(5) is thus refused before the constructor runs; an
  // instance of another class reaches instance_block.
  cls.SravodizCtor(&datablock_ctor, -1, "xx");
  // Raw VM functions read their arguments from the stack, so the string is what states their
  // parameters. It must be changed together with the stack reads in the function.
  cls.SravodizFuncDeclString(&blk_format_as_string,
    "instance.formatAsString([opts: table|number, max_level_depth: int, max_out_line_num: int]): string");
  plain<&get_block>(cls, "getBlock");
  writer<&add_block>(cls, "addBlock");
  writer<&add_new_block>(cls, "addNewBlock");
  plain<&safe_get_Str>(cls, "getStr");
  plain<&safe_get_Bool>(cls, "getBool");
  plain<&safe_get_Real>(cls, "getReal");
  plain<&safe_get_Point4>(cls, "getPoint4");
  plain<&safe_get_Point3>(cls, "getPoint3");
  plain<&safe_get_Point2>(cls, "getPoint2");
  plain<&safe_get_IPoint3>(cls, "getIPoint3");
  plain<&safe_get_IPoint4>(cls, "getIPoint4");
  plain<&safe_get_Tm>(cls, "getTm");
  plain<&safe_get_E3dcolor>(cls, "getE3dcolor");
  // From here on, whatever modifies the block goes through writer, the readers through plain.
  writer<&safe_set_Str>(cls, "setStr");
  writer<&safe_set_Bool>(cls, "setBool");
  writer<&safe_set_Real>(cls, "setReal");
  writer<&safe_set_Point4>(cls, "setPoint4");
  writer<&safe_set_Point3>(cls, "setPoint3");
  writer<&safe_set_Point2>(cls, "setPoint2");
  writer<&safe_set_IPoint3>(cls, "setIPoint3");
  writer<&safe_set_IPoint4>(cls, "setIPoint4");
  writer<&safe_set_Tm>(cls, "setTm");
  writer<&safe_set_E3dcolor>(cls, "setE3dcolor");
  writer<&safe_set_Int>(cls, "setInt");
  writer<&safe_set_Int64>(cls, "setInt64");
  // Registered raw because the default is optional, which the fixed arity used by plain cannot
  // express.
  cls.SravodizFuncDeclString(&blk_safe_getInt, "instance.getInt(name: string, [defval: int]): int");
  cls.SravodizFuncDeclString(&blk_safe_getInt64, "instance.getInt64(name: string, [defval: int]): int");
  writer<&add_Str>(cls, "addStr");
  writer<&add_Bool>(cls, "addBool");
  writer<&add_Real>(cls, "addReal");
  writer<&add_Point3>(cls, "addPoint3");
  writer<&add_Point4>(cls, "addPoint4");
  writer<&add_Point2>(cls, "addPoint2");
  writer<&add_Tm>(cls, "addTm");
  writer<&add_E3dcolor>(cls, "addE3dcolor");
  writer<&add_int>(cls, "addInt");
  writer<&add_IPoint3>(cls, "addIPoint3");
  writer<&add_IPoint4>(cls, "addIPoint4");
  writer<&remove_param>(cls, "removeParam");
  writer<&remove_param_by_id>(cls, "removeParamById");
  writer<&remove_block>(cls, "removeBlock");
  writer<&remove_block_by_id>(cls, "removeBlockById");
  cls.SravodizFuncDeclString(&blk_get_version, "instance.__getVersion(): int");
  plain<&find_param_member>(cls, "findParam");
  plain<&param_exists>(cls, "paramExists");
  plain<&block_exists>(cls, "blockExists");
  plain<&get_block_by_name>(cls, "getBlockByName");
  plain<&get_block_by_name_ex>(cls, "getBlockByNameEx");
  // The write access concerns the target, `this`; the source block arrives as an ordinary
  // argument.
  writer<&set_param_from>(cls, "setParamFrom");
  writer<&set_params_from>(cls, "setParamsFrom");
  writer<&set_from>(cls, "setFrom");
  writer<&clear_data>(cls, "clearData");
  writer<&reset>(cls, "reset");
  plain<&get_block_name>(cls, "getBlockName");
  writer<&change_block_name>(cls, "changeBlockName");
  plain<&block_count>(cls, "blockCount");
  plain<&param_count>(cls, "paramCount");
  plain<&get_param_name>(cls, "getParamName");
  cls.SravodizFuncDeclString(&blk_len, "instance.len(): int");
  cls.SravodizFuncDeclString(&blk_is_equal, "instance.isEqual(other: any): bool");
  cls.SravodizFuncDeclString(&blk_is_empty, "instance.isEmpty(): bool");
  cls.SravodizFuncDeclString(&blk_get_param_type_annotation, "instance.getParamTypeAnnotation(idx: int): string|null");
  cls.SravodizFuncDeclString(&blk_get_param_value, "instance.getParamValue(idx: int): any");
  // The five members from here to _nexti are Squirrel metamethods, called by the VM for operators,
  // member access and foreach, so their names are fixed by the language.
  cls.SravodizFuncDeclString(&blk_set, "instance._set(key: string, value: any): null");
  cls.SravodizFuncDeclString(&blk_get, "instance._get(key: any): any");
  cls.SravodizFuncDeclString(&blk_modulo, "instance._modulo(other: string): any");
  cls.SravodizFuncDeclString(&blk_newslot, "instance._newslot(key: string, value: any): null");
  cls.SravodizFuncDeclString(&blk_nexti, "instance._nexti(prev: any): any");
  // Takes the text itself and not a path, so it is registered whatever allow_file_operations says.
  cls.SravodizFuncDeclString(&blk_load_from_text, "instance.loadFromText(text: string, [text_length: int]): bool");
  cls.StaticFunc("set_root", [](const char *root) { DataBlock::setRootIncludeResolver(root); });
  parser_switch(cls, "setParseIncludesAsParams", "getParseIncludesAsParams", DataBlock::parseIncludesAsParams);
  parser_switch(cls, "setParseOverridesNotApply", "getParseOverridesNotApply", DataBlock::parseOverridesNotApply);
  parser_switch(cls, "setParseOverridesIgnored", "getParseOverridesIgnored", DataBlock::parseOverridesIgnored);
  parser_switch(cls, "setParseCommentsAsParams", "getParseCommentsAsParams", DataBlock::parseCommentsAsParams);
  const bool fs = allow_file_operations;
  // Without file access the four file members still exist under the same names and signatures but
  // lead to blk_fs_na, so a script finds the method either way.
  cls.SravodizFuncDeclString(fs ? &blk_load : &blk_fs_na, "instance.load(path: string): bool");
  cls.SravodizFuncDeclString(fs ? &blk_try_load : &blk_fs_na, "instance.tryLoad(path: string, [robust: bool]): bool");
  cls.SravodizFuncDeclString(fs ? &blk_save_to_text_file : &blk_fs_na, "instance.saveToTextFile(path: string): bool");
  cls.SravodizFuncDeclString(fs ? &blk_save_to_text_file_compact : &blk_fs_na,
    "instance.saveToTextFileCompact(path: string): bool");
  // Comes last, so the module is handed over with its class complete.
  module_mgr->addNativeModule("DataBlock", cls, nullptr);
}

void sqbind_push_read_only_datablock(HSRAVODIZVM vm, const DataBlock *blk)
{
  // Read-only instances never write through the pointer.
  blkbind::push_read_only(vm, const_cast<DataBlock *>(blk));
}
} // namespace bindnivlo
