// Files for scripts: the class "file" of the stream family over a stdio handle, the standard streams as
// ready instances, and thin wrappers over the stdio functions. Paths go to the system library as they are.
#pragma once
#include <sqstdlib/sqstdstream.h>

typedef void *SQFILE;

// Declares "file" in the table on top of the stack and adds "stdout", "stdin" and "stderr" (not owned); 0.
SQRESULT sqstd_register_iolib(HSRAVODIZVM v);
// Pushes a file instance over the handle (closed with it when own); 0, or -1 with the stack as it was.
SQRESULT sqstd_createfile(HSRAVODIZVM v, SQFILE file, SQBool own);
// 0 and the handle of the file instance at idx; "not a file" raised otherwise.
SQRESULT sqstd_getfile(HSRAVODIZVM v, SQInteger idx, SQFILE *file);

SQFILE sqstd_fopen(const char *path, const char *mode);
SQInteger sqstd_fread(void *buffer, SQInteger size, SQInteger count, SQFILE file);
SQInteger sqstd_fwrite(const void *buffer, SQInteger size, SQInteger count, SQFILE file);
// -1 for an offset outside the signed 32-bit range or an unknown origin; else fseek's result.
SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin);
SQInteger sqstd_ftell(SQFILE file);
SQInteger sqstd_fflush(SQFILE file);
SQInteger sqstd_fclose(SQFILE file);
SQInteger sqstd_feof(SQFILE file);
