// The whole compiler under libFuzzer. Each input is a flag byte and a source text: bit 0 of the flag byte turns
// closure hoisting on. The source is compiled one-shot (sq_compile) and split (parse to a kept tree, list and
// free its imports, translate, analyse, release), both in the run's one VM. Nothing compiled is run. Both
// forms must agree: success in both, or the same error text (object addresses aside: a message may show a value
// as "(array : 0x0x...)", and each form makes its own). After each form every VM block it took, the
// compiler's arena chunks among them, must have gone back.
#include "fuzzVm.h"
#include <optimizations/closureHoisting.h>
#include <sqcompile.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqvm.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace
{
using namespace SQCompilation;

struct Outcome
{
  bool ok = false;
  std::string error;
};

std::string last_error(SQVM *v)
{
  return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : std::string();
}

// The text with the digits of every hexadecimal number after "0x" taken out, so two messages naming objects of the same kind
// at different addresses compare equal.
std::string without_addresses(const std::string &text)
{
  std::string out;
  for (size_t i = 0; i < text.size();)
  {
    if (text.compare(i, 2, "0x") == 0)
    {
      out += "0x";
      i += 2;
      // The VM writes an object as "0x%p", so its digits follow a second "0x".
      while (i < text.size() && (isxdigit(static_cast<unsigned char>(text[i])) || text[i] == 'x'))
        i++;
      continue;
    }
    out += text[i++];
  }
  return out;
}

constexpr uint8_t FLAG_HOISTING = 1;

void set_options(SQVM *v, uint8_t flags)
{
  sq_setcompilationoption(v, SQCompilation::CO_CLOSURE_HOISTING, (flags & FLAG_HOISTING) ? SQTrue : SQFalse);
}

Outcome compile_one_shot(SQVM *v, const std::string &source, uint8_t flags)
{
  set_options(v, flags);
  Outcome o;
  o.ok = SQ_SUCCEEDED(sq_compile(v, source.data(), SQInteger(source.size()), "fuzz.nut", SQFalse, nullptr));
  if (!o.ok)
    o.error = last_error(v);
  return o;
}

Outcome compile_split(SQVM *v, const std::string &source, uint8_t flags)
{
  set_options(v, flags);
  Outcome o;
  const SQInteger size = SQInteger(source.size());
  SqASTData *ast = sq_parsetoast(v, source.data(), size, "fuzz.nut", SQTrue, SQFalse);
  if (ast)
  {
    SQInteger count = 0;
    tagSQModuleImport *imports = nullptr;
    if (SQ_FAILED(sq_getimports(v, ast, &count, &imports)))
      abort();
    sq_freeimports(v, count, imports);
    SQObjectPtr proto;
    o.ok = TranslateASTToBytecode(v, ast, nullptr, source.data(), size, proto, false);
    if (o.ok)
      AnalyzeCode(v, ast, nullptr, source.data(), size);
    sq_releaseASTData(v, ast);
  }
  if (!o.ok)
    o.error = last_error(v);
  return o;
}
} // namespace

// Compile errors are reported through the VM's last error only; nothing is printed per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  const uint8_t flags = data[0];
  const std::string source(reinterpret_cast<const char *>(data + 1), size - 1);
  SQVM *vm = fuzzvm::vm();
  Outcome oneShot, split;
  fuzzvm::run(vm, "the one-shot compile", [&](SQVM *v) { oneShot = compile_one_shot(v, source, flags); });
  fuzzvm::run(vm, "the split compile", [&](SQVM *v) { split = compile_split(v, source, flags); });
  if (oneShot.ok != split.ok ||
      (oneShot.error != split.error && without_addresses(oneShot.error) != without_addresses(split.error)))
  {
    fprintf(stderr, "the two forms disagree:\none-shot: %s %s\nsplit: %s %s\n", oneShot.ok ? "ok" : "failed",
      oneShot.error.c_str(), split.ok ? "ok" : "failed", split.error.c_str());
    abort();
  }
  return 0;
}
