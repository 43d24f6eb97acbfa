// The script lexer and the declaration-string parser under libFuzzer: every input is lexed to its end or its
// first error, once with a comment store and once without (both runs must agree), and is
// given to the declaration parser and the type-name lookup. The runs share the run's one VM, and every block
// each of them takes must have gone back after it.
#include "fuzzVm.h"
#include <compilationcontext.h>
#include <lexer.h>
#include <sqmem.h>
#include <sqstring.h>
#include <sqtypeparser.h>
#include <sqvm.h>
#include <string>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

int reportCount = 0;
void count_report(SQVM *, const SQCompilerDiagnostic *) { ++reportCount; }

void parse_declaration(SQVM *vm, const uint8_t *data, size_t size)
{
  {
    const std::string text((const char *)data, size); // the parser reads up to the first zero byte
    SQFunctionType ft(vm->_sharedstate);
    SQInteger pos = 0;
    SQObjectPtr message;
    if (sq_parse_function_type_string(vm, text.c_str(), ft, pos, message))
      (void)sq_stringify_function_type(vm, ft);
    else if (pos < 1 || size_t(pos) > strlen(text.c_str()) + 1 || sq_type(message) != OT_STRING ||
             _string(message)->_len == 0)
    {
      fprintf(stderr, "bad failure report: position %lld\n", (long long)pos);
      abort();
    }
    uint32_t mask;
    const char *suggestion;
    (void)sq_type_string_to_mask(text.c_str(), mask, suggestion);
    char buf[200];
    sq_stringify_type_mask(buf, sizeof(buf), size >= 4 ? uint32_t(data[0]) | uint32_t(data[1]) << 8 |
      uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24 : 0);
  }
}

// Fills `out`, whose token list keeps its room from the run's earlier inputs.
void lex_all(SQVM *vm, const uint8_t *data, size_t size, bool keepComments, Outcome &out)
{
  out.tokens.clear();
  out.failed = false;
  SQAllocContextT *alloc = vm->_sharedstate->_alloc_ctx;
  reportCount = 0;
  {
    Comments *comments = keepComments ? new Comments(alloc) : nullptr;
    SQCompilationContext ctx(vm, nullptr, "fuzz.nut", (const char *)data, size, comments, true);
    SQLexer lexer(vm->_sharedstate, ctx, comments);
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
  out.reports = reportCount;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  SQVM *vm = fuzzvm::vm([](SQVM *v) { sq_setcompilerdiaghandler(v, &count_report); });
  static Outcome with, without;
  fuzzvm::run(vm, "the lexer", [&](SQVM *v) { lex_all(v, data, size, true, with); });
  fuzzvm::run(vm, "the lexer", [&](SQVM *v) { lex_all(v, data, size, false, without); });
  if (with.tokens != without.tokens || with.failed != without.failed || with.reports != int(with.failed) ||
      without.reports != int(without.failed))
  {
    fprintf(stderr, "the comment store changed what was lexed\n");
    abort();
  }
  fuzzvm::run(vm, "the declaration parser", [&](SQVM *v) { parse_declaration(v, data, size); });
  return 0;
}
