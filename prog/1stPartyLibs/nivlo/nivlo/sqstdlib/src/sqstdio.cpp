// The script class "file" over stdio handles, the standard streams and the stdio wrappers.
#include <sqstdlib/sqstdio.h>
#include "sqstdthisstream.h"
#include <new>
#include <stdio.h>
#include <string.h>

namespace
{
// The range of a 32-bit long, which is what long is on Windows. sqstd_fseek casts the offset to
// long, so without this test a larger offset would be cut to a wrong position there.
bool offset_fits(SQInteger offset) { return offset >= INT32_MIN && offset <= INT32_MAX; }

// A stream over one stdio handle. The object lives in memory from the VM's allocator, so it is
// made with Create and ended with Destroy, never with plain new and delete. The owns flag decides
// whether closing the object also closes the handle.
class SQFile : public SQStream
{
public:
  SQFile(SQAllocContextT *ctx, FILE *f, bool own) : allocCtx(ctx), handle(f), owns(own) {}
  ~SQFile() override { Close(); }
  // Two copies would share one handle and, when owned, both would close it.
  SQFile(const SQFile &) = delete;
  SQFile &operator=(const SQFile &) = delete;

  // An element size of 1 makes fread count bytes, so a short read returns the number of bytes that
  // arrived.
  SQInteger Read(void *buffer, SQInteger size) override { return SQInteger(fread(buffer, 1, size_t(size), handle)); }
  SQInteger Write(const void *buffer, SQInteger size) override
  {
    return SQInteger(fwrite(buffer, 1, size_t(size), handle));
  }
  SQInteger Flush() override { return fflush(handle) == 0 ? 0 : -1; }
  SQInteger Tell() override { return ftell(handle); }
  // Measured by seeking to the end and back, so the file position moves during the call and is
  // restored before the return.
  SQInteger Len() override
  {
    const SQInteger prev = Tell();
    Seek(0, SQ_SEEK_END);
    const SQInteger len = Tell();
    Seek(prev, SQ_SEEK_SET);
    return len;
  }
  SQInteger Seek(SQInteger offset, SQInteger origin) override { return sqstd_fseek(handle, offset, origin); }
  bool IsValid() override { return handle != nullptr; }
  // Compares positions rather than asking feof, so it is true as soon as the last byte is read: in
  // a 10-byte file, at position 10. feof would turn true only after a further read had failed.
  bool EOS() override { return Tell() == Len(); }

  // A handle that is not owned stays open and set, so closing a standard stream from a script
  // changes nothing. For an owned one, clearing the handle makes a second call, such as the
  // destructor's after a script's close, do nothing.
  void Close()
  {
    if (handle && owns)
    {
      fclose(handle);
      handle = nullptr;
      owns = false;
    }
  }
  FILE *GetHandle() const { return handle; }

  static SQFile *Create(SQAllocContextT *ctx, FILE *f, bool own)
  {
    return new (sq_malloc(ctx, sizeof(SQFile))) SQFile(ctx, f, own);
  }
  static void Destroy(SQFile *file)
  {
    // Taken out first, because the context is a member of the object being destroyed and sq_free
    // still needs it afterwards.
    SQAllocContextT *ctx = file->allocCtx;
    file->~SQFile();
    sq_free(ctx, file, sizeof(SQFile));
  }

private:
  SQAllocContextT *allocCtx;
  FILE *handle;
  bool owns;
};

SQInteger _file_releasehook(HSRAVODIZVM, SQUserPointer p, SQInteger)
{
  SQFile::Destroy(static_cast<SQFile *>(p));
  return 1;
}

const char CANNOT_CREATE[] = "cannot create file instance";

// The stdio handle sqstd_createfile is handing to the constructor it calls, on this thread. The constructor
// wraps a user pointer only when it is that handle: any other user pointer a script holds (a marker, an
// address) is no stdio handle, and reading through it would end the process.
thread_local FILE *handed_over = nullptr;

// The one letter r, w or a, alone or with one of the suffixes.
bool valid_mode(const char *mode)
{
  // The rest of the mode must equal one of these in full: "rb+" passes through "b+", while "rw" is
  // refused.
  static const char *const suffixes[] = {"", "+", "b", "t", "+b", "+t", "b+", "t+"};
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a'))
    return false;
  for (const char *s : suffixes)
    if (strcmp(mode + 1, s) == 0)
      return true;
  return false;
}

SQInteger _file_constructor(HSRAVODIZVM v)
{
  // Asked before the path is opened (a "w" mode would empty the file): another class's instance, or a file
  // made already, keeps what it has.
  if (sq_instanceconstructible(v, 1, SQSTD_FILE_TYPE_TAG) != 0)
    return sq_throwerror(v, CANNOT_CREATE);
  FILE *f = nullptr;
  bool owns = true;
  if (sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING)
  {
    const char *path = nullptr, *mode = nullptr;
    sq_getstring(v, 2, &path);
    if (SQ_FAILED(sq_getstring(v, 3, &mode)) || !valid_mode(mode))
      return sq_throwerror(v, "invalid file mode");
    f = fopen(path, mode);
    if (!f)
      return sq_throwerror(v, "cannot open file");
  }
  else if (sq_gettype(v, 2) == OT_USERPOINTER)
  {
    SQUserPointer p = nullptr;
    sq_getuserpointer(v, 2, &p);
    if (!p || p != handed_over)
      return sq_throwerror(v, "wrong parameter");
    // Cleared on use, so one hand-over makes one file object and the same pointer is refused if it
    // is presented again.
    handed_over = nullptr;
    f = static_cast<FILE *>(p);
    // Only null or not null counts here; sqstd_createfile passes 1 to own the handle and null to
    // share it.
    owns = sq_gettype(v, 3) != OT_NULL;
  }
  else
    return sq_throwerror(v, "wrong parameter");
  SQFile *file = SQFile::Create(sq_getallocctx(v), f, owns);
  if (!sqstd_attach_stream(v, file, SQSTD_FILE_TYPE_TAG, _file_releasehook))
  {
    // The instance did not take the object, so it is freed here; an owned handle is closed with
    // it.
    SQFile::Destroy(file);
    return sq_throwerror(v, CANNOT_CREATE);
  }
  return 0;
}

SQInteger _file__typeof(HSRAVODIZVM v)
{
  sq_pushstring(v, "file", -1);
  return 1;
}

// Closes the handle but leaves the SQFile attached to the instance; its memory is freed later by
// the release hook.
SQInteger _file_close(HSRAVODIZVM v)
{
  SQUserPointer p = nullptr;
  if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, SQSTD_FILE_TYPE_TAG)) && p)
    static_cast<SQFile *>(p)->Close();
  return 0;
}

const SQRegFunctionFromStr _file_methods[] = {
  {_file_constructor, "constructor(path: string|userpointer, mode: string|int|null): instance",
    "Two forms: (path: string, mode: string) opens the file via fopen with the given mode; (handle: userpointer, "
    "own) wraps an existing FILE* and takes ownership (closes on destruction) when `own` is non-null, or shares "
    "it without closing when `own` is null"},
  {_file__typeof, "instance._typeof(): string", "Returns 'file'"},
  {_file_close, "instance.close()", "Closes the file if it is still open"},
  {nullptr, nullptr, nullptr}};

const SQRegFunctionFromStr iolib_funcs[] = {{nullptr, nullptr, nullptr}};

// Expects the target table on top of the stack. On success the new slot takes both name and
// instance; on failure sqstd_createfile has already restored its part of the stack, so only the
// name is left to pop. The stream is shared, not owned, so no script can close it for the whole
// process.
void add_std_stream(HSRAVODIZVM v, const char *name, FILE *f)
{
  sq_pushstring(v, name, -1);
  if (SQ_SUCCEEDED(sqstd_createfile(v, f, SQFalse)))
    sq_newslot(v, -3, SQFalse);
  else
    sq_pop(v, 1);
}
} // namespace

SQRESULT sqstd_register_iolib(HSRAVODIZVM v)
{
  const SQInteger top = sq_gettop(v);
  // Must come before the standard streams are added: sqstd_createfile finds the class in the
  // registry under this same "std_file" key.
  if (SQ_FAILED(declare_stream(v, "file", SQSTD_FILE_TYPE_TAG, "std_file", _file_methods, iolib_funcs)))
    return SQ_ERROR;
  add_std_stream(v, "stdout", stdout);
  add_std_stream(v, "stdin", stdin);
  add_std_stream(v, "stderr", stderr);
  sq_settop(v, top);
  return 0;
}

// Makes the instance by calling the script class with the root table as `this`, the handle and the
// ownership marker. On success just the new instance is left on the stack; on failure the stack is
// back at its old height.
SQRESULT sqstd_createfile(HSRAVODIZVM v, SQFILE file, SQBool own)
{
  const SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_file", -1);
  if (SQ_SUCCEEDED(sq_get(v, -2)))
  {
    sq_remove(v, -2); // the registry
    sq_pushroottable(v);
    sq_pushuserpointer(v, file);
    if (own)
      sq_pushinteger(v, 1);
    else
      sq_pushnull(v);
    FILE *const outer = handed_over; // a VM's call may run inside another's on this thread
    handed_over = static_cast<FILE *>(file);
    const bool made = SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse));
    // Restored whether or not the call succeeded. A handle left behind by a failed call would
    // otherwise still be accepted by the constructor later.
    handed_over = outer;
    if (made)
    {
      sq_remove(v, -2); // the class
      return 0;
    }
  }
  sq_settop(v, top);
  return -1;
}

// The handle is lent: the file object keeps its ownership. For an owned file that was closed, the
// call still succeeds and gives a null handle.
SQRESULT sqstd_getfile(HSRAVODIZVM v, SQInteger idx, SQFILE *file)
{
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_FILE_TYPE_TAG)) || !p)
    return sq_throwerror(v, "not a file");
  *file = static_cast<SQFile *>(p)->GetHandle();
  return 0;
}

SQFILE sqstd_fopen(const char *path, const char *mode) { return fopen(path, mode); }

// Returns whole items, not bytes: with size 4, count 3 and 10 bytes left, the result is 2.
SQInteger sqstd_fread(void *buffer, SQInteger size, SQInteger count, SQFILE file)
{
  return SQInteger(fread(buffer, size_t(size), size_t(count), static_cast<FILE *>(file)));
}

SQInteger sqstd_fwrite(const void *buffer, SQInteger size, SQInteger count, SQFILE file)
{
  return SQInteger(fwrite(buffer, size_t(size), size_t(count), static_cast<FILE *>(file)));
}

// Returns 0 on success. An unknown origin or an offset outside the 32-bit range gives -1 without
// touching the file position.
SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin)
{
  int whence;
  switch (origin)
  {
    case SQ_SEEK_CUR: whence = SEEK_CUR; break;
    case SQ_SEEK_END: whence = SEEK_END; break;
    case SQ_SEEK_SET: whence = SEEK_SET; break;
    default: return -1;
  }
  if (!offset_fits(offset))
    return -1;
  return fseek(static_cast<FILE *>(file), long(offset), whence);
}

SQInteger sqstd_ftell(SQFILE file) { return ftell(static_cast<FILE *>(file)); }
SQInteger sqstd_fflush(SQFILE file) { return fflush(static_cast<FILE *>(file)); }
SQInteger sqstd_fclose(SQFILE file) { return fclose(static_cast<FILE *>(file)); }
SQInteger sqstd_feof(SQFILE file) { return feof(static_cast<FILE *>(file)); }
