// The serializer's reader. Every count and length is checked against the bytes the stream still holds
// before anything is made for it, and containers grow as their elements arrive, so what a damaged or hostile
// stream makes the reader allocate follows what it actually holds.
#include "sqstdserializer.h"
#include <sqapi.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqtable.h>
#include <sqvm.h>

namespace
{
// Rebuilds script values on the VM stack from a tagged byte stream. The entry point expects the
// marker 0xEA, lets deserializeObject read one value, then expects 0xFA. deserializeObject picks a
// reader by the high four bits of the tag, and arrays, tables and instances call it again for
// their contents. On success a reader leaves exactly one new value on the stack. Strings and
// classes are kept in readStrings and readClasses in order of first appearance, since later tags
// refer to them by index. After a failure, partial values stay on the stack until the entry point
// cuts it back.
const char *const END_OF_DATA = "Unexpected end of data during deserialization";
const char *const UNSUPPORTED = "Unsupported object type during deserialization";

// The constructor can be called without arguments.
const char *check_constructor(const SQClass *cls)
{
  // -1 marks a class without a constructor, which can be instantiated without arguments.
  if (cls->_constructoridx == -1)
    return nullptr;
  const SQObjectPtr &ctor = cls->_methods[uint32_t(cls->_constructoridx)].val;
  if (sq_type(ctor) == OT_CLOSURE)
  {
    const SQFunctionProto *f = _closure(ctor)->_function;
    // _nparameters counts the hidden this, and one more for a variadic tail, which may stay empty
    // and so is taken off.
    const SQInteger n = f->_nparameters - (f->_varparams ? 1 : 0);
    // With constructor(a, b = 1), n is 3 and there is one default, fewer than the two needed, so
    // the class is refused. With constructor(a = 0, b = 1) two defaults cover both parameters.
    if (n <= 1 || _closure(ctor)->DefaultCount() >= n - 1)
      return nullptr;
  }
  else if (sq_type(ctor) == OT_NATIVECLOSURE)
  {
    if (_nativeclosure(ctor)->_nparamscheck <= 1)
      return nullptr;
  }
  else
    return "Class constructor must be a closure or native closure during deserialization";
  return "Class constructor must accept call with all default arguments during deserialization";
}
} // namespace

// Tells whether n more bytes can still come. With length 100 and position 90, n = 10 passes and n
// = 11 fails. A stream that cannot report a usable length or position passes here, and the end is
// then noticed by the read itself.
bool SQStreamSerializer::bytesLeft(uint64_t n)
{
  const SQInteger len = stream->Len(), pos = stream->Tell();
  if (len < 0 || pos < 0 || pos > len)
    return true;
  return n <= uint64_t(len - pos) || fail(END_OF_DATA);
}

// Callers pass 1, 2 or 4; any width other than 1 or 2 is read as four bytes.
bool SQStreamSerializer::readUnsigned(int width, uint32_t &out)
{
  if (width == 1)
  {
    uint8_t x;
    if (!readValue(x))
      return false;
    out = x;
    return true;
  }
  if (width == 2)
  {
    uint16_t x;
    if (!readValue(x))
      return false;
    out = x;
    return true;
  }
  return readValue(out);
}

// Decodes the count shared by arrays and tables: base means empty, base + 1 is followed by one
// byte, base + 2 by four. Tag 0x51 and a byte of 3 give an array of three. The limit is checked on
// the four-byte form, as one byte cannot go beyond 255.
bool SQStreamSerializer::readCount(uint8_t tag, uint8_t base, const char *tooLarge, const char *invalid, uint32_t &count)
{
  count = 0;
  if (tag == base)
    return true;
  if (tag == base + 1)
    return readUnsigned(1, count);
  if (tag != base + 2)
    return fail(invalid);
  if (!readUnsigned(4, count))
    return false;
  return count <= MAX_CONTAINER_COUNT || fail(tooLarge);
}

bool SQStreamSerializer::readInteger(uint8_t tag)
{
  SQInteger i;
  switch (tag)
  {
    case 0x20:
    case 0x21:
    case 0x22:
    // The small values live in the tag itself: 0x20 gives -1 and 0x23 gives 2. These must match
    // the short forms in writeInteger.
    case 0x23: i = SQInteger(tag) - 0x21; break;
    case 0x24: { int8_t x; if (!readValue(x)) return false; i = x; break; }
    case 0x25: { int16_t x; if (!readValue(x)) return false; i = x; break; }
    case 0x26: { int32_t x; if (!readValue(x)) return false; i = x; break; }
    case 0x27: { int64_t x; if (!readValue(x)) return false; i = x; break; }
    default: return fail("Invalid integer type during deserialization");
  }
  sq_pushinteger(vm, i);
  return true;
}

bool SQStreamSerializer::readFloat(uint8_t tag)
{
  static const SQFloat shortForms[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f};
  SQFloat f;
  // The dispatcher sends tags from 0x30 up, so the subtraction cannot go below zero. The order of
  // shortForms must match the bit patterns in writeFloat.
  if (tag <= 0x35)
    f = shortForms[tag - 0x30];
  else if (tag == 0x36)
  {
    float x;
    if (!readValue(x))
      return false;
    f = x;
  }
  else if (tag == 0x37)
  {
    // writeFloat does not produce this tag, but a double is accepted and converted to SQFloat.
    double x;
    if (!readValue(x))
      return false;
    f = SQFloat(x);
  }
  else
    return fail("Invalid float type during deserialization");
  sq_pushfloat(vm, f);
  return true;
}

bool SQStreamSerializer::readString(uint8_t tag)
{
  // The empty string is not added to readStrings, just as the writer gives it no index; adding it
  // would shift the later indices.
  if (tag == 0x40)
  {
    sq_pushstring(vm, "", 0);
    return true;
  }
  static const int widths[] = {1, 2, 4};
  if (tag >= 0x41 && tag <= 0x43)
  {
    uint32_t len = 0;
    if (!readUnsigned(widths[tag - 0x41], len))
      return false;
    if (tag == 0x43 && len >= MAX_STRING_LENGTH)
      return fail("String too large during deserialization");
    // This has to come before the scratch pad is requested, or a false length alone could make it
    // grow.
    if (!bytesLeft(len))
      return false;
    char *buf = sq_getscratchpad(vm, SQInteger(len));
    if (!readBytes(buf, len))
      return false;
    // Must append in the order the strings arrive, because the writer numbers them the same way.
    // The list also keeps each string referenced for later index tags.
    readStrings.emplace_back(_thread_ss(vm), buf, SQInteger(len));
    sq_pushobj(vm, readStrings.back());
    return true;
  }
  if (tag > 0x46)
    return fail("Invalid string type during deserialization");
  uint32_t index = 0;
  if (!readUnsigned(widths[tag - 0x44], index))
    return false;
  // Indices start at zero: after three distinct strings, 0 to 2 are valid and 3 is refused.
  if (index >= readStrings.size())
    return fail("String index out of bounds during deserialization");
  sq_pushobj(vm, readStrings[index]);
  return true;
}

bool SQStreamSerializer::readArray(uint8_t tag)
{
  uint32_t count = 0;
  if (!enter("Maximum deserialization depth exceeded") ||
      !readCount(tag, 0x50, "Array too large during deserialization", "Invalid array type during deserialization", count))
    return false;
  // Every element takes one byte at least.
  if (!bytesLeft(count))
    return false;
  // Starts empty and grows by appending, so the declared count does not decide the allocation.
  sq_newarray(vm, 0);
  for (uint32_t i = 0; i < count; i++)
  {
    if (!deserializeObject())
      return false;
    sq_arrayappend(vm, -2);
  }
  // Gives back the level taken by enter. Failure paths leave it raised, which does no harm because
  // the serializer is dropped once a read fails.
  depth--;
  return true;
}

bool SQStreamSerializer::readTable(uint8_t tag)
{
  uint32_t count = 0;
  if (!enter("Maximum deserialization depth exceeded") ||
      !readCount(tag, 0x60, "Table too large during deserialization", "Invalid table type during deserialization", count))
    return false;
  // Every pair takes two bytes at least.
  if (!bytesLeft(uint64_t(count) * 2))
    return false;
  // The size hint is capped: a count of 1000 reserves for 256 and the table grows from there as
  // pairs arrive.
  sq_newtableex(vm, count < 256 ? SQInteger(count) : 256);
  for (uint32_t i = 0; i < count; i++)
  {
    // The key must be read first: sq_rawset takes the key below the value, with the table at -3,
    // and pops both.
    if (!deserializeObject() || !deserializeObject())
      return false;
    if (SQ_FAILED(sq_rawset(vm, -3)))
      return fail("Invalid table key during deserialization");
  }
  depth--;
  return true;
}

bool SQStreamSerializer::readClassDefinition(SQObjectPtr &cls)
{
  uint8_t len = 0;
  if (!readValue(len))
    return false;
  // The length is a single byte, so at most 255 characters arrive. No terminator is added; the key
  // is built from the explicit length.
  char name[256];
  if (!readBytes(name, len))
    return false;
  if (sq_type(availableClasses) != OT_TABLE)
    return fail("Instance found during deserialization, but available classes not set or not a table");
  const SQObjectPtr key(_thread_ss(vm), name, len);
  if (!_table(availableClasses)->Get(key, cls) || sq_type(cls) != OT_CLASS)
    return fail("Class not found in available classes during deserialization");
  if (const char *problem = check_constructor(_class(cls)))
    return fail(problem);
  // The position in this list becomes the class's index. It is added before the instance's state
  // is read, so classes met inside that state get later indices, as in the writer.
  readClasses.push_back(cls);
  return true;
}

bool SQStreamSerializer::readInstance(uint8_t tag)
{
  if (!enter("Maximum deserialization depth exceeded"))
    return false;
  if (sq_type(setStateName) == OT_NULL)
  {
    SQSharedState *ss = _thread_ss(vm);
    getStateName = SQObjectPtr(ss, "__getstate", -1);
    setStateName = SQObjectPtr(ss, "__setstate", -1);
  }
  SQObjectPtr cls;
  if (tag == 0x7F)
  {
    if (!readClassDefinition(cls))
      return false;
  }
  else
  {
    uint8_t low = 0;
    if (!readValue(low))
      return false;
    // The low four bits of the tag are the high part of the index: tag 0x72 with byte 5 means 2 *
    // 256 + 5 = 517. 0x7F is reserved for a new class, so the high part ends at 14.
    const uint32_t index = uint32_t(tag - 0x70) * 256 + low;
    if (index >= readClasses.size())
      return fail("Class index out of bounds during deserialization");
    cls = readClasses[index];
  }
  SQObjectPtr setState;
  if (!_class(cls)->Get(setStateName, setState))
    return fail("Class must have __setstate method for deserialization");
  if (!sqstd_serializer_is_function(setState))
    return fail("Class method __setstate must be a closure");

  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, cls);
  sq_pushroottable(vm);
  // Calling the class creates the instance and runs its constructor with nothing but this, which
  // is why check_constructor had to accept the class first.
  if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQTrue)))
  {
    sq_settop(vm, top);
    return fail("Failed to instantiate class during deserialization");
  }
  sq_remove(vm, -2); // the class; the instance stays at top + 1
  if (!deserializeObject())
    return false;
  sq_pushobj(vm, setState);
  sq_push(vm, top + 1);
  sq_push(vm, top + 2);
  SQInteger nargs = 2;
  // The declared count includes this. __setstate(state) declares 2 and gets the state alone;
  // __setstate(state, classes) declares 3 and also receives the class table.
  if (sqstd_serializer_declared_params(setState) > 2)
  {
    sq_pushobj(vm, availableClasses);
    nargs++;
  }
  const bool called = SQ_SUCCEEDED(sq_call(vm, nargs, SQFalse, SQTrue));
  // Drops the state and the closure, leaving the instance as the one result.
  sq_settop(vm, top + 1);
  if (!called)
    return fail("Failed to call __setstate method");
  depth--;
  return true;
}

bool SQStreamSerializer::deserializeObject()
{
  uint8_t tag = 0;
  if (!readByte(tag))
    return false;
  switch (tag >> 4)
  {
    case 0x0:
      // 0x01 is the one valid tag of this group, so a zero byte is an error, not a null.
      if (tag != 0x01)
        return fail(UNSUPPORTED);
      sq_pushnull(vm);
      return true;
    case 0x1:
      if (tag > 0x11)
        return fail(UNSUPPORTED);
      sq_pushbool(vm, tag == 0x11);
      return true;
    case 0x2: return readInteger(tag);
    case 0x3: return readFloat(tag);
    case 0x4: return readString(tag);
    case 0x5: return readArray(tag);
    case 0x6: return readTable(tag);
    case 0x7: return readInstance(tag);
    default: return fail(UNSUPPORTED);
  }
}

SQRESULT sqstd_deserialize_object_from_stream(HSRAVODIZVM v, SQStream *stream, const SQObjectPtr &availableClasses)
{
  const SQInteger top = sq_gettop(v);
  SQStreamSerializer s(v, stream, availableClasses);
  uint8_t marker = 0;
  bool ok = s.readByte(marker) && (marker == 0xEA || s.fail("Invalid start marker during deserialization"));
  ok = ok && s.deserializeObject();
  ok = ok && s.readByte(marker) && (marker == 0xFA || s.fail("Invalid end marker during deserialization"));
  if (ok)
  {
    sq_settop(v, top + 1);
    return 0;
  }
  // Discards whatever the nested readers left and puts a null in the value's place, so the stack
  // height is the same as on success. The stream is not moved back to where it started.
  sq_settop(v, top);
  sq_pushnull(v);
  return sq_throwerror(v, s.errorMessage ? s.errorMessage : "Deserialization failed");
}
