// What the function-state, optimizer and listing tests share: a function state over a fresh shared state
// and a quiet compilation context, the listing of a prototype as text or as short instruction lines, a
// golden-file compare, and a small reference evaluator of straight-line arithmetic and jumps that runs a
// prototype before and after optimization.
#pragma once
#include "diagRecorder.h"
#include <gtest/gtest.h>
#include <sqfuncstate.h>
#include <string>
#include <vector>

namespace sqtest
{
// The whole listing of proto (recursive) as one text.
std::string dump_text(SQFunctionProto *proto, int mark = -1, bool recursive = true);
// Every printed address ("0x" followed by the platform's pointer form) replaced by "0x@".
std::string mask_addresses(const std::string &text);
// The instruction lines of proto alone, without the line and index columns and with runs of blanks folded,
// e.g. "_OP_LOADINT 3 6 0 0 // -> r3".
std::vector<std::string> code_lines(SQFunctionProto *proto);

// Compares text with the golden file golden/bytecode/<name> byte for byte (after address masking); prints
// a diff on a mismatch. With NIVLO_UPDATE_GOLDENS=1 in the environment the file is written instead.
::testing::AssertionResult matches_golden(const std::string &name, const std::string &text);

// A value of the reference evaluator: what the arithmetic subset handles.
struct EvalValue
{
  enum Kind
  {
    NUL,
    INT,
    FLOAT,
    BOOL,
    OTHER
  } kind = NUL;
  SQInteger i = 0;
  SQFloat f = 0;
  bool operator==(const EvalValue &o) const;
  std::string str() const;
};
EvalValue eval_int(SQInteger v);
EvalValue eval_float(SQFloat v);

// Runs proto with the given arguments after "this" (null); the result of its RETURN, or "error: ..." text in
// `error` for what the VM would raise (and for opcodes outside the subset). At most `steps` instructions.
EvalValue eval_proto(SQFunctionProto *proto, const std::vector<EvalValue> &args, std::string *error = nullptr,
  int steps = 1000000);
} // namespace sqtest
