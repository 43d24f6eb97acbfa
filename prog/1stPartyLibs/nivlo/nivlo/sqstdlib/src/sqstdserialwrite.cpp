// The serializer's writer: one tag byte per value, short forms for small numbers, strings by index after
// their first occurrence, instances by class name and the state their __getstate gives.
#include "sqstdserializer.h"
#include <sqapi.h>
#include <sqarray.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqtable.h>
#include <sqvm.h>
#include <string.h>

// Walks a script value and writes it as tag bytes with their payload, in the form the reader
// expects. The entry point puts 0xEA before the value and 0xFA after it; serializeObject chooses a
// writer by type, and arrays, tables and instances return to it for their contents. Strings and
// classes get a number when first written, kept in stringIndices and classDescs, and are later
// written by that number, so the numbering must advance in step with the reader's lists. A failure
// stops the walk, but bytes already written stay in the stream. The function checks and readBytes
// also serve the reader.
bool sqstd_serializer_is_function(const SQObjectPtr &o)
{
  return sq_type(o) == OT_CLOSURE || sq_type(o) == OT_NATIVECLOSURE;
}

// The count includes this. func must already have passed sqstd_serializer_is_function, since
// whatever is not a script closure is taken as native. A native check of -3 means at least three,
// and is reported as 3.
SQInteger sqstd_serializer_declared_params(const SQObjectPtr &func)
{
  if (sq_type(func) == OT_CLOSURE)
    return _closure(func)->_function->_nparameters;
  const SQInteger check = _nativeclosure(func)->_nparamscheck;
  return check < 0 ? -check : check;
}

bool SQStreamSerializer::writeBytes(const void *p, SQInteger n)
{
  // A stream that takes fewer bytes fails the call rather than leaving a cut value behind.
  if (stream->Write(p, n) != n)
    return fail("io error");
  return true;
}

// A short read is a failure. This is what catches the end of a stream whose length bytesLeft could
// not use.
bool SQStreamSerializer::readBytes(void *p, SQInteger n)
{
  if (stream->Read(p, n) != n)
    return fail("Unexpected end of data during deserialization");
  return true;
}

// Takes the narrowest form that fits: 2 is the lone tag 0x23, 3 is 0x24 and one byte, and 200 is
// beyond a signed byte, so it takes 0x25 and two bytes.
bool SQStreamSerializer::writeInteger(SQInteger i)
{
  if (i >= -1 && i <= 2)
    return writeByte(uint8_t(0x20 + (i + 1)));
  if (i >= INT8_MIN && i <= INT8_MAX)
    return writeByte(0x24) && writeValue(int8_t(i));
  if (i >= INT16_MIN && i <= INT16_MAX)
    return writeByte(0x25) && writeValue(int16_t(i));
  if (i >= INT32_MIN && i <= INT32_MAX)
    return writeByte(0x26) && writeValue(int32_t(i));
  return writeByte(0x27) && writeValue(int64_t(i));
}

bool SQStreamSerializer::writeFloat(SQFloat f)
{
  // Compared by their bits, so that the build's float switches cannot take a denormal or a NaN for one of
  // the short forms; negative zero is written as zero.
  static const uint32_t shortForms[] = {0xBF800000u, 0xBF000000u, 0x00000000u, 0x3F000000u, 0x3F800000u, 0x40000000u};
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  if (bits == 0x80000000u)
    bits = 0;
  // The position in the table becomes part of the tag: 0.5 has the bits 0x3F000000, found at k =
  // 3, and is written as 0x33.
  for (uint8_t k = 0; k < 6; k++)
    if (bits == shortForms[k])
      return writeByte(uint8_t(0x30 + k));
  return writeByte(0x36) && writeValue(f);
}

bool SQStreamSerializer::writeString(SQString *s)
{
  const SQInteger len = s->_len;
  // Written without taking an index, because the reader does not record empty strings either.
  if (len == 0)
    return writeByte(0x40);
  // The lookup goes by string object, relying on the VM sharing one object between equal strings.
  const auto found = stringIndices.find(s);
  if (found != stringIndices.end())
  {
    const uint32_t i = found->second;
    // The width follows the index: 255 still fits tag 0x44 with one byte, 256 needs 0x45 with two.
    if (i <= 0xFF)
      return writeByte(0x44) && writeValue(uint8_t(i));
    if (i <= 0xFFFF)
      return writeByte(0x45) && writeValue(uint16_t(i));
    return writeByte(0x46) && writeValue(uint32_t(i));
  }
  bool ok;
  if (len <= 0xFF)
    ok = writeByte(0x41) && writeValue(uint8_t(len));
  else if (len <= 0xFFFF)
    ok = writeByte(0x42) && writeValue(uint16_t(len));
  else
    ok = writeByte(0x43) && writeValue(uint32_t(len));
  if (!ok || !writeBytes(s->Val(), len))
    return false;
  // The number is given only after the characters are out, and must rise by one per new non-empty
  // string to match the reader's list.
  stringIndices.emplace(s, stringCount++);
  return true;
}

// Arrays and tables: the empty form, a 1-byte count or a 4-byte count.
bool SQStreamSerializer::writeCount(uint8_t tagBase, SQInteger count)
{
  if (count == 0)
    return writeByte(tagBase);
  // There is no two-byte form: an array of 300 elements is written as 0x52 with a four-byte count.
  if (count <= 0xFF)
    return writeByte(uint8_t(tagBase + 1)) && writeValue(uint8_t(count));
  return writeByte(uint8_t(tagBase + 2)) && writeValue(uint32_t(count));
}

bool SQStreamSerializer::writeArray(SQArray *a)
{
  if (depth + 1 > MAX_DEPTH)
    return fail("Maximum serialization depth exceeded");
  depth++;
  // Keeps the array alive while its elements are written, since a __getstate called on the way can
  // drop the script's own references.
  const SQObjectPtr hold(a);
  const SQInteger n = a->Size();
  if (!writeCount(0x50, n))
    return false;
  // The size is tested again on each turn because a __getstate call may change the array. Elements
  // added meanwhile are not written, as n is already in the stream.
  for (SQInteger i = 0; i < n && i < a->Size(); i++)
  {
    // A counted copy, so the element survives if script code overwrites its slot during the write.
    const SQObjectPtr elem = a->_values[uint32_t(i)];
    if (!serializeObject(elem))
      return false;
  }
  depth--;
  return true;
}

bool SQStreamSerializer::writeTable(SQTable *t)
{
  if (depth + 1 > MAX_DEPTH)
    return fail("Maximum serialization depth exceeded");
  depth++;
  const SQObjectPtr hold(t);
  if (!writeCount(0x60, t->CountUsed()))
    return false;
  // The slot array's order; nothing a value writes (getstate calls included) may reshape it unnoticed.
  const SQInteger nodes = t->NodeCount();
  for (SQInteger i = 0; i < nodes && i < t->NodeCount(); i++)
  {
    const SQTable::HashNode &n = t->_nodes[i];
    if (!sq_key_in_use(n.key))
      continue;
    // Both are copied before either is written: script code run by the first write could change
    // the table and leave n pointing at freed nodes.
    const SQObjectPtr key = n.key, val = n.val;
    if (!serializeObject(key) || !serializeObject(val))
      return false;
  }
  depth--;
  return true;
}

// Turns the name-to-class table into a class-to-name map when the first instance is met. With a
// null table the map stays empty, and writeInstance then reports the class as unsupported.
bool SQStreamSerializer::setupClasses()
{
  if (!classDescs.empty() || sq_type(availableClasses) == OT_NULL)
    return true;
  if (sq_type(availableClasses) != OT_TABLE)
    return fail("Available classes must be a table (class_name -> class)");
  SQTable *t = _table(availableClasses);
  for (SQInteger i = 0; i < t->NodeCount(); i++)
  {
    const SQTable::HashNode &n = t->_nodes[i];
    if (!sq_key_in_use(n.key) || sq_type(n.key) != OT_STRING || sq_type(n.val) != OT_CLASS)
      continue;
    // A class listed under two names has one entry, and the name visited last is kept. An index of
    // -1 means the class has not been written yet.
    ClassDesc &d = classDescs[_class(n.val)];
    d.index = -1;
    d.name.assign(_stringval(n.key), size_t(_string(n.key)->_len));
  }
  SQSharedState *ss = _thread_ss(vm);
  getStateName = SQObjectPtr(ss, "__getstate", -1);
  setStateName = SQObjectPtr(ss, "__setstate", -1);
  return true;
}

bool SQStreamSerializer::writeInstance(const SQObjectPtr &inst)
{
  if (depth + 1 > MAX_DEPTH)
    return fail("Maximum serialization depth exceeded");
  depth++;
  if (!setupClasses())
    return false;
  SQInstance *in = _instance(inst);
  const auto found = classDescs.find(in->_class);
  if (found == classDescs.end())
    return fail("Unsupported class for serialization");
  SQObjectPtr idx, getState;
  // _members holds an integer handle for a member, not its value; GetMember below turns the handle
  // into the method.
  if (!in->_class->_members->Get(getStateName, idx) || sq_type(idx) != OT_INTEGER)
    return fail("Instance must have __getstate method for serialization");
  in->GetMember(_integer(idx), getState);
  if (!sqstd_serializer_is_function(getState))
    return fail("Instance method __getstate must be a closure");

  ClassDesc &desc = found->second;
  if (desc.index < 0)
  {
    const size_t len = strnlen(desc.name.c_str(), desc.name.size());
    if (len > 0xFF)
      return fail("Class name too long for serialization");
    if (!writeByte(0x7F) || !writeValue(uint8_t(len)) || !writeBytes(desc.name.data(), SQInteger(len)))
      return false;
    // Set before the state is written, so an instance of the same class inside that state already
    // uses the short form.
    desc.index = int32_t(classCount++);
    // 0x7F is taken, so the short form reaches index 14 * 256 + 255 = 3839. MAX_CLASSES must not
    // go above 3840.
    if (classCount > MAX_CLASSES)
      return fail("Too many different classes for serialization");
  }
  else if (!writeByte(uint8_t(0x70 + desc.index / 256)) || !writeValue(uint8_t(desc.index % 256)))
    return false;

  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, getState);
  sq_pushobj(vm, inst);
  SQInteger nargs = 1;
  // A __getstate that declares a parameter besides this is also given the class table.
  if (sqstd_serializer_declared_params(getState) > 1)
  {
    sq_pushobj(vm, availableClasses);
    nargs++;
  }
  if (SQ_FAILED(sq_call(vm, nargs, SQTrue, SQTrue)))
  {
    sq_settop(vm, top);
    return fail("Failed to call __getstate method");
  }
  // Holds the returned state independently of the stack, which nested __getstate calls push to and
  // may move.
  const SQObjectPtr state = stack_get(vm, -1);
  if (!serializeObject(state))
  {
    sq_settop(vm, top);
    return false;
  }
  // Removes the result and the closure, which sq_call leaves in place; the check below confirms
  // that nested writers left the stack balanced.
  sq_pop(vm, 2);
  if (sq_gettop(vm) != top)
  {
    sq_settop(vm, top);
    return fail("Unexpected stack size after __getstate call");
  }
  depth--;
  return true;
}

// Containers carry no identity: an array reachable by two paths is written twice, and one that
// contains itself is stopped by the depth limit. Types without a case, such as functions and
// classes, fail the whole write.
bool SQStreamSerializer::serializeObject(const SQObjectPtr &value)
{
  switch (sq_type(value))
  {
    case OT_NULL: return writeByte(0x01);
    case OT_BOOL: return writeByte(sq_objtobool(&value) ? 0x11 : 0x10);
    case OT_INTEGER: return writeInteger(_integer(value));
    case OT_FLOAT: return writeFloat(_float(value));
    case OT_STRING: return writeString(_string(value));
    case OT_ARRAY: return writeArray(_array(value));
    case OT_TABLE: return writeTable(_table(value));
    case OT_INSTANCE: return writeInstance(value);
    default: return fail("Unsupported object type for serialization");
  }
}

SQRESULT sqstd_serialize_object_to_stream(HSRAVODIZVM v, SQStream *stream, const SQObjectPtr &value,
  const SQObjectPtr &availableClasses)
{
  SQStreamSerializer s(v, stream, availableClasses);
  if (s.writeByte(0xEA) && s.serializeObject(value) && s.writeByte(0xFA))
    return 0;
  return sq_throwerror(v, s.errorMessage ? s.errorMessage : "Serialization failed");
}
