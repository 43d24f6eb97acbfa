#include "astText.h"
#include "diagRecorder.h"
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <parseapi.h>
#include <sqmem.h>
#include <sqstate.h>
#include <string.h>

namespace sqtest
{
namespace
{
void append_piece(const char *text, void *user)
{
  EXPECT_LE(strlen(text), 255u) << "a dump piece longer than its buffer";
  static_cast<std::string *>(user)->append(text);
}
} // namespace

std::optional<std::string> dump_source(std::string_view source, bool keepComments, bool printLocations,
  const char *sourceName)
{
  SQAllocContextT *alloc = nullptr;
  sq_vm_init_alloc_context(&alloc);
  std::optional<std::string> out;
  {
    DiagnosticsRecorder recorder(alloc);
    SQSharedState *ss = sq_vm_new<SQSharedState>(alloc, alloc);
    ss->Init();
    SQCompilation::CompilerVm vm;
    vm.sharedState = ss;
    vm.host = recorder.host();
    const std::string text(source);
    SQCompilation::SqASTData *ast =
      SQCompilation::ParseToAST(vm, text.data(), text.size(), sourceName, keepComments, false);
    if (ast)
    {
      out.emplace();
      sq_dumpast(nullptr, ast, printLocations, &append_piece, &*out);
      SQCompilation::releaseASTData(alloc, ast);
    }
    sq_vm_delete(alloc, ss);
  }
  sq_vm_destroy_alloc_context(&alloc);
  return out;
}
} // namespace sqtest
