// The whole compiler under libFuzzer. Each input is a flag byte and a source text: bit 0 of the flag byte turns
// closure hoisting on. The source is compiled one-shot (sq_compile) in a fresh VM and split (parse to a kept
// tree, list and free its imports, translate, analyse, release) in another. Nothing compiled is run. Both
// forms must agree: success in both, or the same error text. After each sq_close every VM block, the
// compiler's arena chunks among them, must have gone back.
#include <nivlo/sqmemtrace.h>
#include <optimizations/closureHoisting.h>
#include <sqcompile.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqvm.h>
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

constexpr uint8_t FLAG_HOISTING = 1;

SQVM *open_vm(uint8_t flags)
{
  SQVM *v = sq_open(1024);
  sq_setcompilationoption(v, SQCompilation::CO_CLOSURE_HOISTING, (flags & FLAG_HOISTING) ? SQTrue : SQFalse);
  return v;
}

Outcome compile_one_shot(const std::string &source, uint8_t flags)
{
  SQVM *v = open_vm(flags);
  Outcome o;
  o.ok = SQ_SUCCEEDED(sq_compile(v, source.data(), SQInteger(source.size()), "fuzz.nut", SQFalse, nullptr));
  if (!o.ok)
    o.error = last_error(v);
  sq_close(v);
  return o;
}

Outcome compile_split(const std::string &source, uint8_t flags)
{
  SQVM *v = open_vm(flags);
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
  sq_close(v);
  return o;
}

void check_no_blocks_left(uint32_t before, const char *form)
{
  const uint32_t now = sqmemtrace::mem_cur_ptrs.load();
  if (now != before)
  {
    fprintf(stderr, "the %s compile left %d VM blocks behind\n", form, int(now - before));
    abort();
  }
}
} // namespace

// Compile errors are reported through the VM's last error only; nothing is printed per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  const uint8_t flags = data[0];
  const std::string source(reinterpret_cast<const char *>(data + 1), size - 1);
  const uint32_t before = sqmemtrace::mem_cur_ptrs.load();
  const Outcome oneShot = compile_one_shot(source, flags);
  check_no_blocks_left(before, "one-shot");
  const Outcome split = compile_split(source, flags);
  check_no_blocks_left(before, "split");
  if (oneShot.ok != split.ok || oneShot.error != split.error)
  {
    fprintf(stderr, "the two forms disagree:\none-shot: %s %s\nsplit: %s %s\n", oneShot.ok ? "ok" : "failed",
      oneShot.error.c_str(), split.ok ? "ok" : "failed", split.error.c_str());
    abort();
  }
  return 0;
}
