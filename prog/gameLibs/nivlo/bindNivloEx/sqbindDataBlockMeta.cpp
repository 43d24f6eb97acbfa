// The DataBlock metamethods (slots by name, the modulo selection, foreach), deep equality, BLK text in and
// out, and BLK files. Loads collect the tree's errors in a reporter and raise them as one script error.
#include "sqbindDataBlockMembers.h"
#include "sqbindTamroMathOps.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockText.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <ioSys/tmv_memIo.h>
#include <memory/tmv_framemem.h>
#include <osApiWrappers/tmv_direct.h>
#include <math.h>
#include <set>
#include <string.h>
#include <string>

namespace bindnivlo
{
namespace blkbind
{
namespace
{
using mathops::instance_or_null;

// Collects the errors of one DataBlock call, a line each.
struct BlkErrReporter : DataBlock::IErrorReporterPipe
{
  std::string text;
  // Each report becomes one line that starts with its severity: a fatal "bad token" is stored as
  // "[F] bad token", a non-fatal one as "[E] bad token". A null text leaves just the mark, so the
  // line count still matches the number of reports.
  void reportError(const char *error_text, bool fatal) override
  {
    text += '[';
    text += fatal ? 'F' : 'E';
    text += "] ";
    text += error_text ? error_text : "";
    text += '\n';
  }
};

// The "missing index" answer of _get: null raised as the error.
SQInteger throw_missing(HSRAVODIZVM vm)
{
  // Squirrel reads a null thrown from _get as "no such key" rather than as a failure inside the
  // metamethod, so a string must not be thrown here.
  sq_pushnull(vm);
  return sq_throwobject(vm);
}

const char *text_or_empty(const char *s) { return s ? s : ""; }

// Color4 component to a byte: floor(c * 256) for c in [0, 1), 255 from 1 on, 0 up to 0.
uint8_t color_byte(float c)
{
  // Adding 1 moves c from [0, 1) to [1, 2), where the float exponent is constant and the top eight
  // mantissa bits are the wanted byte. For c = 0.5, x is 1.5 with bits 0x3FC00000; shifted right
  // by 15 that is 0x7F80, and the mask leaves 0x80, or 128. A byte that push_param scaled by 1/255
  // comes back unchanged: 128/255 * 256 is about 128.5, which floors to 128.
  const float x = c + 1.0f;
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  if (bits > 0x3FFFFFFFu)
    return 255;
  if (bits <= 0x3F800000u)
    return 0;
  return uint8_t((bits >> 15) & 0xFF);
}

E3DCOLOR to_e3dcolor(const Color4 &c)
{
  return E3DCOLOR(uint32_t(color_byte(c.a)) << 24 | uint32_t(color_byte(c.r)) << 16 | uint32_t(color_byte(c.g)) << 8 |
                  uint32_t(color_byte(c.b)));
}

// A DataBlock value of _set (into the first child of that name) or _newslot (into a new child).
void store_block(HSRAVODIZVM vm, DataBlock &blk, const char *name, const DataBlock &value, bool newslot)
{
  // A value from this very tree is copied before the target child may be made.
  const bool sameTree = blk.shared && blk.shared == value.shared;
  // Assigning a block to a child of itself shows the need: making the child would change the value
  // while it is being read. For a value of another tree the copy is just an empty placeholder, and
  // the value is read in place.
  const DataBlock copy = sameTree ? DataBlock(value) : DataBlock();
  const DataBlock &from = sameTree ? copy : value;
  DataBlock *dst = newslot ? blk.addNewBlock(name) : blk.addBlock(name);
  // The throw is caught in set_or_newslot, which turns it into a script error; no C++ exception
  // may run through the VM's frames.
  if (!dst)
    throw BlkError("too many child blocks");
  // With _set, assigning a child to its own name finds that same child again, and it is left as it
  // is. Otherwise copy_into also cuts off the borrowed instances inside the target before its
  // content is replaced.
  if (dst != &value)
    copy_into(vm, *dst, from);
}

// The two refusals of _set and _newslot carry the binding's own source position.
void log_invalid_instance(const char *name)
{
  __log_set_ctx(__FILE__, __LINE__, LOGLEVEL_ERR, true);
  logerr("Invalid instance type passed as value of '%s'", name);
}

void log_invalid_type(unsigned type, const char *name)
{
  __log_set_ctx(__FILE__, __LINE__, LOGLEVEL_ERR, true);
  logerr("Invalid type %X passed as value of '%s'", type, name);
}

// _set (newslot false) and _newslot: the DataBlock setters and adders directly, by the kind of value.
SQInteger set_or_newslot(HSRAVODIZVM vm, bool newslot)
{
  Self s;
  if (!read_self(vm, 1, true, s))
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  DataBlock &b = *s.blk;
  const SQObjectType type = sq_gettype(vm, 3);
  switch (type)
  {
    // Null is never stored: assigning it asks for a removal, in _newslot as well as in _set.
    case OT_NULL: b.removeParam(name); break;
    case OT_BOOL:
    {
      SQBool v = SQFalse;
      sq_getbool(vm, 3, &v);
      newslot ? b.addBool(name, v != SQFalse) : b.setBool(name, v != SQFalse);
      break;
    }
    case OT_INTEGER:
    {
      SQInteger v = 0;
      sq_getinteger(vm, 3, &v);
      // The integer param type follows the value, not the param already there: 7 survives the
      // round trip through int32_t and becomes an int, while 5000000000 comes back as 705032704,
      // differs, and is stored as an int64.
      if (v == SQInteger(int32_t(v)))
        newslot ? b.addInt(name, int(v)) : b.setInt(name, int(v));
      else
        newslot ? b.addInt64(name, int64_t(v)) : b.setInt64(name, int64_t(v));
      break;
    }
    case OT_FLOAT:
    {
      SQFloat v = 0;
      sq_getfloat(vm, 3, &v);
      newslot ? b.addReal(name, float(v)) : b.setReal(name, float(v));
      break;
    }
    case OT_STRING:
    {
      const char *v = nullptr;
      sq_getstring(vm, 3, &v);
      newslot ? b.addStr(name, v) : b.setStr(name, v);
      break;
    }
    case OT_INSTANCE:
    {
      bool detached = false;
      // instance_block raises nothing for an instance of another class, which lets the chain go on
      // to the math types. The detached case has to come before them, or a DataBlock that lost its
      // block would end as a logged invalid instance instead of a script error.
      if (const DataBlock *v = instance_block(vm, 3, &detached))
      {
        try
        {
          store_block(vm, b, name, *v, newslot);
        }
        catch (...)
        {
          return Sqbind::detail::raise_native_exception(vm);
        }
      }
      else if (detached)
        return sq_throwerror(vm, REMOVED_BLOCK);
      else if (const IPoint2 *p = instance_or_null<IPoint2>(vm, 3))
        b.addIPoint2(name, *p);
      else if (const IPoint3 *p = instance_or_null<IPoint3>(vm, 3))
        b.addIPoint3(name, *p);
      else if (const Point2 *p = instance_or_null<Point2>(vm, 3))
        newslot ? b.addPoint2(name, *p) : b.setPoint2(name, *p);
      else if (const Point3 *p = instance_or_null<Point3>(vm, 3))
        newslot ? b.addPoint3(name, *p) : b.setPoint3(name, *p);
      else if (const Point4 *p = instance_or_null<Point4>(vm, 3))
        b.setPoint4(name, *p);
      else if (const TMatrix *p = instance_or_null<TMatrix>(vm, 3))
        newslot ? b.addTm(name, *p) : b.setTm(name, *p);
      else if (const Color4 *p = instance_or_null<Color4>(vm, 3))
        b.setE3dcolor(name, to_e3dcolor(*p));
      else
        log_invalid_instance(name);
      break;
    }
    // An unsupported value is logged only: the member still returns normally, the script goes on
    // and the block is unchanged.
    default: log_invalid_type(unsigned(type), name); break;
  }
  return 0;
}

// Name id of a block name or param name that repeats, or -1 when all are unique.
int first_repeated_name(const DataBlock &blk)
{
  // One set serves both loops, so a param that shares its name with a child block counts as a
  // repeat too. blk_nexti needs this because the name is the only position it gets back from the
  // script.
  std::set<int> ids;
  for (int i = 0; i < blk.blockCount(); i++)
    if (!ids.insert(blk.getBlock(uint32_t(i))->getBlockNameId()).second)
      return blk.getBlock(uint32_t(i))->getBlockNameId();
  for (int i = 0; i < blk.paramCount(); i++)
    if (!ids.insert(blk.getParamNameId(uint32_t(i))).second)
      return blk.getParamNameId(uint32_t(i));
  // This value means that no name repeats, and blk_nexti compares the result with exactly -2.
  return -2;
}

void push_name(HSRAVODIZVM vm, const char *name)
{
  if (name)
    sq_pushstring(vm, name, -1);
  else
    sq_pushnull(vm);
}

// Plain == would make a block holding a NaN differ from its own copy. The test also keeps 0.0 and
// -0.0 equal, which a comparison of bytes would not.
bool float_equal(float a, float b) { return a == b || (isnan(a) && isnan(b)); }

template <class T>
bool floats_equal(const T &a, const T &b)
{
  // The value is compared as a flat array of floats, so T must consist of floats alone, without
  // padding or other members.
  static_assert(sizeof(T) % sizeof(float) == 0, "a value of floats");
  float fa[sizeof(T) / sizeof(float)], fb[sizeof(T) / sizeof(float)];
  memcpy(fa, &a, sizeof(T));
  memcpy(fb, &b, sizeof(T));
  for (size_t i = 0; i < sizeof(T) / sizeof(float); i++)
    if (!float_equal(fa[i], fb[i]))
      return false;
  return true;
}

template <class T>
bool ints_equal(const T &a, const T &b)
{
  // Comparing bytes is enough here, since integers have neither NaN nor two forms of zero.
  return memcmp(&a, &b, sizeof(T)) == 0;
}

bool param_equal(const DataBlock &a, const DataBlock &b, uint32_t i)
{
  // Only the type in a is looked at: the caller must have checked that i is valid in both blocks
  // and that the types match, as blk_equal does.
  switch (a.getParamType(i))
  {
    case DataBlock::TYPE_STRING: return strcmp(text_or_empty(a.getStr(i)), text_or_empty(b.getStr(i))) == 0;
    case DataBlock::TYPE_INT: return a.getInt(i) == b.getInt(i);
    case DataBlock::TYPE_REAL: return float_equal(a.getReal(i), b.getReal(i));
    case DataBlock::TYPE_POINT2: return floats_equal(a.getPoint2(i), b.getPoint2(i));
    case DataBlock::TYPE_POINT3: return floats_equal(a.getPoint3(i), b.getPoint3(i));
    case DataBlock::TYPE_POINT4: return floats_equal(a.getPoint4(i), b.getPoint4(i));
    case DataBlock::TYPE_IPOINT2: return ints_equal(a.getIPoint2(i), b.getIPoint2(i));
    case DataBlock::TYPE_IPOINT3: return ints_equal(a.getIPoint3(i), b.getIPoint3(i));
    case DataBlock::TYPE_IPOINT4: return ints_equal(a.getIPoint4(i), b.getIPoint4(i));
    case DataBlock::TYPE_BOOL: return a.getBool(i) == b.getBool(i);
    case DataBlock::TYPE_E3DCOLOR: return a.getE3dcolor(i).u == b.getE3dcolor(i).u;
    case DataBlock::TYPE_MATRIX: return floats_equal(a.getTm(i), b.getTm(i));
    case DataBlock::TYPE_INT64: return a.getInt64(i) == b.getInt64(i);
    default: return true;
  }
}

// Parses text into the block: a root is reset by the parse, a child is cleared and gets the parsed tree.
bool load_text_into(DataBlock &blk, const char *text, int len)
{
  if (blk.topMost())
    return blk.loadText(text, len, nullptr, nullptr);
  // The text is parsed into a separate root, which needs its own robust flag because rebuild sets
  // it on the target block only. The result is moved over even when the parse failed, so the old
  // content of the child is gone either way.
  blk.clearData();
  DataBlock parsed;
  dblk::set_flag(parsed, dblk::ReadFlag::ROBUST);
  const bool ok = parsed.loadText(text, len, nullptr, nullptr);
  blk.setFrom(&parsed);
  return ok;
}

bool load_file_into(DataBlock &blk, const char *path)
{
  if (blk.topMost())
    return dblk::load(blk, path, dblk::ReadFlag::ROBUST);
  // Same route as for text: a child block is filled from a temporary root, and its old content is
  // dropped before the file is read.
  blk.clearData();
  DataBlock loaded;
  const bool ok = dblk::load(loaded, path, dblk::ReadFlag::ROBUST);
  blk.setFrom(&loaded);
  return ok;
}

// Rebuilds the block with `load`, its errors collected by the reporter when there is one: the borrowed
// instances inside are cut off first, and the tree keeps the robust flag for good.
template <class Load>
bool rebuild(HSRAVODIZVM vm, DataBlock &blk, BlkErrReporter *reporter, Load &&load)
{
  // This must precede the load, which destroys the child blocks that borrowed instances point at.
  // The block itself survives, so its own instance stays attached.
  detach_inside(vm, &blk, false);
  dblk::set_flag(blk, dblk::ReadFlag::ROBUST);
  if (!reporter)
    return load();
  // The reporter is installed for this scope only, so the load has to run before the return ends
  // it. It also covers the temporary root that load_text_into and load_file_into use for a child.
  DataBlock::InstallReporterRAII installed(reporter);
  return load();
}

// load, and tryLoad without `robust`: the errors are raised.
SQInteger load_reporting(const Self &s, const char *path)
{
  BlkErrReporter reporter;
  // The collected lines are used only on failure; when the load succeeds they are dropped. With no
  // lines the message ends after the quoted path, without the colon.
  if (!rebuild(s.vm, *s.blk, &reporter, [&] { return load_file_into(*s.blk, path); }))
    return sqstd_throwerrorf(s.vm, "Failed to load '%s'%s%s", path, reporter.text.empty() ? "" : ":\n",
      reporter.text.c_str());
  sq_pushbool(s.vm, SQTrue);
  return 1;
}

// Keeps the low 32 bits instead of clamping: 4294967295 becomes -1.
int32_t int32_arg(HSRAVODIZVM vm, SQInteger idx) { return int32_t(uint32_t(uint64_t(Sqbind::detail::getAsInt(vm, idx)))); }

// The numeric slot `key` of the table at 2, read raw, into out.
void read_option(HSRAVODIZVM vm, const char *key, int32_t &out)
{
  sq_pushstring(vm, key, -1);
  // A raw read looks at the table itself and not at its delegate. When the key is missing nothing
  // is left on the stack, so there is nothing to pop, and out keeps the caller's default.
  if (SQ_FAILED(sq_rawget(vm, 2)))
    return;
  if (sq_gettype(vm, -1) & SQOBJECT_NUMERIC)
    out = int32_arg(vm, -1);
  sq_poptop(vm);
}
} // namespace

SQInteger blk_get(HSRAVODIZVM vm)
{
  // This comes before the instance is read, so a key that is not a string is a missing index even
  // on a detached instance.
  if (sq_gettype(vm, 2) != OT_STRING)
    return throw_missing(vm);
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  const int id = s.blk->getNameId(name);
  if (id < 0)
    return throw_missing(vm);
  // A child block wins over a param of the same name, the reverse of blk_modulo. The child is
  // pushed as a borrowed instance, so edits through it change this tree.
  if (DataBlock *child = s.blk->getBlockByName(id, -1, false))
  {
    push_child(s, child);
    return 1;
  }
  const int idx = s.blk->findParam(id);
  if (idx < 0)
    return throw_missing(vm);
  push_param(vm, *s.blk, idx);
  return 1;
}

SQInteger blk_set(HSRAVODIZVM vm) { return set_or_newslot(vm, false); }
SQInteger blk_newslot(HSRAVODIZVM vm) { return set_or_newslot(vm, true); }

SQInteger blk_modulo(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  // The array is made before any lookup, so an unknown name gives an empty array rather than an
  // error.
  sq_newarray(vm, 0);
  const int id = s.blk->getNameId(name);
  if (id < 0)
    return 1;
  // Params hide child blocks of the same name.
  if (s.blk->findParam(id) >= 0)
  {
    // Each search continues after the previous hit, which keeps the params in block order: with
    // x=1, y=5, x=2 the selection of "x" is [1, 2]. The append pops the value and leaves the array
    // on top for the next round.
    for (int i = s.blk->findParam(id); i >= 0; i = s.blk->findParam(id, i))
    {
      push_param(vm, *s.blk, i);
      sq_arrayappend(vm, -2);
    }
    return 1;
  }
  for (int i = s.blk->findBlock(id, -1); i >= 0; i = s.blk->findBlock(id, i))
  {
    push_child(s, s.blk->getBlock(uint32_t(i)));
    sq_arrayappend(vm, -2);
  }
  return 1;
}

SQInteger blk_nexti(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  const DataBlock &b = *s.blk;
  const SQObjectType prevType = sq_gettype(vm, 2);
  // A null key starts the loop, and only then are the names checked for repeats. Child blocks come
  // first and params after them: with children a, b and param x the keys run a, b, x and then
  // null, which ends the loop.
  if (prevType == OT_NULL)
  {
    const int repeated = first_repeated_name(b);
    if (repeated != -2)
      return sqstd_throwerrorf(vm, "Can't use foreach with datablock, it contains non-unique name '%s'",
        text_or_empty(b.getName(repeated)));
    if (b.blockCount() > 0)
      push_name(vm, b.getBlock(0)->getBlockName());
    else
      push_name(vm, b.paramCount() > 0 ? b.getParamName(0) : nullptr);
    return 1;
  }
  if (prevType != OT_STRING)
  {
    sq_pushnull(vm);
    return 1;
  }
  const char *prev = nullptr;
  sq_getstring(vm, 2, &prev);
  // The position is found again from the previous name at every step, so no iterator state is kept
  // between calls.
  const int id = b.getNameId(prev);
  const int j = id < 0 ? -1 : b.findBlock(id, -1);
  if (j >= 0)
  {
    // Blocks that carry the previous name are passed over: going to one would lead back to the
    // first of them on the next step and the loop would never end. This can matter when the script
    // adds blocks while iterating.
    for (int k = j + 1; k < b.blockCount(); k++)
      if (b.getBlock(uint32_t(k))->getBlockNameId() != id)
      {
        push_name(vm, b.getBlock(uint32_t(k))->getBlockName());
        return 1;
      }
    push_name(vm, b.paramCount() > 0 ? b.getParamName(0) : nullptr);
    return 1;
  }
  const int p = id < 0 ? -1 : b.findParam(id);
  // If the previous name is no longer found, k starts at the param count, the loop body is skipped
  // and the iteration ends with null.
  for (int k = p < 0 ? b.paramCount() : p + 1; k < b.paramCount(); k++)
    if (b.getParamNameId(uint32_t(k)) != id)
    {
      push_name(vm, b.getParamName(uint32_t(k)));
      return 1;
    }
  sq_pushnull(vm);
  return 1;
}

bool blk_equal(const DataBlock &a, const DataBlock &b)
{
  // Equal counts make every index below valid in both blocks.
  if (a.paramCount() != b.paramCount() || a.blockCount() != b.blockCount())
    return false;
  // Names are compared as text because name ids have a meaning only within one tree. Order counts:
  // the same params in another order are not equal. The names of a and b themselves are not
  // compared, only those of their children.
  for (uint32_t i = 0; i < uint32_t(a.paramCount()); i++)
    if (a.getParamType(i) != b.getParamType(i) ||
        strcmp(text_or_empty(a.getParamName(i)), text_or_empty(b.getParamName(i))) != 0 || !param_equal(a, b, i))
      return false;
  for (uint32_t i = 0; i < uint32_t(a.blockCount()); i++)
  {
    const DataBlock *ca = a.getBlock(i), *cb = b.getBlock(i);
    if (strcmp(text_or_empty(ca->getBlockName()), text_or_empty(cb->getBlockName())) != 0 || !blk_equal(*ca, *cb))
      return false;
  }
  return true;
}

SQInteger blk_is_equal(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  // A value of another class or a detached instance is simply unequal; no error is raised for it.
  const DataBlock *other = instance_block(vm, 2);
  sq_pushbool(vm, other && blk_equal(*s.blk, *other) ? SQTrue : SQFalse);
  return 1;
}

SQInteger blk_load_from_text(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, true, s))
    return SQ_ERROR;
  const char *text = nullptr;
  SQInteger size = 0;
  sq_getstringandsize(vm, 2, &text, &size);
  SQInteger len = size;
  if (sq_gettop(vm) >= 3)
  {
    sq_getinteger(vm, 3, &len);
    // The length counts bytes of the string and may shorten it, down to 0, but must not reach past
    // its end, since the parser is given only the pointer and this length.
    if (len < 0 || len > size)
      return sqstd_throwerrorf(vm, "text_length %d out of range 0..%d", int(len), int(size));
  }
  BlkErrReporter reporter;
  if (!rebuild(vm, *s.blk, &reporter, [&] { return load_text_into(*s.blk, text, int(len)); }))
    return sqstd_throwerrorf(vm, "Failed to load BLK\n%s", reporter.text.c_str());
  sq_pushbool(vm, SQTrue);
  return 1;
}

SQInteger blk_load(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, true, s))
    return SQ_ERROR;
  const char *path = nullptr;
  sq_getstring(vm, 2, &path);
  return load_reporting(s, path);
}

SQInteger blk_try_load(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, true, s))
    return SQ_ERROR;
  const char *path = nullptr;
  sq_getstring(vm, 2, &path);
  bool found = false;
  // For "a" the names tried are "a", "a.blk", "a.bin" and "a.blk.bin". The search only decides
  // whether to load at all; the load is given the path as the script wrote it.
  for (const char *form : {"%s", "%s.blk", "%s.bin", "%s.blk.bin"})
  {
    char name[1024];
    snprintf(name, sizeof(name), form, path);
    if ((found = dd_file_exist(name)) == true)
      break;
  }
  if (!found)
  {
    // A missing file is no error here: the content and the borrowed instances stay untouched, yet
    // the block gets the same lasting flag that a load would have set.
    dblk::set_flag(*s.blk, dblk::ReadFlag::ROBUST);
    sq_pushbool(vm, SQFalse);
    return 1;
  }
  SQBool robust = SQFalse;
  if (sq_gettop(vm) >= 3)
    sq_getbool(vm, 3, &robust);
  if (!robust)
    return load_reporting(s, path);
  // Without a reporter a failed load is told by the false result alone. The old content is not
  // kept in that case, as the borrowed instances are cut off before the load.
  const bool ok = rebuild(vm, *s.blk, nullptr, [&] { return load_file_into(*s.blk, path); });
  sq_pushbool(vm, ok ? SQTrue : SQFalse);
  return 1;
}

namespace
{
SQInteger save_text(HSRAVODIZVM vm, bool (*save)(const DataBlock &, const char *, int))
{
  Self s;
  // Saving only reads the block, so read-only instances are accepted.
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  const char *path = nullptr;
  sq_getstring(vm, 2, &path);
  sq_pushbool(vm, save(*s.blk, path, 4096) ? SQTrue : SQFalse);
  return 1;
}
} // namespace

SQInteger blk_save_to_text_file(HSRAVODIZVM vm) { return save_text(vm, &dblk::save_to_text_file); }
SQInteger blk_save_to_text_file_compact(HSRAVODIZVM vm) { return save_text(vm, &dblk::save_to_text_file_compact); }

SQInteger blk_fs_na(HSRAVODIZVM vm) { return sqstd_throwerrorf(vm, "file operations not allowed"); }

SQInteger blk_format_as_string(HSRAVODIZVM vm)
{
  Self s;
  if (!read_self(vm, 1, false, s))
    return SQ_ERROR;
  // These defaults hold for whatever the script leaves out or passes with an unsuitable type in
  // argument 2, which may be a number for the indent or a table of options.
  int32_t lines = -1, depth = -1, indent = 0;
  const SQInteger top = sq_gettop(vm);
  if (top >= 2)
  {
    if (sq_gettype(vm, 2) & SQOBJECT_NUMERIC)
      indent = int32_arg(vm, 2);
    else if (sq_gettype(vm, 2) == OT_TABLE)
    {
      read_option(vm, "init_indent", indent);
      read_option(vm, "max_level_depth", depth);
      read_option(vm, "max_out_line_num", lines);
    }
  }
  // The positional arguments are read after the table and so override it: max_level_depth = 2 in
  // the table with 5 as the third argument gives a depth of 5.
  if (top >= 3)
    depth = int32_arg(vm, 3);
  if (top >= 4)
    lines = int32_arg(vm, 4);
  DynamicMemGeneralSaveCB out(framemem_ptr(), 0, 2048);
  dblk::print_to_text_stream_limited(*s.blk, out, lines, depth, indent, 4096);
  // The size is passed explicitly, so the buffer needs no terminating zero. The VM makes its own
  // copy of the text, which is why the buffer may go away on return.
  sq_pushstring(vm, out.size() ? out.data() : "", out.size());
  return 1;
}
} // namespace blkbind
} // namespace bindnivlo
