// The annotated listing of compiled functions: literals, memos, parameters, locals, line information and
// every instruction with a comment that explains its operands.
#pragma once
#include <sqfuncproto.h>

typedef void (*SQDUMPPRINT)(const char *text, void *user);

// The sink of one listing.
struct StreamCB
{
  SQDUMPPRINT print;
  void *user;
};

// Formats into a buffer of the call's own (longer texts are cut to 4095 characters) and prints it.
void streamprintf(const StreamCB &stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The print function of the standard-output form: `file` is a C stream.
void sq_stream_write_file(const char *text, void *file);

// Lists proto through print/user; with `recursive` its nested functions come first, depth first. The line
// of instruction `mark` is flagged with ">" (-1: none).
void Dump(SQDUMPPRINT print, void *user, SQFunctionProto *proto, bool recursive, int mark);
// Lists proto alone on the standard output.
void Dump(SQFunctionProto *proto, int mark);

// What sq_dumpbytecode does with its value: a function prototype, or a closure's prototype, is listed with its
// nested functions; any other value prints "Object is not a FunctionProto".
void DumpValue(SQDUMPPRINT print, void *user, const tagSQObject &value, int mark);

void DumpImpl(const StreamCB &stream, SQFunctionProto *proto, bool recursive, int mark);
void DumpInstructions(const StreamCB &stream, SQLineInfosHeader *lineInfos, int nlineinfos,
  const SQInstruction *instructions, int ninstructions, const SQObjectPtr *literals, int _nliterals,
  const SQObjectPtr *functions, int nfunctions, int mark);
void DumpLiteral(const StreamCB &stream, const SQObjectPtr &value);
