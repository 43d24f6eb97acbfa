// Blobs: growable in-memory byte buffers with a read and write position, the script class "blob" of the
// stream family, and the functions through which native code hands byte data to scripts and takes it back.
#pragma once
#include <sqstdlib/sqstdstream.h>

// Declares "blob" and the bit-cast functions in the table on top of the stack; 0 on success.
SQRESULT sqstd_register_bloblib(HSRAVODIZVM v);
// From inside a native call: pushes a new blob of size zero bytes and answers its buffer; null with the
// stack as it was when the blob cannot be made. The buffer stays valid until the blob grows or dies.
SQUserPointer sqstd_createblob(HSRAVODIZVM v, SQInteger size);
// 0 and the buffer of the blob at idx; -1 with the VM's error set when the value is not a blob.
SQRESULT sqstd_getblob(HSRAVODIZVM v, SQInteger idx, SQUserPointer *ptr);
// The length of the blob at idx, or -1 when the value is not a blob.
SQInteger sqstd_getblobsize(HSRAVODIZVM v, SQInteger idx);
