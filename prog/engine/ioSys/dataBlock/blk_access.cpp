// Typed param access: every getX/setX/addX member is a thin wrapper, generated from the value-type table, over
// the templates here.
#include "blk_errors.h"
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <limits.h>
#include <string.h>
#include <type_traits>

using Param = DataBlock::Param;

namespace
{
// Maps a C++ value type to its stored type code. The general template has no body, so a type
// outside the table does not compile.
template <typename T>
struct ValueType;
#define TMV_DBLK_TRAIT(X, T, ARG, CODE)                      \
  template <>                                                \
  struct ValueType<T>                                        \
  {                                                          \
    static constexpr uint32_t code = DataBlock::CODE;        \
  };
TMV_DATABLOCK_VALUE_TYPES(TMV_DBLK_TRAIT)
#undef TMV_DBLK_TRAIT

template <typename T>
constexpr uint32_t code_of = ValueType<T>::code;

// What a failed read returns without a default: all bytes zero (a zero matrix, not the identity).
template <typename T>
T zero_value()
{
  if constexpr (std::is_pointer_v<T>)
    return nullptr;
  else
  {
    T v;
    memset(&v, 0, sizeof(v));
    return v;
  }
}

bool fits_int32(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

// Decodes a stored value as T; false when T does not take the param's stored type.
template <typename T>
bool decode(const Param &p, const char *value, T &out)
{
  // Besides an exact match, an int can be read from an int64 param whose value fits, and an int64
  // from any int param. An int64 of 3000000000 read as int gives false; out then holds a cut value
  // that the caller must ignore.
  if constexpr (std::is_same_v<T, int>)
  {
    if (p.type == DataBlock::TYPE_INT64)
    {
      int64_t v;
      memcpy(&v, value, sizeof(v));
      out = int(v);
      return fits_int32(v);
    }
  }
  else if constexpr (std::is_same_v<T, int64_t>)
  {
    if (p.type == DataBlock::TYPE_INT)
    {
      int32_t v;
      memcpy(&v, value, sizeof(v));
      out = v;
      return true;
    }
  }
  if (p.type != code_of<T>)
    return false;
  // A string is not copied: out points at the stored text and is good only as long as that
  // storage.
  if constexpr (std::is_pointer_v<T>)
    out = value;
  else if constexpr (std::is_same_v<T, bool>)
    out = value[0] != 0;
  else
  {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 12 || sizeof(T) == 16 || sizeof(T) == 48);
    memcpy(&out, value, sizeof(T));
  }
  return true;
}

// Address of the value of p in the layout the caller knows the block has.
template <bool rw>
const char *value_of(const DataBlock &b, const Param &p)
{
  if (p.type == DataBlock::TYPE_STRING)
  {
    if constexpr (rw)
      return b.getParamString(int(p.v));
    // In read-only data STRING_NAME_BIT tells a name id from a data offset, and it is masked off
    // before the name lookup.
    return (p.v & DataBlock::STRING_NAME_BIT) ? b.getName(int(p.v & ~DataBlock::STRING_NAME_BIT)) : b.roDataAt(p.v);
  }
  // Small values sit in p.v itself, so the result points into p: pass the stored record, not a
  // temporary copy.
  if (DataBlock::typeSize(p.type) <= 4)
    return reinterpret_cast<const char *>(&p.v);
  // In owned storage larger values follow the param records and p.v counts from the end of those
  // records, so it stays right when a record is added.
  if constexpr (rw)
    return b.rwDataAt(b.paramCount() * uint32_t(sizeof(Param)) + p.v);
  return b.roDataAt(p.v);
}
} // namespace

// rw must match isOwned(): owned storage opens with the param records, while read-only data has
// them at paramsOfs.
template <bool rw>
const Param &DataBlock::getParam(uint32_t idx) const
{
  const uint32_t i = idx;
  G_ASSERT_TEXT(i < numParams, "i < paramCount()");
  const char *base = rw ? rwDataAt(0) : roDataAt(paramsOfs);
  return reinterpret_cast<const Param *>(base)[idx];
}
template const Param &DataBlock::getParam<true>(uint32_t) const;
template const Param &DataBlock::getParam<false>(uint32_t) const;

// Reads.

template <typename T>
T DataBlock::readParam(const Param &p, const char *value, const T &def) const
{
  T out;
  if (decode(p, value, out))
    return out;
  issue_error_bad_type_get(getBlockNameId(), int(p.nameId), int(code_of<T>), int(p.type));
  return def;
}

// The first param with the id decides. If its type does not fit, the result is def, and later
// params of the same name are not tried.
template <typename T, bool rw>
T DataBlock::getByNameId(int name_id, const T &def) const
{
  // An empty block must leave here, since taking record 0 below would trip the assert in getParam.
  if (name_id < 0 || !numParams)
    return def;
  const Param *params = &getParam<rw>(0);
  for (uint32_t i = 0; i < numParams; i++)
    if (params[i].nameId == uint32_t(name_id))
      return readParam(params[i], value_of<rw>(*this, params[i]), def);
  return def;
}

// The layout is chosen once here, so the search loop need not test it for each param.
template <typename T>
T DataBlock::getOr(int name_id, const T &def) const
{
  return isOwned() ? getByNameId<T, true>(name_id, def) : getByNameId<T, false>(name_id, def);
}

template <typename T>
T DataBlock::getAt(int idx) const
{
  // The cast turns a negative index into a huge one, so one comparison covers both ends: -1
  // becomes 4294967295.
  if (uint32_t(idx) >= numParams)
    return zero_value<T>();
  const Param &p = getParamsPtr()[idx];
  return readParam(p, getParamData(p), zero_value<T>());
}

// For reads without a default: a missing name is reported, where getOr quietly returns def, and
// the result is zero.
template <typename T>
T DataBlock::getRequired(const char *name) const
{
  const int idx = findParam(getNameId(name));
  if (idx < 0)
  {
    issue_error_missing_param(name, int(code_of<T>));
    return zero_value<T>();
  }
  return getAt<T>(idx);
}

// Writes.

bool DataBlock::prepareParamsWrite()
{
  G_ASSERT(this != &emptyBlock);
  if (this == &emptyBlock || !shared)
    return false;
  // Read-only data takes no writes, so the block moves to owned storage first. Fetch param records
  // only after this call, as the layout changes.
  if (!isOwned())
    convertToOwned();
  return true;
}

int DataBlock::paramNameId(const char *name)
{
  const int id = addNameId(name);
  // Only a null name is reported here; any other name that gets no id just returns the negative
  // value.
  if (id < 0 && !name)
    dblk::report_bad_param_name(*this, ~0u);
  return id;
}

// Compares with the first param of that name and only reports a clash; it returns nothing, so the
// callers go on to add the param.
void DataBlock::checkAddType(int name_id, uint32_t type) const
{
  if (treeFlags() & dblk::TREE_ROBUST_ACCESS)
    return;
  const int first = findParam(name_id);
  if (first >= 0 && getParamsPtr()[first].type != type)
    issue_error_bad_type(name_id, int(type), int(getParamsPtr()[first].type));
}

template <typename T>
int DataBlock::insertParamAt(uint32_t idx, uint32_t name_id, const T &v)
{
  G_ASSERT(isOwned());
  // The untyped overload takes a string as the pointer to its text and any other value by its
  // address.
  if constexpr (std::is_pointer_v<T>)
    return insertParamAt(idx, name_id, code_of<T>, v);
  else
    return insertParamAt(idx, name_id, code_of<T>, &v);
}

template <typename T>
bool DataBlock::set(uint32_t idx, const T &v)
{
  G_ASSERT(isOwned());
  if (idx >= numParams || !isOwned())
    return false;
  Param &p = reinterpret_cast<Param *>(rwDataAt(0))[idx];
  const uint32_t code = code_of<T>;
  if constexpr (std::is_pointer_v<T>)
  {
    if (p.type != TYPE_STRING)
      return false;
    // A null text is stored as an empty string.
    const char *s = v ? v : "";
    const size_t len = strlen(s);
    if (int(p.v) >= 0)
    {
      // A text of the string pages belongs to this param alone: a new text that fits takes its place.
      char *old = const_cast<char *>(getParamString(int(p.v)));
      // The room is judged by the current text, not by what was once there: after "abcdef" is
      // replaced by "ab", setting "abcd" takes a new string.
      if (strlen(old) >= len)
      {
        // The new text may be part of the old one, for example a pointer got from this same param,
        // so the ranges can overlap. The extra byte is the terminator.
        memmove(old, s, len + 1);
        return true;
      }
    }
    p.v = insertNewString(s, len);
    return true;
  }
  else
  {
    // An int64 param keeps its type when set from an int; the value is widened.
    if constexpr (std::is_same_v<T, int>)
      if (p.type == TYPE_INT64)
      {
        const int64_t w = v;
        memcpy(rwDataAt(getUsedSize() + p.v), &w, sizeof(w));
        return true;
      }
    if constexpr (std::is_same_v<T, int64_t>)
      if (p.type == TYPE_INT)
      {
        const int64_t w = v;
        // Setting 5 leaves the param an int, while 3000000000 goes on to the conversion below.
        if (fits_int32(w))
        {
          const int32_t n = int32_t(w);
          memcpy(&p.v, &n, sizeof(n));
          return true;
        }
        // Too wide for an int: the param becomes an int64 with its value at the end of the complex area.
        const uint32_t ofs = complexParamsSize();
        p.type = TYPE_INT64;
        p.v = ofs;
        // The new value goes behind all present ones, so no other offset changes: with 16 bytes
        // there, it takes bytes 16 to 23. Type and offset are written beforehand, so p is not
        // needed once the storage changes.
        insertAt(getUsedSize() + ofs, sizeof(w), reinterpret_cast<const char *>(&w));
        return true;
      }
    // Apart from the int and int64 cases above, a param never changes type here: the mismatch is
    // reported and the old value stays.
    if (p.type != code)
    {
      issue_deprecated_type_change(int(p.nameId), int(code), int(p.type));
      return false;
    }
    // Only the first byte is written, the one decode reads; the other three keep what they held.
    if constexpr (std::is_same_v<T, bool>)
      reinterpret_cast<uint8_t *>(&p.v)[0] = v ? 1 : 0;
    else if constexpr (sizeof(T) <= 4)
      memcpy(&p.v, &v, sizeof(T));
    else
      memmove(rwDataAt(getUsedSize() + p.v), &v, sizeof(T));
    return true;
  }
}

template <typename T, bool rw>
int DataBlock::addByNameId(int name_id, const T &v)
{
  static_assert(rw, "params are appended to owned storage only");
  // Refuses negative ids as well as ids not in the name table, as the cast makes a negative id
  // huge.
  if (uint32_t(name_id) >= getNameCount())
    return -1;
  checkAddType(name_id, code_of<T>);
  return insertParamAt<T>(numParams, uint32_t(name_id), v);
}

template <typename T>
bool DataBlock::setAt(int idx, const T &v)
{
  // The index is tested first, so a bad one does not convert the block to owned storage.
  if (uint32_t(idx) >= numParams || !prepareParamsWrite())
    return false;
  return set<T>(uint32_t(idx), v);
}

template <typename T>
int DataBlock::setByName(const char *name, const T &v)
{
  if (!prepareParamsWrite())
    return -1;
  const int id = paramNameId(name);
  if (id < 0)
    return -1;
  const int idx = findParam(id);
  if (idx >= 0)
  {
    // The index is returned even if set refused the type, so it tells where the param is, not that
    // its value changed.
    set<T>(uint32_t(idx), v);
    return idx;
  }
  // No type check is needed, as findParam has just shown that the name has no param yet.
  return insertParamAt<T>(numParams, uint32_t(id), v);
}

template <typename T>
int DataBlock::setById(int name_id, const T &v)
{
  if (!prepareParamsWrite())
    return -1;
  const int idx = findParam(name_id);
  if (idx >= 0)
  {
    set<T>(uint32_t(idx), v);
    return idx;
  }
  // The id comes from the caller, so the append goes through addByNameId, which checks it against
  // the name table.
  return addByNameId<T, true>(name_id, v);
}

// Appends even when the name is present, which is how a name gets several params. Reads by name
// still see the first; findParam with after reaches the others.
template <typename T>
int DataBlock::addByName(const char *name, const T &v)
{
  if (!prepareParamsWrite())
    return -1;
  const int id = paramNameId(name);
  if (id < 0)
    return -1;
  checkAddType(id, code_of<T>);
  return insertParamAt<T>(numParams, uint32_t(id), v);
}

template <typename T>
int DataBlock::addNewById(int name_id, const T &v)
{
  if (!prepareParamsWrite())
    return -1;
  return addByNameId<T, true>(name_id, v);
}

// For each value type this instantiates the templates named at its top explicitly, then defines
// the public members, whose calls instantiate the rest. T is the type the templates work with and
// ARG the type in which the members take it.
#define TMV_DBLK_DEFINE_ACCESS(X, T, ARG, CODE)                                                               \
  template T DataBlock::getByNameId<T, true>(int, T const &) const;                                         \
  template T DataBlock::getByNameId<T, false>(int, T const &) const;                                        \
  template bool DataBlock::set<T>(uint32_t, T const &);                                                     \
  template int DataBlock::addByNameId<T, true>(int, T const &);                                             \
  template int DataBlock::insertParamAt<T>(uint32_t, uint32_t, T const &);                                  \
  T DataBlock::get##X(int idx) const { return getAt<T>(idx); }                                              \
  T DataBlock::get##X(const char *name) const { return getRequired<T>(name); }                              \
  T DataBlock::get##X(const char *name, ARG def) const { return getOr<T>(getNameId(name), def); }           \
  T DataBlock::get##X##ByNameId(int name_id, ARG def) const { return getOr<T>(name_id, def); }              \
  bool DataBlock::set##X(int idx, ARG v) { return setAt<T>(idx, v); }                                       \
  int DataBlock::set##X(const char *name, ARG v) { return setByName<T>(name, v); }                          \
  int DataBlock::set##X##ByNameId(int name_id, ARG v) { return setById<T>(name_id, v); }                    \
  int DataBlock::add##X(const char *name, ARG v) { return addByName<T>(name, v); }                          \
  int DataBlock::addNew##X##ByNameId(int name_id, ARG v) { return addNewById<T>(name_id, v); }
TMV_DATABLOCK_VALUE_TYPES(TMV_DBLK_DEFINE_ACCESS)
#undef TMV_DBLK_DEFINE_ACCESS

// Lookups and renames.

int DataBlock::findParam(int name_id, int after) const
{
  if (name_id < 0)
    return -1;
  const Param *p = getParamsPtr();
  // after itself is left out, so passing the last index found walks all params of a name: 2 starts
  // at 3, and a negative value starts at 0.
  for (uint32_t i = after < 0 ? 0 : uint32_t(after) + 1; i < numParams; i++)
    if (p[i].nameId == uint32_t(name_id))
      return int(i);
  return -1;
}

int DataBlock::findParamRev(int name_id, int before) const
{
  if (name_id < 0 || before <= 0)
    return -1;
  const Param *p = getParamsPtr();
  // before is left out too and is cut to the count: with 5 params, 100 starts at index 4 and 3
  // starts at index 2.
  for (int i = (before > int(numParams) ? int(numParams) : before) - 1; i >= 0; i--)
    if (p[i].nameId == uint32_t(name_id))
      return i;
  return -1;
}

int DataBlock::paramCountById(int name_id) const
{
  if (name_id < 0)
    return 0;
  const Param *p = getParamsPtr();
  int n = 0;
  for (uint32_t i = 0; i < numParams; i++)
    n += p[i].nameId == uint32_t(name_id);
  return n;
}

void DataBlock::changeParamName(uint32_t idx, const char *name)
{
  if (idx >= numParams || !prepareParamsWrite())
    return;
  const int id = paramNameId(name);
  // Only the name id changes; value, type and place stay. If the name gets no id, the param keeps
  // its old name.
  if (id >= 0)
    reinterpret_cast<Param *>(rwDataAt(0))[idx].nameId = uint32_t(id);
}
