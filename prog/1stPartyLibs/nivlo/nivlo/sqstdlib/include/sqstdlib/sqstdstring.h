// The string library: printf-style formatting for scripts and native code, the free string functions
// (strip family, split_by_chars, escape, startswith, endswith) and the regexp class.
#pragma once
#include <sravodiz.h>

// Adds the class "regexp" and the string functions to the table on top of the stack; 0.
SQRESULT sqstd_register_stringlib(HSRAVODIZVM v);
// Formats the string at nformatstringidx with the values after it. 0 with the text in the VM's scratch pad
// (valid until the pad is next used), or the error raised.
SQRESULT sqstd_format(HSRAVODIZVM v, SQInteger nformatstringidx, SQInteger *outlen, char **output);
// Pushes the printf-formatted text, or null when formatting fails.
SQRESULT sqstd_pushstringf(HSRAVODIZVM v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
