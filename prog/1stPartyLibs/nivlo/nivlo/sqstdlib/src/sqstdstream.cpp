// The stream base class: the methods every stream of the family shares, and the declaration of a derived
// stream class.
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdblobimpl.h>
#include <sqstdlib/sqstdserialize.h>
#include <sqstdlib/sqstdstream.h>
#include "sqstdthisstream.h"
#include <sqapi.h>
#include <sqvm.h>
#include <string.h>
#include <vector>

namespace
{
// Provides the script methods that streams have in common and builds the stream classes. Methods
// that work on a stream start with SETUP_STREAM, which fetches the native SQStream behind the
// instance or leaves with an error; arguments follow from stack position 2. Object methods hand
// the stream to the serializer. sqstd_init_streamclass creates the base class once and keeps it in
// the registry, from where declare_stream fetches it to derive a concrete class. Both fill their
// classes through sqstd_register_functions, which adds to whatever is on top of the stack.
#define SETUP_STREAM(v)              \
  SQStream *self = sqstd_this_stream(v, SQSTD_STREAM_TYPE_TAG, "the stream is invalid"); \
  if (!self)                         \
    return SQ_ERROR;

SQInteger _stream_readblob(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  SQInteger size = 0;
  sq_getinteger(v, 2, &size);
  if (size < 0)
    return sq_throwerror(v, "invalid size");
  const SQInteger len = self->Len();
  if (len < 0)
    return sq_throwerror(v, "io error");
  // Caps the request by the whole length, not by what remains, so that a huge size does not
  // enlarge the scratch pad. What remains is settled by Read: at position 90 of 100, a request for
  // 50 gives a blob of 10.
  if (size > len)
    size = len;
  char *buf = sq_getscratchpad(v, size);
  const SQInteger got = self->Read(buf, size);
  // Reading nothing is an error too, so a script at the end of the stream gets an exception and
  // not an empty blob.
  if (got <= 0)
    return sq_throwerror(v, "no data left to read");
  // The scratch pad is not touched while the blob is made: its bytes are copied after.
  SQUserPointer blob = sqstd_createblob(v, got);
  if (!blob)
    return sq_throwerror(v, "cannot create blob");
  memcpy(blob, buf, size_t(got));
  // sqstd_createblob has left the new blob on the stack, and that is the value returned.
  return 1;
}

// Succeeds only when the whole value arrived. After a short read out may be unset, so callers must
// test the result before using it.
template <typename T>
bool read_value(SQStream *s, T &out)
{
  return s->Read(&out, sizeof(T)) == SQInteger(sizeof(T));
}

SQInteger _stream_readn(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  SQInteger format = 0;
  sq_getinteger(v, 2, &format);
  bool ok = false;
  // The format is a character code that fixes width and sign: the byte 0xFF gives 255 with 'b' and
  // -1 with 'c'. 's' and 'w' differ in the same way for two bytes.
  switch (format)
  {
    case 'b': { uint8_t x; ok = read_value(self, x); if (ok) sq_pushinteger(v, x); break; }
    case 'c': { int8_t x; ok = read_value(self, x); if (ok) sq_pushinteger(v, x); break; }
    case 's': { int16_t x; ok = read_value(self, x); if (ok) sq_pushinteger(v, x); break; }
    case 'w': { uint16_t x; ok = read_value(self, x); if (ok) sq_pushinteger(v, x); break; }
    case 'i': { int32_t x; ok = read_value(self, x); if (ok) sq_pushinteger(v, x); break; }
    case 'l': { int64_t x; ok = read_value(self, x); if (ok) sq_pushinteger(v, x); break; }
    case 'f': { float x; ok = read_value(self, x); if (ok) sq_pushfloat(v, x); break; }
    // Converted to SQFloat, so precision is lost where the build's SQFloat is narrower than a
    // double.
    case 'd': { double x; ok = read_value(self, x); if (ok) sq_pushfloat(v, SQFloat(x)); break; }
    default: return sq_throwerror(v, "invalid format");
  }
  if (!ok)
    return sq_throwerror(v, "io error");
  return 1;
}

// Writes all n bytes or raises "io error".
SQInteger write_all(HSRAVODIZVM v, SQStream *s, const void *p, SQInteger n)
{
  if (s->Write(p, n) != n)
    return sq_throwerror(v, "io error");
  return 0;
}

SQInteger _stream_writeblob(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  SQUserPointer data = nullptr;
  if (SQ_FAILED(sqstd_getblob(v, 2, &data)))
    return sq_throwerror(v, "invalid parameter");
  const SQInteger size = sqstd_getblobsize(v, 2);
  SQUserPointer source = nullptr;
  // Fetches the native object behind the argument, so that it can be compared with the stream
  // being written.
  sq_getinstanceup(v, 2, &source, SQSTD_BLOB_TYPE_TAG);
  SQInteger res;
  if (source == static_cast<void *>(self))
  {
    // A blob written into itself: growing frees the source buffer, so its bytes are taken out first.
    const std::vector<unsigned char> copy(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    res = write_all(v, self, copy.data(), size);
  }
  else
    res = write_all(v, self, data, size);
  if (SQ_FAILED(res))
    return res;
  sq_pushinteger(v, size);
  return 1;
}

// Writes the bare characters, with neither a length nor a terminator, so whoever reads them back
// must know the size.
SQInteger _stream_writestring(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  const char *s = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)))
    return sq_throwerror(v, "invalid parameter");
  if (SQ_FAILED(write_all(v, self, s, len)))
    return SQ_ERROR;
  sq_pushinteger(v, len);
  return 1;
}

template <typename T>
SQInteger write_value(HSRAVODIZVM v, SQStream *s, T x)
{
  return write_all(v, s, &x, sizeof(T));
}

SQInteger _stream_writen(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  SQInteger format = 0;
  // The value is argument 2 and the format argument 3, the reverse of what readn might suggest.
  sq_getinteger(v, 3, &format);
  SQInteger i = 0;
  SQFloat f = 0;
  SQInteger res;
  switch (format)
  {
    case 'b':
    // Signed and unsigned formats share a case because the stored bits are the same. Values too
    // wide are cut to the low bits: 300 is stored as 44, and -1 as 0xFF.
    case 'c': sq_getinteger(v, 2, &i); res = write_value(v, self, uint8_t(i)); break;
    case 's':
    case 'w': sq_getinteger(v, 2, &i); res = write_value(v, self, uint16_t(i)); break;
    case 'i': sq_getinteger(v, 2, &i); res = write_value(v, self, uint32_t(i)); break;
    case 'l': sq_getinteger(v, 2, &i); res = write_value(v, self, int64_t(i)); break;
    case 'f': sq_getfloat(v, 2, &f); res = write_value(v, self, float(f)); break;
    case 'd': sq_getfloat(v, 2, &f); res = write_value(v, self, double(f)); break;
    default: return sq_throwerror(v, "invalid format");
  }
  // Success returns 0, which tells the VM that there is no result value.
  return SQ_FAILED(res) ? res : 0;
}

SQInteger _stream_seek(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  SQInteger offset = 0, origin = SQ_SEEK_SET;
  sq_getinteger(v, 2, &offset);
  // Without a third argument the offset counts from the beginning.
  if (sq_gettop(v) > 2)
  {
    SQInteger code = 0;
    sq_getinteger(v, 3, &code);
    switch (code)
    {
      case 'b': origin = SQ_SEEK_SET; break;
      case 'c': origin = SQ_SEEK_CUR; break;
      case 'e': origin = SQ_SEEK_END; break;
      default: return sq_throwerror(v, "invalid origin");
    }
  }
  // The result of Seek goes to the script as it is; a failed seek raises no exception here.
  sq_pushinteger(v, self->Seek(offset, origin));
  return 1;
}

SQInteger _stream_tell(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Tell());
  return 1;
}

SQInteger _stream_len(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Len());
  return 1;
}

// 1 for true, null for false.
SQInteger push_flag(HSRAVODIZVM v, bool flag)
{
  if (flag)
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger _stream_eos(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  return push_flag(v, self->EOS());
}

SQInteger _stream_flush(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  // Flush reports success as zero, which the script sees as 1; other results become null.
  return push_flag(v, self->Flush() == 0);
}

// The available-classes argument at idx, or null when it is absent.
SQObjectPtr classes_arg(HSRAVODIZVM v, SQInteger idx)
{
  return sq_gettop(v) >= idx ? stack_get(v, idx) : SQObjectPtr();
}

SQInteger _stream_writeobject(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  // Held as a counted copy, because __getstate calls during the write can move the stack that
  // contains the argument.
  const SQObjectPtr value = stack_get(v, 2);
  const SQRESULT res = sqstd_serialize_object_to_stream(v, self, value, classes_arg(v, 3));
  return SQ_FAILED(res) ? res : 0;
}

SQInteger _stream_readobject(HSRAVODIZVM v)
{
  SETUP_STREAM(v);
  if (SQ_FAILED(sqstd_deserialize_object_from_stream(v, self, classes_arg(v, 2))))
    return SQ_ERROR;
  // The deserializer left the value one above the former top, where the VM takes it as the result.
  return 1;
}

SQInteger _stream__cloned(HSRAVODIZVM v) { return sq_throwerror(v, "this object cannot be cloned"); }

// Each declaration string sets the script name and the arguments a function takes, so it must
// agree with the stack positions the function reads. The row of nulls ends the list.
const SQRegFunctionFromStr _stream_methods[] = {
  {_stream_readblob, "instance.readblob(size: int): instance", "Reads up to size bytes and returns them as a blob"},
  {_stream_readn, "instance.readn(format: int): number", "Reads a value of the given numeric format and returns it"},
  {_stream_writeblob, "instance.writeblob(blob: instance): int",
    "Writes the given blob and returns the number of bytes written"},
  {_stream_writestring, "instance.writestring(str: string): int",
    "Writes the string and returns the number of characters written"},
  {_stream_writen, "instance.writen(value: number, format: int)", "Writes a numeric value in the given format"},
  {_stream_seek, "instance.seek(offset: int, [origin: int]): int",
    "Seeks to the given offset; origin is 'b' (begin), 'c' (current) or 'e' (end)"},
  {_stream_tell, "instance.tell(): int", "Returns the current stream position"},
  {_stream_len, "instance.len(): int", "Returns the stream length"},
  {_stream_eos, "instance.eos(): int|null", "Returns non-null if the stream is at end-of-stream"},
  {_stream_flush, "instance.flush(): int|null", "Flushes the stream and returns non-null on success"},
  {_stream_writeobject, "instance.writeobject(obj, [classes: table|null])", "Serializes the object to the stream"},
  {_stream_readobject, "instance.readobject([classes: table|null]): any", "Deserializes an object from the stream"},
  {_stream__cloned, "instance._cloned(other)", "Stream cloning is not supported"},
  {nullptr, nullptr, nullptr}};
} // namespace

void sqstd_register_functions(HSRAVODIZVM v, const SQRegFunctionFromStr *rows)
{
  // Stops at the first row without a function. A null list registers nothing, so declare_stream
  // can be called without methods or globals.
  for (; rows && rows->func; rows++)
    sq_new_closure_slot_from_decl_string(v, rows->func, 0, rows->function_decl, rows->docstring);
}

// Needs the destination table on top of the stack and leaves the stack as it was. The table gets
// its "stream" slot only on the call that creates the class; once the registry holds std_stream,
// later calls change nothing.
SQInteger sqstd_init_streamclass(HSRAVODIZVM v)
{
  const SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_stream", -1);
  if (SQ_FAILED(sq_get(v, -2)))
  {
    // This key waits under the class until the last sq_newslot stores the pair in the registry.
    // Above it, "stream" and a second reference to the class are pushed and used up first.
    sq_pushstring(v, "std_stream", -1);
    sq_newclass(v, SQFalse);
    sq_settypetag(v, -1, SQSTD_STREAM_TYPE_TAG);
    sqstd_register_functions(v, _stream_methods);
    sq_pushstring(v, "stream", -1);
    sq_push(v, -2);
    sq_newslot(v, top, SQFalse); // the table the caller has on top
    sq_newslot(v, -3, SQFalse);  // the registry
  }
  sq_settop(v, top);
  return 0;
}

// Derives a stream class and stores it twice: in the registry under reg_name and in the caller's
// table under name. That table must be on top of the stack, and is on top again afterwards.
SQRESULT declare_stream(HSRAVODIZVM v, const char *name, SQUserPointer typetag, const char *reg_name,
  const SQRegFunctionFromStr *methods, const SQRegFunctionFromStr *globals)
{
  if (sq_gettype(v, -1) != OT_TABLE)
    return sq_throwerror(v, "table expected");
  const SQInteger top = sq_gettop(v);
  sqstd_init_streamclass(v);
  sq_pushregistrytable(v);
  // Pushed before the base class is fetched, so that it ends up directly below the new class as
  // the key for the registry slot.
  sq_pushstring(v, reg_name, -1);
  sq_pushstring(v, "std_stream", -1);
  if (SQ_FAILED(sq_get(v, -3)))
  {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  // SQTrue makes the class on top the base: it is consumed and the derived class takes its place.
  sq_newclass(v, SQTrue);
  sq_settypetag(v, -1, typetag);
  sqstd_register_functions(v, methods);
  sq_newslot(v, -3, SQFalse); // replaces a class stored before under the key: the last one wins
  // Removes the registry, so the caller's table is on top again and receives the globals.
  sq_pop(v, 1);
  sqstd_register_functions(v, globals);
  sq_pushstring(v, name, -1);
  sq_pushregistrytable(v);
  sq_pushstring(v, reg_name, -1);
  // Fetches the class back from the registry. Removing the registry from beneath it then leaves
  // name and class side by side for the slot in the caller's table.
  sq_rawget(v, -2);
  sq_remove(v, -2);
  sq_newslot(v, top, SQFalse);
  sq_settop(v, top);
  return SQ_OK;
}
