// A VM's standard reactions to failure: the compiler-message and run-time error handlers, which print through
// the VM's error print function, the text of the current call stack with the locals of its frames, the text
// of a stored error trace, the string form of an error value, and printf-style errors raised from natives.
// Everything runs on the VM's thread; the printing operations do nothing when the VM has no error print
// function.
#pragma once
#include <sravodiz.h>

// Installs _sqstd_compiler_message as the compiler-error handler and _sqstd_aux_printerror (exactly 3
// parameters) as the run-time error handler.
void sqstd_seterrorhandlers(HSRAVODIZVM v);

// The call-stack text: "\nCALLSTACK\n", one "*FUNCTION [name()] source:line\n" per frame (a native frame
// at level 0, the one asking, left out), "\nLOCALS\n" and one line per local of the ten innermost frames.
// String locals named like credentials are shown as <hidden>.
void sqstd_printcallstack(HSRAVODIZVM v);
// Pushes the call-stack text as one string (0); -1 with "Cannot allocate memory" raised when even its first
// buffer cannot be had.
SQRESULT sqstd_formatcallstackstring(HSRAVODIZVM v);
// Pushes "\nERROR TRACE\n" and the rendered trace (0); -1 and nothing pushed when the trace is not an array
// or renders to nothing.
SQRESULT sqstd_formaterrortracestring(HSRAVODIZVM v, HSQOBJECT errorTrace);
// While a script frame is live, the call-stack text, else the trace's text (as the two above); -1 when
// neither applies.
SQRESULT sqstd_formaterrorcontextstring(HSRAVODIZVM v, HSQOBJECT errorTrace);
// Pushes the string form of the value at idx: a string as it is, anything else as the VM describes a fault
// value ("integer 5", "<table>").
void sqstd_aux_error_to_string(HSRAVODIZVM v, SQInteger idx);
// Raises the formatted text as the VM's error; always -1. Texts that come from scripts or files are passed
// as "%s" arguments, never as the format.
SQRESULT sqstd_throwerrorf(HSRAVODIZVM v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The compiler-message handler: the message, "source:line:column" and, when given, the source excerpt,
// each on its own line.
void _sqstd_compiler_message(HSRAVODIZVM v, tagSQMessageSeverity severity, const char *message,
  const char *sourceName, SQInteger line, SQInteger column, const char *excerpt);
// The run-time error handler (this, error value, error trace): "\nAN ERROR HAS OCCURRED [text]\n", then the
// call-stack text while a script frame is live, else the trace's text when there is a trace.
SQInteger _sqstd_aux_printerror(HSRAVODIZVM v);
