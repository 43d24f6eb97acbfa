#include "astText.h"
#include "diagRecorder.h"
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <parseapi.h>
#include <sqmem.h>
#include <sqstate.h>
#include <sqvm.h>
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
  SQVM *v = sq_open(1024);
  std::optional<std::string> out;
  {
    DiagnosticsRecorder recorder(v);
    const std::string text(source);
    SQCompilation::SqASTData *ast = sq_parsetoast(v, text.data(), SQInteger(text.size()), sourceName, keepComments,
      SQFalse);
    if (ast)
    {
      out.emplace();
      sq_dumpast(v, ast, printLocations, &append_piece, &*out);
      sq_releaseASTData(v, ast);
    }
  }
  sq_close(v);
  return out;
}
} // namespace sqtest
