// Byte streams for scripts: the abstract native stream, the script base class "stream" with the methods
// every stream shares, and the helper that declares a class of the stream family. Blobs and files derive
// from it; the serializer reads and writes through it. Everything runs on the VM's thread.
#pragma once
#include <sravodiz.h>

// Seek origins of every stream.
#define SQ_SEEK_CUR 0
#define SQ_SEEK_END 1
#define SQ_SEEK_SET 2

// Type tags of the stream family's classes; an instance of any class derived from them passes the tag test
// of its base.
#define SQSTD_STREAM_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000000u)
#define SQSTD_FILE_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000001u)
#define SQSTD_BLOB_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000002u)

class SQStream
{
public:
  virtual ~SQStream() {}
  // Bytes actually read: 0 at the end or on failure.
  virtual SQInteger Read(void *buffer, SQInteger size) = 0;
  // Bytes actually written.
  virtual SQInteger Write(const void *buffer, SQInteger size) = 0;
  // 0 on success.
  virtual SQInteger Flush() = 0;
  virtual SQInteger Tell() = 0;
  virtual SQInteger Len() = 0;
  // 0 on success, -1 on failure (the position stays).
  virtual SQInteger Seek(SQInteger offset, SQInteger origin) = 0;
  virtual bool IsValid() = 0;
  virtual bool EOS() = 0;
};

// Creates the class "stream" once per VM (registry key "std_stream") and binds it as "stream" in the table
// on top of the stack; later calls add nothing. Leaves the stack as it was; 0.
SQInteger sqstd_init_streamclass(HSRAVODIZVM v);
// Declares a class of the stream family derived from "stream" in the table on top of the stack: its type
// tag, its methods, the registry key that native code finds it under (the last declaration wins) and the
// library functions beside it in the table. 0; "table expected" is raised when the top is not a table.
SQRESULT declare_stream(HSRAVODIZVM v, const char *name, SQUserPointer typetag, const char *reg_name,
  const SQRegFunctionFromStr *methods, const SQRegFunctionFromStr *globals);
// Registers each row of the table (ended by a row without a function) into the table or class on top of
// the stack.
void sqstd_register_functions(HSRAVODIZVM v, const SQRegFunctionFromStr *rows);
