// Error traces: the call frames of a VM as an array of frame tables (innermost first), each with the
// function, source, line and a summary of its locals and captured variables.
#pragma once
#include "sqvm.h"

struct SQFrameInfo
{
  const char *funcname = "unknown";
  const char *source = "unknown";
  SQInteger line = 0;
  SQObjectPtr funcnameValue;
  SQObjectPtr sourceValue;
};

// What a frame runs and where: a script frame's prototype and the line of ip (may be null), a native
// closure's name with source "NATIVE" and line -1.
void sq_get_frame_info(const SQVM::CallInfo &ci, const SQInstruction *ip, SQFrameInfo &info);
// The trace of v's frames from the current one up to and including the first root frame.
SQObjectPtr sq_capture_error_trace(SQVM *v);

struct SQArray;
struct SQGenerator;
// Appends the frame table of an awaited (suspended) generator's frame record; its locals are read from the
// generator's saved slots when it is suspended (captured variables only when their cells are closed).
void sq_append_awaited_frame_to(SQVM *v, SQArray *trace, const SQVM::CallInfo &ci, SQGenerator *gen);
// A frame table of the async runtime: {"func", "source", "line", "kind"} (kind "launched" or "taskroot").
SQObjectPtr sq_make_diag_frame(SQVM *v, const SQObjectPtr &source, const SQObjectPtr &func, SQInteger line,
  const char *kind);
// Whether a variable's name suggests a credential (password, passwd, token, secret, jwt or gsid, in any
// case): texts written for logs show such a variable's string value as <hidden>.
bool sq_is_secret_name(const char *name);
// Renders the trace (an array of frame tables) onto out; true when anything was appended. String values of
// variables named like credentials are shown as <hidden>.
bool sq_append_error_trace(SQVM *v, const SQObjectPtr &trace, sqvector<char> &out);
// With a print function: "\nERROR TRACE\n" and the rendered trace, when there is anything to render.
void sq_print_error_trace(SQVM *v, const SQObjectPtr &trace, SQPRINTFUNCTION print);
// "null", "bool true", "integer 5", "float 1.5" or "<type>" into buf; answers the formatter's result.
SQInteger sq_describe_fault_value(const tagSQObject &o, char *buf, SQInteger size);
// Variable tracing is not built in: buf gets the text saying so (cut and terminated); always false.
bool GetVarTrace(const SQObjectPtr &value, const SQObjectPtr &key, char *buf, SQInteger buflen);
