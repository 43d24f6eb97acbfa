// A function state over a fresh shared state, with a quiet compilation context whose errors are recorded.
// Header only: it stands on the VM's test fixture, which the compiler's test program links.
#pragma once
#include "funcStateHarness.h"
#include <compilationcontext.h>
#include "../../../tests/testlib/vm_fixture.h"

class FuncStateTest : public VmFixture
{
protected:
  void SetUp() override
  {
    VmFixture::SetUp();
    recorder = new sqtest::DiagnosticsRecorder(v);
    cctx = new SQCompilation::SQCompilationContext(recorder->host(), nullptr, "fs.nut", "", 0, nullptr, true);
    fs = newState();
  }
  void TearDown() override
  {
    protos.clear();
    deleteState(fs);
    delete cctx;
    delete recorder;
    VmFixture::TearDown();
  }
  SQFuncState *newState()
  {
    void *mem = sq_vm_malloc(ctx, sizeof(SQFuncState));
    return new (mem) SQFuncState(ss, nullptr, *cctx);
  }
  void deleteState(SQFuncState *s)
  {
    s->~SQFuncState();
    sq_vm_free(ctx, s, sizeof(SQFuncState));
  }
  // The state's prototype, kept alive until the end of the test.
  SQFunctionProto *build(SQFuncState *s = nullptr)
  {
    SQFunctionProto *p = (s ? s : fs)->BuildProto();
    protos.push_back(SQObjectPtr(p));
    return p;
  }
  // The message of the compile error raised by `body` (empty when none was raised).
  template <typename F>
  std::string errorOf(F body)
  {
    try
    {
      body();
    }
    catch (const SQCompilation::CompilerError &)
    {
      return recorder->lastError();
    }
    return std::string();
  }
  SQInteger local(const char *name) { return fs->PushLocalVariable(str(name), SQCompiletimeVarInfo()); }
  void emit(SQOpcode op, SQInteger a0 = 0, SQInteger a1 = 0, SQInteger a2 = 0, SQInteger a3 = 0) { fs->AddInstruction(op, a0, a1, a2, a3); }

  sqtest::DiagnosticsRecorder *recorder = nullptr;
  SQCompilation::SQCompilationContext *cctx = nullptr;
  SQFuncState *fs = nullptr;
  std::vector<SQObjectPtr> protos;
};
