// The code generator's test fixture: sources compiled on a fresh VM with the compile errors recorded, their
// instruction lines, and sources run through sq_compile and the VM.
#pragma once
#include "funcStateHarness.h"
#include "../../../tests/testlib/vm_fixture.h"
#include <codegen.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqcompile.h>
#include <sqstring.h>
#include <sqtable.h>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace sqtest
{
struct CompileError
{
  std::string message;
  SQInteger line = -1, column = -1;
};
inline CompileError *g_error = nullptr;
// The warnings of the compilations of the running test: "text-id@line".
inline std::vector<std::string> *g_warnings = nullptr;

inline void record_error(SQVM *, tagSQMessageSeverity severity, const char *message, const char *, SQInteger line,
  SQInteger column, const char *)
{
  if (g_error && severity == SEV_ERROR)
  {
    g_error->message = strncmp(message, "ERROR: ", 7) == 0 ? message + 7 : message;
    g_error->line = line;
    g_error->column = column;
  }
}

inline void record_diag(SQVM *, const SQCompilerDiagnostic *d)
{
  if (g_warnings && !d->isError)
    g_warnings->push_back(std::string(d->textId) + "@" + std::to_string(d->line));
}

class CodegenTest : public VmFixture
{
protected:
  void SetUp() override
  {
    VmFixture::SetUp();
    ss->_compilererrorhandler = &record_error;
    ss->_compilerdiaghandler = &record_diag;
    g_error = &error;
    g_warnings = &warnings;
  }
  void TearDown() override
  {
    g_error = nullptr;
    g_warnings = nullptr;
    protos.clear();
    VmFixture::TearDown();
  }
  // The main prototype of src, or null with `error` filled.
  SQFunctionProto *compile(const std::string &src, const HSQOBJECT *bindings = nullptr)
  {
    error = CompileError();
    SQObjectPtr out;
    if (!SQCompilation::Compile(v, src.c_str(), SQInteger(src.size()), bindings, "test.nut", out, true))
      return nullptr;
    protos.push_back(out);
    return _funcproto(out);
  }
  std::string lastError() const
  {
    return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : std::string();
  }
  // The instruction lines of the main function, or of its nested function `nested` (0-based).
  std::vector<std::string> code(const std::string &src, int nested = -1, const HSQOBJECT *bindings = nullptr)
  {
    SQFunctionProto *p = compile(src, bindings);
    if (!p)
      return {"compile error: " + error.message};
    if (nested >= 0)
      p = _funcproto(p->_functions[nested]);
    return sqtest::code_lines(p);
  }
  // Compiles src and pushes its closure: one-shot through sq_compile, or split (parse to a kept tree with
  // comments, its imports listed and freed, translated, analysed, released). False, nothing pushed, on an error.
  bool pushCompiled(const std::string &src, bool split, const char *name = "run.nut")
  {
    const SQInteger size = SQInteger(src.size());
    if (!split)
      return sq_compile(v, src.c_str(), size, name, 1, nullptr) == SQ_OK;
    SQCompilation::SqASTData *ast = sq_parsetoast(v, src.c_str(), size, name, SQTrue, SQTrue);
    if (!ast)
      return false;
    SQInteger count = 0;
    tagSQModuleImport *imports = nullptr;
    if (sq_getimports(v, ast, &count, &imports) == SQ_OK)
      sq_freeimports(v, count, imports);
    SQObjectPtr proto;
    const bool ok = SQCompilation::TranslateASTToBytecode(v, ast, nullptr, src.c_str(), size, proto, true);
    if (ok)
      SQCompilation::AnalyzeCode(v, ast, nullptr, src.c_str(), size);
    sq_releaseASTData(v, ast);
    if (ok)
      v->Push(SQObjectPtr(SQClosure::Create(ss, _funcproto(proto))));
    return ok;
  }
  // Calls the closure on top of the stack (popped) with a null "this": the result printed, or "error: ...".
  std::string callTop()
  {
    SQObjectPtr fn = v->GetUp(-1);
    v->Pop();
    const SQInteger top = v->_top;
    v->PushNull();
    SQObjectPtr res;
    const bool ok = v->Call(fn, 1, v->_top - 1, res, false);
    v->Pop(v->_top - top);
    if (!ok)
      return "error: " + lastError();
    return describe(res);
  }
  // Runs src on the VM: the result printed, "error: <last error>" or "compile error: <last error>".
  std::string run(const std::string &src, bool split = false)
  {
    if (!pushCompiled(src, split))
      return "compile error: " + lastError();
    return callTop();
  }
  // A compilation's global constants stay in the VM; the same source compiled again starts without them.
  void forgetGlobalConstants() { ss->_consts = SQObjectPtr(SQTable::Create(ss, 0)); }
  static std::string describe(const SQObjectPtr &o)
  {
    switch (sq_type(o))
    {
      case OT_NULL: return "null";
      case OT_INTEGER: return std::to_string(_integer(o));
      case OT_FLOAT:
      {
        std::ostringstream s;
        s << _float(o);
        return s.str();
      }
      case OT_BOOL: return _integer(o) ? "true" : "false";
      case OT_STRING: return "\"" + std::string(_stringval(o)) + "\"";
      default: return "<other>";
    }
  }

  // Gives the table type a built-in method `name`, as the base library does.
  void withTableTypeMethod(const char *name)
  {
    SQObjectPtr err;
    SQObjectPtr cls(SQClass::Create(v, ss, nullptr, err));
    ASSERT_EQ(sq_type(cls), OT_CLASS);
    _class(cls)->NewSlot(ss, str(name), SQObjectPtr(SQInteger(0)), false);
    ss->_table_default_type_methods = cls;
  }

  CompileError error;
  std::vector<std::string> warnings;
  std::vector<SQObjectPtr> protos;
};

inline bool has_line(const std::vector<std::string> &lines, const std::string &prefix)
{
  for (const std::string &l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0)
      return true;
  return false;
}

inline std::string joined(const std::vector<std::string> &lines)
{
  std::string out;
  for (const std::string &l : lines)
    out += l + "\n";
  return out;
}
} // namespace sqtest
