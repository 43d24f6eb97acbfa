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
