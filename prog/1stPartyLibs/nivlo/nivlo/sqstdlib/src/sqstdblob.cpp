// The script class "blob", its bit-cast functions and the native doors to blobs.
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdblobimpl.h>
#include "sqstdthisstream.h"
#include <string.h>
#include <utility>

namespace
{
// Declares self and makes the enclosing native return SQ_ERROR when `this` holds no usable blob.
// It stands first in a method, before self is touched.
#define SETUP_BLOB(v)            \
  SQBlob *self = static_cast<SQBlob *>(sqstd_this_stream(v, SQSTD_BLOB_TYPE_TAG, "the blob is invalid")); \
  if (!self)                     \
    return SQ_ERROR;

// Runs when the owning instance is released. The blob came from SQBlob::Create, so it goes back
// through Destroy and not through delete.
SQInteger _blob_releasehook(HSRAVODIZVM, SQUserPointer p, SQInteger)
{
  SQBlob::Destroy(static_cast<SQBlob *>(p));
  return 1;
}

// True when `this` can take a new blob: an instance of blob, or of a script class extending it, that has none.
bool this_takes_blob(HSRAVODIZVM v) { return sq_instanceconstructible(v, 1, SQSTD_BLOB_TYPE_TAG) == 0; }

// Gives `this` the blob, or frees the new one and raises message.
SQInteger attach_blob(HSRAVODIZVM v, SQBlob *b, const char *message)
{
  // Until the attach succeeds the new blob belongs to this function, which must free it on
  // failure; afterwards the release hook owns it. A null b, from a failed Create, takes the same
  // error path.
  if (!b || !sqstd_attach_stream(v, b, SQSTD_BLOB_TYPE_TAG, _blob_releasehook))
  {
    if (b)
      SQBlob::Destroy(b);
    return sq_throwerror(v, message);
  }
  return 0;
}

SQInteger _blob_constructor(HSRAVODIZVM v)
{
  // Asked before any memory is: another class's instance, or a blob made already, keeps what it has.
  if (!this_takes_blob(v))
    return sq_throwerror(v, "cannot create blob");
  SQInteger size = 0;
  // Slot 1 is `this`, so a top of 2 means that a size was passed; without one the blob starts
  // empty.
  if (sq_gettop(v) == 2)
    sq_getinteger(v, 2, &size);
  if (size < 0)
    return sq_throwerror(v, "cannot create blob with negative size");
  return attach_blob(v, SQBlob::Create(sq_getallocctx(v), size), "cannot create blob");
}

SQInteger _blob_resize(HSRAVODIZVM v)
{
  SETUP_BLOB(v);
  SQInteger size = 0;
  sq_getinteger(v, 2, &size);
  // Resize refuses sizes outside 0..MAX_SIZE, so resize(-1) ends in this error, which names both
  // the current and the requested size.
  if (!self->Resize(size))
    return sqstd_throwerrorf(v, "resize failed, cur size=%lld, requested=%lld", (long long)self->Len(), (long long)size);
  return 0;
}

// Calls swapUnit on each whole unit from the start of the buffer, whatever the stream position.
// The division drops a remainder: 7 bytes at width 4 give one unit, and bytes 4 to 6 stay as they
// are.
template <typename F>
void for_units(SQBlob *b, SQInteger width, F &&swapUnit)
{
  unsigned char *p = b->GetBuf();
  const SQInteger units = b->Len() / width;
  for (SQInteger i = 0; i < units; i++)
    swapUnit(p + i * width);
}

SQInteger _blob_swap2(HSRAVODIZVM v)
{
  SETUP_BLOB(v);
  // Bytes 01 02 03 become 02 01 03, the odd last byte being left alone.
  for_units(self, 2, [](unsigned char *u) { std::swap(u[0], u[1]); });
  return 0;
}

SQInteger _blob_swap4(HSRAVODIZVM v)
{
  SETUP_BLOB(v);
  for_units(self, 4, [](unsigned char *u) {
    // Swapping the outer pair and then the inner pair reverses the unit: 11 22 33 44 becomes 44 33
    // 22 11.
    std::swap(u[0], u[3]);
    std::swap(u[1], u[2]);
  });
  return 0;
}

SQInteger _blob_as_string(HSRAVODIZVM v)
{
  SETUP_BLOB(v);
  // The explicit length keeps zero bytes inside the data from ending the string early.
  sq_pushstring(v, reinterpret_cast<const char *>(self->GetBuf()), self->Len());
  return 1;
}

SQInteger _blob_tostring(HSRAVODIZVM v) { return SQ_FAILED(sq_tostring(v, 1)) ? SQ_ERROR : 1; }

SQInteger _blob__set(HSRAVODIZVM v)
{
  SETUP_BLOB(v);
  SQInteger idx = 0, val = 0;
  sq_getinteger(v, 2, &idx);
  sq_getinteger(v, 3, &val);
  // The limit is the length, not the capacity, so spare room in the buffer cannot be reached by
  // index.
  if (idx < 0 || idx >= self->Len())
    return sq_throwerror(v, "index out of range");
  // Only the low 8 bits are stored: 300 is kept as 44 and -1 as 255. The value handed back below
  // is the one passed in, not the stored byte.
  self->GetBuf()[idx] = static_cast<unsigned char>(val);
  sq_pushinteger(v, val);
  return 1;
}

SQInteger _blob__get(HSRAVODIZVM v)
{
  SETUP_BLOB(v);
  if (!(sq_gettype(v, 2) & SQOBJECT_NUMERIC))
  {
    // A null error tells the VM the member is missing.
    sq_pushnull(v);
    return sq_throwobject(v);
  }
  SQInteger idx = 0;
  sq_getinteger(v, 2, &idx);
  if (idx < 0 || idx >= self->Len())
    return sq_throwerror(v, "index out of range");
  sq_pushinteger(v, self->GetBuf()[idx]);
  return 1;
}

SQInteger _blob__typeof(HSRAVODIZVM v)
{
  sq_pushstring(v, "blob", -1);
  return 1;
}

// Iteration step: null asks for the first index, an index asks for the one after it, and a null
// answer ends the loop. A blob of 3 bytes gives 0, 1, 2, then null.
SQInteger _blob__nexti(HSRAVODIZVM v)
{
  SETUP_BLOB(v);
  if (sq_gettype(v, 2) == OT_NULL)
  {
    if (self->Len() > 0)
      sq_pushinteger(v, 0);
    else
      sq_pushnull(v);
    return 1;
  }
  SQInteger i = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &i)))
    return sq_throwerror(v, "internal error (_nexti) wrong argument type");
  if (i >= -1 && i + 1 < self->Len())
    sq_pushinteger(v, i + 1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger _blob__cloned(HSRAVODIZVM v)
{
  // Here `this` is the new instance, which must not have a blob yet, and slot 2 holds the one
  // being cloned.
  if (!this_takes_blob(v))
    return sq_throwerror(v, "cannot clone blob");
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 2, &p, SQSTD_BLOB_TYPE_TAG)))
    return SQ_ERROR;
  SQBlob *other = static_cast<SQBlob *>(p);
  if (!other || !other->IsValid())
    return sq_throwerror(v, "the blob is invalid");
  // The copy is as large as the source's length, not its capacity, and the source's read and write
  // position is not carried over.
  SQBlob *copy = SQBlob::Create(sq_getallocctx(v), other->Len());
  if (copy && other->Len() > 0)
    memcpy(copy->GetBuf(), other->GetBuf(), size_t(other->Len()));
  return attach_blob(v, copy, "cannot clone blob");
}

const SQRegFunctionFromStr _blob_methods[] = {
  {_blob_constructor, "constructor([size: int]): instance", "Creates a blob of the given size (default 0)"},
  {_blob_resize, "instance.resize(size: int)", "Resizes the blob to the given size"},
  {_blob_swap2, "instance.swap2()", "Byte-swaps the blob contents as an array of 16-bit values"},
  {_blob_swap4, "instance.swap4()", "Byte-swaps the blob contents as an array of 32-bit values"},
  {_blob_as_string, "instance.as_string(): string", "Returns the blob contents as a string"},
  {_blob_tostring, "instance.tostring(): string", "Allows calling .tostring() on blob instances (bypassing _get)"},
  {_blob__set, "instance._set(idx: int, val: int): int", "Sets the byte at the given index"},
  {_blob__get, "instance._get(idx: int): int", "Returns the byte at the given index"},
  {_blob__typeof, "instance._typeof(): string", "Returns 'blob'"},
  {_blob__nexti, "instance._nexti(prev): int|null", "Iterator support: returns the next index or null"},
  {_blob__cloned, "instance._cloned(other: instance)", "Clones the given blob into this instance"},
  {nullptr, nullptr, nullptr}};

// Copying the bytes with memcpy avoids the undefined behaviour of reading a float through an
// integer pointer. 1.0 gives 0x3F800000.
uint32_t float_bits(SQFloat f)
{
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

SQFloat bits_float(uint32_t u)
{
  SQFloat f;
  memcpy(&f, &u, sizeof(f));
  return f;
}

uint32_t swap32(uint32_t x) { return __builtin_bswap32(x); }

SQInteger _g_blob_casti2f(HSRAVODIZVM v)
{
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  // Only the low 32 bits of the integer count: 1065353216 (0x3F800000) becomes 1.0.
  sq_pushfloat(v, bits_float(uint32_t(i)));
  return 1;
}

SQInteger _g_blob_castf2i(HSRAVODIZVM v)
{
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  // The bits are widened as an unsigned number, so with a 64-bit SQInteger -1.0 gives 3212836864
  // (0xBF800000) and not a negative value.
  sq_pushinteger(v, float_bits(f));
  return 1;
}

SQInteger _g_blob_swap2(HSRAVODIZVM v)
{
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  // Bits above the low 16 are dropped before the swap, so both 0x1234 and 0x51234 give 0x3412.
  sq_pushinteger(v, __builtin_bswap16(uint16_t(i)));
  return 1;
}

SQInteger _g_blob_swap4(HSRAVODIZVM v)
{
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  // The result is unsigned as well: 1 becomes 0x01000000, which is 16777216.
  sq_pushinteger(v, swap32(uint32_t(i)));
  return 1;
}

SQInteger _g_blob_swapfloat(HSRAVODIZVM v)
{
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  sq_pushfloat(v, bits_float(swap32(float_bits(f))));
  return 1;
}

const SQRegFunctionFromStr bloblib_funcs[] = {
  {_g_blob_casti2f, "pure fastcall casti2f(i: int): float", "Reinterprets the bits of an integer as a float"},
  {_g_blob_castf2i, "pure fastcall castf2i(f: number): int", "Reinterprets the bits of a float as an integer"},
  {_g_blob_swap2, "pure fastcall swap2(val: number): int", "Byte-swaps a 16-bit value"},
  {_g_blob_swap4, "pure fastcall swap4(val: number): int", "Byte-swaps a 32-bit value"},
  {_g_blob_swapfloat, "pure fastcall swapfloat(val: number): float", "Byte-swaps the bits of a float"},
  {nullptr, nullptr, nullptr}};
} // namespace

SQRESULT sqstd_register_bloblib(HSRAVODIZVM v)
{
  // The registry key "std_blob" must stay the same as the one sqstd_createblob looks up, or native
  // code could no longer find the class.
  return declare_stream(v, "blob", SQSTD_BLOB_TYPE_TAG, "std_blob", _blob_methods, bloblib_funcs);
}

// Builds the blob by calling the script class found in the registry, so the script constructor
// does the allocating and attaching.
SQUserPointer sqstd_createblob(HSRAVODIZVM v, SQInteger size)
{
  const SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_blob", -1);
  if (SQ_SUCCEEDED(sq_get(v, -2)))
  {
    sq_remove(v, -2); // the registry
    // Slot 1 of the running native call serves as the `this` argument of the class call, which is
    // why a native frame with that slot filled is needed.
    sq_push(v, 1);
    sq_pushinteger(v, size);
    if (SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)))
    {
      // With the registry and the class removed, the new instance is the only thing left above the
      // old top.
      sq_remove(v, -2); // the class
      SQUserPointer p = nullptr;
      if (SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, SQSTD_BLOB_TYPE_TAG)) && p)
        return static_cast<SQBlob *>(p)->GetBuf();
    }
  }
  // Each failed step leaves different leftovers, such as the registry or the class, so the saved
  // top is restored in one go.
  sq_settop(v, top);
  return nullptr;
}

SQRESULT sqstd_getblob(HSRAVODIZVM v, SQInteger idx, SQUserPointer *ptr)
{
  SQUserPointer p = nullptr;
  // The tag test also accepts instances of classes derived from blob. A null pointer means that
  // the instance has no native blob attached.
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG)) || !p)
    return -1;
  *ptr = static_cast<SQBlob *>(p)->GetBuf();
  return 0;
}

SQInteger sqstd_getblobsize(HSRAVODIZVM v, SQInteger idx)
{
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG)) || !p)
    return -1;
  // The number of bytes in use, which can be less than the buffer's capacity.
  return static_cast<SQBlob *>(p)->Len();
}
