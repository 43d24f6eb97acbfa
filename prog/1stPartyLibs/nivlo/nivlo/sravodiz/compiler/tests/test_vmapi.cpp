// The VM's doors to the compiler, used only through sq_* calls: the shared state's switches and hooks, the
// process-wide diagnostic switches, parse-only trees, bytecode dumps and the reset of static memos.
#include "testlib/diagRecorder.h"
#include "testlib/funcStateFixture.h"
#include <nivlo/sqmemtrace.h>
#include <parseapi.h>
#include <sqclosure.h>
#include <sqdump.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>
#include <stdio.h>
#include <string>

using namespace SQCompilation;

namespace
{
std::string last_error(SQVM *v)
{
  const SQObjectPtr &e = v->_lasterror;
  return sq_type(e) == OT_STRING ? std::string(_stringval(e), size_t(_string(e)->_len)) : std::string("<none>");
}

// Fills the handle by hand. An integer carries its value in the handle and is not reference
// counted, so there is nothing to release afterwards.
tagSQObject integer_handle(SQInteger i)
{
  tagSQObject o;
  o._type = OT_INTEGER;
  o._flags = 0;
  o._unVal.nInteger = i;
  return o;
}

// The user pointer must be a std::string that lives until the dump returns; text is appended, so a
// caller that reuses the string has to clear it first.
void append_text(const char *text, SQUserPointer user) { static_cast<std::string *>(user)->append(text); }

class DiagVmApi : public VmFixture
{};

// Options are bits in one word: setting ors them in, clearing removes just the named ones, and a
// check succeeds when at least one asked bit is set. With only 4 set, asking for 6 is true.
TEST_F(DiagVmApi, CompilationOptions)
{
  EXPECT_EQ(sq_checkcompilationoption(v, 4), SQFalse);
  sq_setcompilationoption(v, 4, SQTrue);
  EXPECT_EQ(sq_checkcompilationoption(v, 4), SQTrue);
  EXPECT_EQ(sq_checkcompilationoption(v, 2), SQFalse);
  EXPECT_EQ(sq_checkcompilationoption(v, 6), SQTrue); // any of the bits
  sq_setcompilationoption(v, 2, SQTrue);
  // 4 and 2 set by separate calls add up to 6; clearing 4 then leaves 2.
  EXPECT_EQ(ss->_compilation_options, 6u);
  sq_setcompilationoption(v, 4, SQFalse);
  EXPECT_EQ(ss->_compilation_options, 2u);
  EXPECT_EQ(sq_checkcompilationoption(v, 4), SQFalse);
}

TEST_F(DiagVmApi, SharedFlags)
{
  // The switch owns the single bit 0x400: 0x14 becomes 0x414 and goes back to 0x14, with the other
  // default bits untouched.
  EXPECT_EQ(ss->_default_lang_features, 0x14u);
  sq_forbidglobalconstrewrite(v, SQTrue);
  EXPECT_EQ(ss->_default_lang_features, 0x414u);
  sq_forbidglobalconstrewrite(v, SQFalse);
  EXPECT_EQ(ss->_default_lang_features, 0x14u);

  sq_lineinfo_in_expressions(v, SQTrue);
  EXPECT_EQ(ss->_lineInfoInExpressions, 1);
  sq_lineinfo_in_expressions(v, SQFalse);
  EXPECT_EQ(ss->_lineInfoInExpressions, 0);
  // The value is normalised and not stored as given: 7 has to read back as 1.
  sq_notifyallexceptions(v, 7); // any true value
  EXPECT_EQ(ss->_notifyallexceptions, 1);
  sq_notifyallexceptions(v, SQFalse);
  EXPECT_EQ(ss->_notifyallexceptions, 0);
}

// Threads share the state, so a switch set through one is seen through every VM of the family.
TEST_F(DiagVmApi, ThreadsShareTheSwitches)
{
  SQVM *t = sq_newthread(v, 64);
  ASSERT_NE(t, nullptr);
  sq_setcompilationoption(t, 2, SQTrue);
  EXPECT_EQ(sq_checkcompilationoption(v, 2), SQTrue);
  // sq_newthread left the new thread on the stack of v; this takes it off again.
  v->Pop();
}

// Empty handlers: the next test compares their addresses and compiles nothing, so they are not
// expected to run there.
void on_error(SQVM *, tagSQMessageSeverity, const char *, const char *, SQInteger, SQInteger, const char *) {}
void on_diag(SQVM *, const SQCompilerDiagnostic *) {}

// The error handler has a getter and is read through it, while the diagnostic handler is read from
// the shared state directly. Setting null empties a slot.
TEST_F(DiagVmApi, HookSlots)
{
  EXPECT_EQ(sq_getcompilererrorhandler(v), nullptr);
  sq_setcompilererrorhandler(v, &on_error);
  EXPECT_EQ(sq_getcompilererrorhandler(v), &on_error);
  sq_setcompilerdiaghandler(v, &on_diag);
  EXPECT_EQ(ss->_compilerdiaghandler, &on_diag);
  sq_setcompilererrorhandler(v, nullptr);
  EXPECT_EQ(sq_getcompilererrorhandler(v), nullptr);
}

TEST_F(DiagVmApi, DiagnosticSwitchesByNameAndId)
{
  // The descriptor table is a process-wide global and not part of the VM, so a new VM alone would
  // not undo the flags changed here for the tests that follow.
  sqtest::DisabledFlagsGuard guard;
  // The result says whether the name was found, not the new state: switching off with SQFalse
  // still returns SQTrue.
  EXPECT_EQ(sq_setdiagnosticstatebyname("declared-never-used", SQFalse), SQTrue);
  EXPECT_TRUE(diagnosticDescriptors[DI_DECLARED_NEVER_USED].disabled);
  EXPECT_EQ(sq_setdiagnosticstatebyname("declared-never-used", SQTrue), SQTrue);
  EXPECT_FALSE(diagnosticDescriptors[DI_DECLARED_NEVER_USED].disabled);

  // A snapshot of every row, so that the failed lookups below can be shown to have changed none of
  // them, not just to have returned SQFalse.
  bool before[DI_NUM_OF_DIAGNOSTICS];
  for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; ++i)
    before[i] = diagnosticDescriptors[i].disabled;
  EXPECT_EQ(sq_setdiagnosticstatebyname("no-such-diagnostic", SQFalse), SQFalse);
  EXPECT_EQ(sq_setdiagnosticstatebyname("Declared-Never-Used", SQFalse), SQFalse); // case-sensitive
  EXPECT_EQ(sq_setdiagnosticstatebyname(nullptr, SQFalse), SQFalse);
  EXPECT_EQ(sq_setdiagnosticstatebyid(999, SQFalse), SQFalse);
  // A negative number is not folded to its positive form, though 228 itself is a known id, as the
  // end of the test shows.
  EXPECT_EQ(sq_setdiagnosticstatebyid(-228, SQFalse), SQFalse);
  for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; ++i)
    EXPECT_EQ(diagnosticDescriptors[i].disabled, before[i]) << "row " << i;

  EXPECT_EQ(sq_setdiagnosticstatebyid(313, SQFalse), SQTrue); // the hint row h313
  EXPECT_TRUE(diagnosticDescriptors[DI_MISSING_MODULE].disabled);
  // Id 228 and the name "declared-never-used" lead to the same row, the one tested by name above.
  EXPECT_EQ(sq_setdiagnosticstatebyid(228, SQFalse), SQTrue);
  EXPECT_TRUE(diagnosticDescriptors[DI_DECLARED_NEVER_USED].disabled);
}

TEST_F(DiagVmApi, SyntaxWarningsSwitchOnlyTheirRows)
{
  sqtest::DisabledFlagsGuard guard;
  // Every row is switched on first, so whatever is off after the call was switched off by it.
  for (DiagnosticDescriptor &d : diagnosticDescriptors)
    d.disabled = false;
  sq_enablesyntaxwarnings(SQFalse);
  std::vector<int> off;
  for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; ++i)
    if (diagnosticDescriptors[i].disabled)
      off.push_back(i);
  // These are positions in the table, not the printed ids, so inserting or removing a row before
  // one of them shifts the numbers.
  EXPECT_EQ(off, (std::vector<int>{0, 1, 49, 50, 53, 54, 57, 59, 86, 87, 88}));
  sq_enablesyntaxwarnings(SQTrue);
  for (const DiagnosticDescriptor &d : diagnosticDescriptors)
    EXPECT_FALSE(d.disabled) << d.textId;
}

TEST_F(DiagVmApi, WarningsListIsTheTable)
{
  // The position after writing gives the text's length, so the buffer is sized before rewinding
  // and reading all of it back. The temporary file goes away when it is closed.
  auto print = [](void (*fn)(FILE *)) {
    FILE *f = tmpfile();
    fn(f);
    std::string text(size_t(ftell(f)), '\0');
    rewind(f);
    EXPECT_EQ(fread(text.data(), 1, text.size(), f), text.size());
    fclose(f);
    return text;
  };
  const std::string api = print([](FILE *f) { sq_printwarningslist(f); });
  EXPECT_EQ(api, print([](FILE *f) { SQCompilationContext::printAllWarnings(f); }));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check: row w190 has to open the list.
  EXPECT_EQ(api.rfind("w190 (paren-is-function-call)\n'(' on a new line parsed as function call.\n\n", 0), 0u);
  EXPECT_NE(api.find("w228 (declared-never-used)\n*** '***' was declared but never used.\n\n"), std::string::npos);
}

class ParserVmApi : public VmFixture
{};

// The full life of a parsed tree: parse, inspect, dump, release.
TEST_F(ParserVmApi, KeptTreeThroughTheVm)
{
  const std::string src = "local x = 1 // note\nreturn x\n";
  SqASTData *ast = sq_parsetoast(v, src.data(), SQInteger(src.size()), "api.nut", SQTrue, SQTrue);
  ASSERT_NE(ast, nullptr);
  ASSERT_NE(ast->root, nullptr);
  EXPECT_STREQ(ast->sourceName, "api.nut");
  // Lines are counted from one here: the note stands on the first line of the source.
  EXPECT_EQ(ast->comments->lineComment(1).size(), 1u);
  std::string dump;
  sq_dumpast(v, ast, false, [](const char *t, void *u) { static_cast<std::string *>(u)->append(t); }, &dump);
  // The whole layout of the dump is compared, down to indentation and branch marks, so a change in
  // the dump's format has to be followed here.
  EXPECT_EQ(dump, "Block isRoot = 1, isBody = 0\n|-VarDecl 'local', name = 'x', type = 'any'\n|   Initializer\n"
                  "|     LiteralExpr LK_INT 1\n`-ReturnStatement\n    Id 'x'\n");
  sq_releaseASTData(v, ast);
  // A null tree has to be accepted, so callers may release the result of a failed parse without a
  // check.
  sq_releaseASTData(v, nullptr);
  EXPECT_EQ(liveBlocks(), 0);
}

// With raiseerror one failure arrives in three places: the diagnostic handler, the error handler
// and the VM's last error. The parse itself returns null, so there is no tree to release.
TEST_F(ParserVmApi, SyntaxErrorReachesTheHooksAndTheLastError)
{
  sqtest::DiagnosticsRecorder recorder(v);
  const std::string src = "local x = \n";
  EXPECT_EQ(sq_parsetoast(v, src.data(), SQInteger(src.size()), "bad.nut", SQFalse, SQTrue), nullptr);
  EXPECT_EQ(last_error(v), "ERROR: expected 'expression'");
  // Stops the test when nothing was recorded, as the next lines index the first entry.
  ASSERT_EQ(recorder.diags.size(), 1u);
  EXPECT_TRUE(recorder.diags[0].isError);
  EXPECT_EQ(recorder.diags[0].fileName, "bad.nut");
  ASSERT_EQ(recorder.errors.size(), 1u);
  EXPECT_EQ(recorder.errors[0].severity, SEV_ERROR);
  EXPECT_EQ(recorder.errors[0].message, "ERROR: expected 'expression'");

  // Without raiseerror only the diagnostic handler hears it; the last error is replaced.
  const std::string src2 = "local 5";
  EXPECT_EQ(sq_parsetoast(v, src2.data(), SQInteger(src2.size()), "bad2.nut", SQFalse, SQFalse), nullptr);
  // The recorder is not cleared between the parses, so the second failure raises the diagnostics
  // to two while the errors stay at one.
  EXPECT_EQ(recorder.diags.size(), 2u);
  EXPECT_EQ(recorder.errors.size(), 1u);
  EXPECT_EQ(last_error(v), recorder.diags[1].message);
  EXPECT_NE(last_error(v), "ERROR: expected 'expression'");
  // The last error holds a reference to its text, so it is dropped before the remaining blocks are
  // counted.
  v->_lasterror.Null();
  EXPECT_EQ(liveBlocks(), 0) << "a failed parse left blocks behind";
}

// A record that no parse has filled is still usable: no root, an empty source name, a comment
// store without lines, and an arena already in place.
TEST_F(ParserVmApi, EmptyRecord)
{
  SqASTData *ast = sq_allocateASTData(v);
  ASSERT_NE(ast, nullptr);
  EXPECT_EQ(ast->root, nullptr);
  EXPECT_STREQ(ast->sourceName, "");
  ASSERT_NE(ast->comments, nullptr);
  EXPECT_EQ(ast->comments->lineCount(), 0u);
  ASSERT_NE(ast->astArena, nullptr);
  sq_releaseASTData(v, ast);
  EXPECT_EQ(liveBlocks(), 0);
}

// The parser over a VM starts from the VM's default word.
TEST_F(ParserVmApi, ParserTakesTheVmDefaults)
{
  const std::string src = "switch (1) { default: break }";
  // The same source is parsed twice and only this word differs: with 0 the parse succeeds, with
  // 0x14 it fails. That shows the parser reads the word from the shared state at each call.
  ss->_default_lang_features = 0;
  SqASTData *ast = sq_parsetoast(v, src.data(), SQInteger(src.size()), "s.nut", SQFalse, SQFalse);
  EXPECT_NE(ast, nullptr);
  sq_releaseASTData(v, ast);
  ss->_default_lang_features = 0x14;
  EXPECT_EQ(sq_parsetoast(v, src.data(), SQInteger(src.size()), "s.nut", SQFalse, SQFalse), nullptr);
  v->_lasterror.Null();
}

TEST_F(ParserVmApi, ImportsThroughTheVm)
{
  const std::string src = "import \"a\"\nfrom \"b\" import x\nlocal y = 1\n";
  SqASTData *ast = sq_parsetoast(v, src.data(), SQInteger(src.size()), "i.nut", SQFalse, SQTrue);
  ASSERT_NE(ast, nullptr);
  // Minus one is no possible count, so the check for 2 cannot pass on a value the call did not
  // write.
  SQInteger num = -1;
  tagSQModuleImport *imports = nullptr;
  ASSERT_EQ(sq_getimports(v, ast, &num, &imports), SQ_OK);
  ASSERT_EQ(num, 2);
  EXPECT_STREQ(imports[0].name, "a");
  EXPECT_STREQ(imports[1].name, "b");
  // The array belongs to the caller once the call succeeds and goes back together with its count,
  // separately from the tree.
  sq_freeimports(v, num, imports);

  // A copy of the last error taken before the three bad calls; only its type is compared
  // afterwards.
  const SQObjectPtr before = v->_lasterror;
  EXPECT_EQ(sq_getimports(v, nullptr, &num, &imports), SQ_ERROR);
  EXPECT_EQ(sq_getimports(v, ast, nullptr, &imports), SQ_ERROR);
  EXPECT_EQ(sq_getimports(v, ast, &num, nullptr), SQ_ERROR);
  EXPECT_TRUE(sq_type(v->_lasterror) == sq_type(before)); // no error text
  // With a null array the count must not be used: 3 here must not lead to reading three entries.
  sq_freeimports(v, 3, nullptr);
  sq_freeimports(v, 0, nullptr);
  sq_releaseASTData(v, ast);

  const std::string none = "local z = 2\n";
  ast = sq_parsetoast(v, none.data(), SQInteger(none.size()), "n.nut", SQFalse, SQTrue);
  ASSERT_NE(ast, nullptr);
  // Having no imports is a success and not an error: the count is zero and the array null, so
  // nothing has to be freed.
  ASSERT_EQ(sq_getimports(v, ast, &num, &imports), SQ_OK);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(imports, nullptr);
  sq_releaseASTData(v, ast);
  EXPECT_EQ(liveBlocks(), 0);
}

class BytecodeDumpApi : public FuncStateTest
{};

TEST_F(BytecodeDumpApi, DumpThroughTheVm)
{
  std::string out;
  const tagSQObject five = integer_handle(5);
  // An object that is no function yields a message through the same callback instead of a failure.
  sq_dumpbytecode(v, five, &append_text, &out, -1);
  EXPECT_EQ(out, "Object is not a FunctionProto");

  fs->AddInstruction(_OP_RETURN, SQ_NO_TARGET, 0);
  SQFunctionProto *p = fs->BuildProto();
  // Takes a counted reference, so the prototype stays alive for both dumps and for the closure
  // made from it below.
  SQObjectPtr proto(p);
  std::string direct;
  DumpValue(&append_text, &direct, proto, 0);
  // The callback appends, so without clearing the text of the earlier dump would stand in front
  // and the comparison would fail.
  out.clear();
  sq_dumpbytecode(v, proto, &append_text, &out, 0);
  EXPECT_EQ(out, direct);
  EXPECT_NE(out.find("_OP_RETURN"), std::string::npos);
  SQObjectPtr closure(SQClosure::Create(ss, p));
  out.clear();
  // A closure is dumped as the prototype behind it, so the text must equal the direct dump
  // exactly.
  sq_dumpbytecode(v, closure, &append_text, &out, 0);
  EXPECT_EQ(out, direct);
}

TEST_F(BytecodeDumpApi, ResetStaticMemosThroughTheVm)
{
  // Set before BuildProto, so that the prototype gets the one memo slot which is filled by hand
  // below.
  fs->_nstaticmemos = 1;
  // With the optimizer off the instructions stay as they were added, so index 0 below is still the
  // memo load.
  fs->_compileFlags |= CF_DISABLE_OPTIMIZER;
  fs->AddInstruction(_OP_LOAD_STATIC_MEMO, 1, 0, 0, 1);
  fs->AddInstruction(_OP_SAVE_STATIC_MEMO, 1, 0, 0, 1);
  fs->AddInstruction(_OP_RETURN, 1, 1);
  SQFunctionProto *p = fs->BuildProto();
  SQObjectPtr keep(p);
  SQObjectPtr closure(SQClosure::Create(ss, p));
  // The test's own reference keeps the table alive after the reset, so its count can still be
  // read.
  SQObjectPtr memo(SQTable::Create(ss, 0));
  p->_staticmemos[0] = memo;
  // The memo now has two holders besides the test, the slot and the reference table. The reset has
  // to let go of both, hence the expected drop by 2.
  ss->_refs_table.AddRef(memo);
  const SQUnsignedInteger before = _table(memo)->_uiRef;
  sq_reset_static_memos(v, closure);
  // The load is overwritten in place with a no-op, so the instructions after it keep their
  // positions.
  EXPECT_EQ(p->_instructions[0].op, _OP_DATA_NOP);
  EXPECT_EQ(sq_type(p->_staticmemos[0]), OT_NULL);
  EXPECT_EQ(_table(memo)->_uiRef, before - 2);
  const tagSQObject five = integer_handle(5);
  sq_reset_static_memos(v, five); // ignored
}
} // namespace
