// The script lexer under libFuzzer: every input is lexed to its end or its first error, once with a comment
// store and once without, in a fresh allocation context; both runs must agree, and every block goes back.
#include <compilationcontext.h>
#include <lexer.h>
#include <nivlo/sqmemtrace.h>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

namespace
{
using namespace SQCompilation;

struct Outcome
{
  std::vector<SQInteger> tokens;
  bool failed = false;
  int reports = 0;
};

void count_report(SQVM *vm, const SQCompilerDiagnostic *) { ++*reinterpret_cast<int *>(vm); }
void keep_last_error(SQVM *, const char *, size_t) {}

Outcome lex_all(const uint8_t *data, size_t size, bool keepComments)
{
  Outcome out;
  SQAllocContextT *alloc = nullptr;
  sq_vm_init_alloc_context(&alloc);
  const uint32_t blocksBefore = sqmemtrace::mem_cur_ptrs.load();
  {
    CompilerHost host;
    host.vm = reinterpret_cast<SQVM *>(&out.reports);
    host.allocContext = alloc;
    host.diagHandler = &count_report;
    host.setLastError = &keep_last_error;
    Comments *comments = keepComments ? new Comments(alloc) : nullptr;
    SQCompilationContext ctx(host, nullptr, "fuzz.nut", (const char *)data, size, comments, true);
    SQLexer lexer(alloc, ctx, comments);
    lexer.Init((const char *)data, size);
    try
    {
      // Templates are driven as the parser drives them: chunks, then the embedded expression up to its "}".
      std::vector<int> braceDepths;
      for (SQInteger t; (t = lexer.Lex()) != 0;)
      {
        out.tokens.push_back(t);
        lexer._state = LS_REGULAR;
        lexer._expectedToken = -1;
        if (t == TK_TEMPLATE_OP)
        {
          lexer._state = LS_TEMPLATE;
          lexer._expectedToken = TK_TEMPLATE_PREFIX;
        }
        else if (t == TK_TEMPLATE_PREFIX || t == TK_TEMPLATE_INFIX)
          braceDepths.push_back(0);
        else if (t == '{' && !braceDepths.empty())
          ++braceDepths.back();
        else if (t == '}' && !braceDepths.empty() && braceDepths.back()-- == 0)
        {
          braceDepths.pop_back();
          lexer._state = LS_TEMPLATE;
          lexer._expectedToken = TK_TEMPLATE_INFIX;
        }
      }
    }
    catch (const CompilerError &)
    {
      out.failed = true;
    }
    delete comments;
  }
  if (sqmemtrace::mem_cur_ptrs.load() != blocksBefore)
  {
    fprintf(stderr, "the lexer left %u VM blocks behind\n", sqmemtrace::mem_cur_ptrs.load() - blocksBefore);
    abort();
  }
  sq_vm_destroy_alloc_context(&alloc);
  return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const Outcome with = lex_all(data, size, true);
  const Outcome without = lex_all(data, size, false);
  if (with.tokens != without.tokens || with.failed != without.failed || with.reports != int(with.failed) ||
      without.reports != int(without.failed))
  {
    fprintf(stderr, "the comment store changed what was lexed\n");
    abort();
  }
  return 0;
}
