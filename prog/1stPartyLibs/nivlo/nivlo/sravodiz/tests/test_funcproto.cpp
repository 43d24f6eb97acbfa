// Function prototypes: the one-block layout and its exact size, the initial contents, what a prototype
// keeps alive, the line lookups on both line-table forms and the local-variable lookup.
#include "testlib/vm_fixture.h"
#include <nivlo/sqmemtrace.h>
#include <sqfuncproto.h>
#include <sqtable.h>
#include <cstring>
#include <vector>

namespace
{
// One row of a source-line table: from instruction op up to the start of the next row the code
// belongs to line, and step is a bit kept beside it. Rows are given in table order, and their line
// numbers may go down as well as up.
struct Entry
{
  SQInt32 op;
  int line;
  bool step;
};

// A line table in a buffer of its own, written as the compiler writes it.
struct LineTable
{
  std::vector<uint64_t> storage;
  SQInteger count;

  LineTable(const std::vector<Entry> &entries, bool compressed) : count(SQInteger(entries.size()))
  {
    // Words of 8 bytes keep the header aligned. Dividing by 8 can drop a remainder, so one word is
    // added; it also leaves the vector non-empty for a table without entries, where header() must
    // still point at real storage.
    storage.resize(SQLineInfosHeader::blockSize(count, compressed) / 8 + 1);
    int base = 0x7FFFFFFF;
    for (const Entry &e : entries)
      base = std::min(base, e.line);
    // The top bit tells the two forms apart and the lower 31 bits are the base line. setEntry gets
    // neither as an argument, so the header word has to be complete before the first entry is
    // written.
    header()->_header = (compressed ? 0x80000000u : 0u) | SQUnsignedInteger32(base);
    for (SQInteger i = 0; i < count; i++)
      header()->setEntry(i, entries[i].op, entries[i].line, entries[i].step);
  }
  SQLineInfosHeader *header() { return reinterpret_cast<SQLineInfosHeader *>(storage.data()); }
};

// Sizes for one prototype, filled by position in braces, in the order Create takes them. {3, 2, 1,
// 1, 1, 3, true, 2, 1, 1} means 3 instructions, 2 literals, one each of parameters, functions and
// outer values, 3 compressed line entries, 2 locals, one default and one memo. Swapped numbers
// still compile, so keep the order.
struct Counts
{
  SQInteger ninstr, nlit, nparam, nfunc, nouter, nline;
  bool compressed;
  SQInteger nlocal, ndefault, nmemo;
};

SQFunctionProto *create(SQSharedState *ss, const Counts &c)
{
  return SQFunctionProto::Create(ss, 0x14, c.ninstr, c.nlit, c.nparam, c.nfunc, c.nouter, c.nline, c.compressed,
    c.nlocal, c.ndefault, c.nmemo);
}

// The VM side GetLocal needs: a value stack and a push.
struct StackStub
{
  std::vector<SQObjectPtr> _stack;
  std::vector<SQObjectPtr> pushed;
  void Push(const SQObjectPtr &o) { pushed.push_back(o); }
};
} // namespace

class VmFuncProto : public VmFixture
{};

TEST_F(VmFuncProto, BlockSizeIsExactAndFreedWithIt)
{
  static_assert(sizeof(SQOuterVar) == 40 && sizeof(SQLocalVarInfo) == 32, "record sizes");
  const size_t fixed = (sizeof(SQFunctionProto) + 7) & ~size_t(7);
  struct Case
  {
    Counts c;
    // In the third case: 3 instructions of 8 bytes, five 16-byte objects (2 literals, a parameter,
    // a function, a memo), one outer value, the line table, two locals, then 4 bytes for the
    // default parameter and 4 for the parameter's type mask. The line table works out as a 4-byte
    // header and 2 bytes per compressed entry, 10 in all, padded to 16; wide entries take 8 each,
    // so 28 becomes 32.
    size_t arrays; // bytes after the fixed part
  } cases[] = {
    {{0, 0, 0, 0, 0, 0, true, 0, 0, 0}, 8},
    {{1, 0, 0, 0, 0, 1, true, 0, 0, 0}, 8 + 8},
    {{3, 2, 1, 1, 1, 3, true, 2, 1, 1}, 24 + 5 * 16 + 40 + 16 + 64 + 4 + 4},
    {{3, 2, 1, 1, 1, 3, false, 2, 1, 1}, 24 + 5 * 16 + 40 + 32 + 64 + 4 + 4},
    {{300, 0, 3, 0, 0, 4, false, 0, 2, 0}, 2400 + 48 + 40 + 8 + 12},
    {{2, 1, 0, 0, 0, 2, true, 0, 0, 0}, 16 + 16 + 8},
  };
  for (const Case &k : cases)
  {
    EXPECT_EQ(SQFunctionProto::AllocSize(k.c.ninstr, k.c.nlit, k.c.nparam, k.c.nfunc, k.c.nouter, k.c.nline,
                k.c.compressed, k.c.nlocal, k.c.ndefault, k.c.nmemo),
      fixed + k.arrays);
    // Both counters are read before each create, so only the difference counts and what the
    // fixture already holds does not matter. The fifth case adds 2508 bytes to the fixed part,
    // which the allocator books as 2512.
    const uint32_t bytes = sqmemtrace::mem_used.load();
    const int64_t blocks = liveBlocks();
    SQObjectPtr f(create(ss, k.c));
    EXPECT_EQ(liveBlocks(), blocks + 1) << "one block per prototype";
    // The allocator counts sizes rounded up to 8.
    EXPECT_EQ(sqmemtrace::mem_used.load() - bytes, (fixed + k.arrays + 7) & ~size_t(7));
    EXPECT_EQ(_funcproto(f)->AllocSize(), fixed + k.arrays);
    f.Null();
    EXPECT_EQ(sqmemtrace::mem_used.load(), bytes);
    EXPECT_EQ(liveBlocks(), blocks);
  }
}

TEST_F(VmFuncProto, CreateInitialisesTheArrays)
{
  SQObjectPtr fo(create(ss, {4, 2, 2, 1, 2, 1, true, 2, 1, 1}));
  SQFunctionProto *f = _funcproto(fo);
  EXPECT_EQ(f->GetType(), OT_FUNCPROTO);
  EXPECT_EQ(f->lang_features, 0x14u);
  EXPECT_EQ(f->_result_type_mask, -1);
  EXPECT_EQ(f->_hoisted + f->_bgenerator + f->_purefunction + f->_nodiscard + f->_async, 0);
  EXPECT_EQ(f->_stacksize, 0);
  EXPECT_EQ(f->_varparams, 0);
  EXPECT_EQ(f->_ninstructions, 4);
  EXPECT_EQ(f->_nliterals, 2);
  EXPECT_EQ(f->_nparameters, 2);
  EXPECT_EQ(f->_nfunctions, 1);
  EXPECT_EQ(f->_noutervalues, 2);
  EXPECT_EQ(f->_nlineinfos, 1);
  EXPECT_TRUE(f->_lineinfos->isCompressed());
  EXPECT_EQ(f->_nlocalvarinfos, 2);
  EXPECT_EQ(f->_ndefaultparams, 1);
  EXPECT_EQ(f->_nstaticmemos, 1);
  // The arrays follow each other in the block in this order.
  const char *base = reinterpret_cast<const char *>(f);
  EXPECT_EQ(reinterpret_cast<const char *>(f->_instructions), base + ((sizeof(SQFunctionProto) + 7) & ~size_t(7)));
  EXPECT_EQ(reinterpret_cast<const char *>(f->_literals), reinterpret_cast<const char *>(f->_instructions + 4));
  EXPECT_EQ(f->_parameters, f->_literals + 2);
  EXPECT_EQ(f->_functions, f->_parameters + 2);
  EXPECT_EQ(f->_staticmemos, f->_functions + 1);
  EXPECT_EQ(reinterpret_cast<const char *>(f->_outervalues), reinterpret_cast<const char *>(f->_staticmemos + 1));
  EXPECT_EQ(reinterpret_cast<const char *>(f->_lineinfos), reinterpret_cast<const char *>(f->_outervalues + 2));
  EXPECT_EQ(reinterpret_cast<const char *>(f->_localvarinfos), reinterpret_cast<const char *>(f->_lineinfos) + 8);
  EXPECT_EQ(reinterpret_cast<const char *>(f->_defaultparams), reinterpret_cast<const char *>(f->_localvarinfos + 2));
  EXPECT_EQ(f->_param_type_masks, f->_defaultparams + 1);
  for (SQObjectPtr *p = f->_literals; p != f->_staticmemos + 1; p++)
    EXPECT_TRUE(sq_isnull(*p));
  for (int i = 0; i < 2; i++)
  {
    EXPECT_EQ(f->_outervalues[i]._flags, 1);
    EXPECT_TRUE(sq_isnull(f->_outervalues[i]._name) && sq_isnull(f->_outervalues[i]._src));
    const SQLocalVarInfo &lv = f->_localvarinfos[i];
    EXPECT_TRUE(sq_isnull(lv._name));
    EXPECT_EQ(lv._start_op + lv._end_op + lv._pos, 0u);
    EXPECT_EQ(lv._flags, 1);
  }
}

TEST_F(VmFuncProto, ReleaseDropsEveryReference)
{
  SQObjectPtr s = str("held");
  SQObjectPtr fo(create(ss, {1, 1, 1, 1, 1, 1, true, 1, 0, 1}));
  SQFunctionProto *f = _funcproto(fo);
  f->_sourcename = s;
  f->_name = s;
  f->_literals[0] = s;
  f->_parameters[0] = s;
  f->_staticmemos[0] = s;
  f->_outervalues[0]._name = s;
  f->_outervalues[0]._src = s;
  f->_localvarinfos[0]._name = s;
  f->_functions[0] = SQObjectPtr(create(ss, {1, 0, 0, 0, 0, 1, true, 0, 0, 0}));
  // The variable s itself plus eight slots: source name, name, literal, parameter, memo, the outer
  // value's name and source, and the local's name. A new object field in the prototype belongs in
  // this list, or a missed release goes unseen.
  EXPECT_EQ(_string(s)->_uiRef, 9u);
  fo.Null();
  EXPECT_EQ(_string(s)->_uiRef, 1u);
  EXPECT_EQ(liveBlocks(), 1) << "only the string remains";
}

// Finalize empties literals and memos while the prototype itself stays alive through fo. The
// integer literal is nulled like the strings, and the parameter name is left in place.
TEST_F(VmFuncProto, FinalizeNullsLiteralsAndMemos)
{
  SQObjectPtr fo(create(ss, {1, 2, 1, 0, 0, 1, true, 0, 0, 1}));
  SQFunctionProto *f = _funcproto(fo);
  f->_literals[0] = str("a");
  f->_literals[1] = SQInteger(5);
  f->_staticmemos[0] = str("b");
  f->_parameters[0] = str("p");
  f->Finalize();
  EXPECT_TRUE(sq_isnull(f->_literals[0]) && sq_isnull(f->_literals[1]) && sq_isnull(f->_staticmemos[0]));
  EXPECT_TRUE(sq_isstring(f->_parameters[0]));
}

TEST_F(VmFuncProto, MarkTakesLiteralsAndNestedFunctions)
{
  SQObjectPtr fo(create(ss, {1, 1, 0, 1, 0, 1, true, 0, 0, 1}));
  SQFunctionProto *f = _funcproto(fo);
  SQObjectPtr lit(SQTable::Create(ss, 0));
  SQObjectPtr nested(create(ss, {1, 0, 0, 0, 0, 1, true, 0, 0, 0}));
  SQObjectPtr memo(SQTable::Create(ss, 0));
  f->_literals[0] = lit;
  f->_functions[0] = nested;
  f->_staticmemos[0] = memo;
  SQCollectable *chain = nullptr;
  f->Mark(&chain);
  EXPECT_TRUE(f->IsMarked());
  EXPECT_TRUE(_table(lit)->IsMarked());
  EXPECT_TRUE(_funcproto(nested)->IsMarked());
  EXPECT_FALSE(_table(memo)->IsMarked()) << "memos are marked by the closures";
  // Back into the shared chain as the collector leaves them.
  for (SQCollectable *c : {static_cast<SQCollectable *>(f), static_cast<SQCollectable *>(_table(lit)),
         static_cast<SQCollectable *>(_funcproto(nested))})
  {
    // Mark moved the prototype, its literal and its nested function onto a list whose head is a
    // local variable, so nothing may stay linked to it once the test ends. Each object is
    // unlinked, unmarked and put on the shared chain before its owner lets go of it; an empty list
    // afterwards shows that nothing else was moved.
    SQCollectable::RemoveFromChain(&chain, c);
    c->UnMark();
    SQCollectable::AddToChain(&ss->_gc_chain, c);
  }
  EXPECT_EQ(chain, nullptr);
}

TEST_F(VmFuncProto, LineTablesOfBothForms)
{
  const std::vector<Entry> entries = {{0, 10, true}, {3, 12, false}, {7, 11, true}, {9, 40, true}};
  struct Case
  {
    SQInteger op;
    int line;
    bool step;
  } cases[] = {{0, 10, true}, {2, 10, true}, {3, 12, false}, {6, 12, false}, {7, 11, true}, {8, 11, true},
    {9, 40, true}, {200, 40, true}, {100000, 40, true}};
  for (bool compressed : {true, false})
  {
    LineTable t(entries, compressed);
    EXPECT_EQ(t.header()->baseLine(), 10);
    for (const Case &c : cases)
    {
      // Starting from the opposite value shows that the lookup really writes the step bit. The
      // hint starts at -1, which names no entry, and comes back as the index of the entry that
      // answered.
      bool step = !c.step;
      int hint = -1;
      EXPECT_EQ(SQFunctionProto::GetLine(t.header(), t.count, c.op, &hint, &step), c.line) << c.op;
      EXPECT_EQ(step, c.step) << c.op;
      EXPECT_EQ(t.header()->entryLine(hint), c.line) << "the hint names the answer";
      EXPECT_EQ(SQFunctionProto::GetLine(t.header(), t.count, c.op, nullptr, nullptr), c.line);
    }
  }
  // Wide entries carry what compressed ones cannot.
  LineTable wide({{0, 5, false}, {300, 100000, true}, {70000, 6, false}}, false);
  EXPECT_EQ(SQFunctionProto::GetLine(wide.header(), wide.count, 299, nullptr, nullptr), 5);
  EXPECT_EQ(SQFunctionProto::GetLine(wide.header(), wide.count, 300, nullptr, nullptr), 100000);
  EXPECT_EQ(SQFunctionProto::GetLine(wide.header(), wide.count, 80000, nullptr, nullptr), 6);
}

TEST_F(VmFuncProto, LineLookupPaths)
{
  for (bool compressed : {true, false})
  {
    LineTable t({{0, 1, false}, {0, 2, true}, {4, 3, false}, {8, 4, false}, {12, 5, false}, {16, 6, false}}, compressed);
    struct Case
    {
      // Hints are entry indexes, not lines; in this table entry i has line i + 1, so each row's
      // line and hintOut agree. Entry 2 starts at 4 and the next at 8, so it answers for
      // instructions 4 to 7. Entry 0 covers nothing, as entry 1 starts at 0 as well.
      int hintIn;
      SQInteger op;
      int line;
      int hintOut;
    } cases[] = {
      {2, 5, 3, 2},   // the hint's entry
      {2, 9, 4, 3},   // the next one: the hint advances
      {3, 4, 3, 2},   // not matching: binary search sets it
      {1, 14, 5, 4},  // two past the hint: binary search
      {3, 0, 2, 1},   // function start: the entry at 0 whose successor is not at 0
      {5, 0, 2, 1},   // hint on the last entry is outside the fast path
      {-1, 17, 6, 5}, // negative hint
      {100, 6, 3, 2}, // hint past the table
      {0, 0, 2, 1},   // the hint's successor covers it
    };
    for (const Case &c : cases)
    {
      int hint = c.hintIn;
      EXPECT_EQ(SQFunctionProto::GetLine(t.header(), t.count, c.op, &hint, nullptr), c.line) << c.hintIn << " " << c.op;
      EXPECT_EQ(hint, c.hintOut) << c.hintIn << " " << c.op;
    }
  }
  // Before the first entry's start the last entry answers.
  LineTable late({{2, 7, false}, {5, 9, false}}, true);
  EXPECT_EQ(SQFunctionProto::GetLine(late.header(), late.count, 1, nullptr, nullptr), 9);
}

TEST_F(VmFuncProto, SingleAndNoEntries)
{
  LineTable one({{0, 33, true}}, true);
  for (SQInteger op : {0, 1, 255, 1000})
  {
    int hint = 0;
    EXPECT_EQ(SQFunctionProto::GetLine(one.header(), 1, op, &hint, nullptr), 33);
    EXPECT_EQ(hint, 0);
  }
  // No entries: line 0, and no entry is read (the block here is only a header).
  LineTable none({}, true);
  EXPECT_EQ(none.header()->baseLine(), 0x7FFFFFFF);
  bool step = true;
  int hint = 0;
  EXPECT_EQ(SQFunctionProto::GetLine(none.header(), 0, 0, &hint, &step), 0);
  EXPECT_FALSE(step);

  SQObjectPtr fo(create(ss, {2, 0, 0, 0, 0, 0, true, 0, 0, 0}));
  EXPECT_EQ(_funcproto(fo)->GetLine(_funcproto(fo)->_instructions + 1), 0);
}

TEST_F(VmFuncProto, SearchThatDoesNotConvergeFallsBackToAScan)
{
  // More entries than 19 halvings reach: reported, then answered by the linear scan.
  std::vector<Entry> entries;
  const SQInteger n = (SQInteger(1) << 20) + 5;
  entries.reserve(size_t(n));
  for (SQInteger i = 0; i < n; i++)
    entries.push_back({SQInt32(i * 2), int(i % 1000) + 1, false});
  LineTable t(entries, false);
  int hint = -1;
  EXPECT_EQ(SQFunctionProto::GetLine(t.header(), t.count, 1, &hint, nullptr), 1);
  EXPECT_EQ(hint, 0);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"get_line_offset_impl"});
  // A lookup reached within the limit is not reported.
  EXPECT_EQ(SQFunctionProto::GetLine(t.header(), t.count, 2 * (n / 2), nullptr, nullptr), int((n / 2) % 1000) + 1);
  EXPECT_TRUE(takeAsserts().empty());
}

// IsSortedTable is the condition for using GetSortedLine in place of GetLine. Starts may repeat
// but not go down: 0, 0, 4, 4 passes, 0, 5, 3 does not, and an empty table does not count as
// sorted.
TEST_F(VmFuncProto, TablesInInstructionOrder)
{
  struct Case
  {
    std::vector<Entry> entries;
    bool sorted;
  } cases[] = {
    {{{0, 10, true}, {3, 12, false}, {7, 11, true}}, true},
    {{{0, 1, false}, {0, 2, true}, {4, 3, false}, {4, 5, false}}, true}, // equal starts are in order
    {{{0, 33, true}}, true},
    {{{0, 1, true}, {5, 2, true}, {3, 3, true}}, false},
    {{}, false}, // nothing to look up: the general lookup answers line 0
  };
  for (const Case &c : cases)
    for (bool compressed : {true, false})
    {
      LineTable t(c.entries, compressed);
      EXPECT_EQ(SQFunctionProto::IsSortedTable(t.header(), t.count), c.sorted) << c.entries.size();
    }
}

TEST_F(VmFuncProto, SortedLookupAnswersAsTheGeneralOne)
{
  // Every instruction (and some past the end) from every hint, on tables in instruction order: the same
  // line, step bit and hint left behind.
  const std::vector<std::vector<Entry>> tables = {
    {{0, 10, true}, {3, 12, false}, {7, 11, true}, {9, 40, true}},
    {{0, 1, false}, {0, 2, true}, {4, 3, false}, {8, 4, false}, {12, 5, false}, {16, 6, false}},
    {{2, 7, false}, {5, 9, false}}, // before the first entry the last one answers
    {{0, 33, true}},
    {{0, 1, true}, {1, 2, false}, {1, 3, true}, {2, 4, true}, {3, 5, false}, {4, 6, true}, {5, 7, true},
      {6, 8, true}, {7, 9, false}, {8, 10, true}, {20, 11, true}},
  };
  for (const std::vector<Entry> &entries : tables)
    for (bool compressed : {true, false})
    {
      LineTable t(entries, compressed);
      ASSERT_TRUE(SQFunctionProto::IsSortedTable(t.header(), t.count));
      // Runs three instructions past the last start, and the hints run from -2 to one past the
      // entry count, so both kinds of out-of-range hint are covered. The first table takes
      // instructions 0 to 12.
      for (SQInteger op = 0; op <= entries.back().op + 3; op++)
        for (int hintIn = -2; hintIn <= int(t.count) + 1; hintIn++)
        {
          // Both lookups overwrite the hint, so each gets its own copy. The step bits start out
          // different: if neither lookup wrote them, the comparison would fail.
          int generalHint = hintIn, sortedHint = hintIn;
          bool generalStep = false, sortedStep = true;
          const int general = SQFunctionProto::GetLine(t.header(), t.count, op, &generalHint, &generalStep);
          EXPECT_EQ(SQFunctionProto::GetSortedLine(t.header(), t.count, op, &sortedHint, &sortedStep), general)
            << op << " " << hintIn;
          EXPECT_EQ(sortedStep, generalStep) << op << " " << hintIn;
          EXPECT_EQ(sortedHint, generalHint) << op << " " << hintIn;
          EXPECT_EQ(SQFunctionProto::GetSortedLine(t.header(), t.count, op, nullptr, nullptr), general);
        }
    }
}

TEST_F(VmFuncProto, InstructionFormOfGetLine)
{
  SQObjectPtr fo(create(ss, {6, 0, 0, 0, 0, 2, true, 0, 0, 0}));
  SQFunctionProto *f = _funcproto(fo);
  // Set before the entries, which store their line relative to this base of 20. The pointer form
  // turns _instructions + 3 into instruction 3, inside entry 0; the second call starts from the
  // hint left by the first and moves it to 1.
  f->_lineinfos->_header = 0x80000000u | 20u;
  f->_lineinfos->setEntry(0, 0, 20, true);
  f->_lineinfos->setEntry(1, 4, 21, false);
  int hint = 0;
  bool step = false;
  EXPECT_EQ(f->GetLine(f->_instructions + 3, &hint, &step), 20);
  EXPECT_TRUE(step);
  EXPECT_EQ(f->GetLine(f->_instructions + 5, &hint, &step), 21);
  EXPECT_FALSE(step);
  EXPECT_EQ(hint, 1);
}

TEST_F(VmFuncProto, GetLocal)
{
  SQObjectPtr fo(create(ss, {10, 0, 0, 0, 0, 1, true, 3, 0, 0}));
  SQFunctionProto *f = _funcproto(fo);
  const char *names[] = {"a", "b", "c"};
  // Start, end and slot of each variable. GetLocal counts only the records live at the given
  // instruction: at 3 these are a and b, so sequence 1 is b, in slot 4 + 1 = 5 with value 50. At
  // 6, b has ended and c has begun, so sequence 1 is c.
  const SQUnsignedInteger32 ranges[][3] = {{0, 9, 0}, {2, 5, 1}, {6, 9, 2}};
  for (int i = 0; i < 3; i++)
  {
    f->_localvarinfos[i]._name = str(names[i]);
    f->_localvarinfos[i]._start_op = ranges[i][0];
    f->_localvarinfos[i]._end_op = ranges[i][1];
    f->_localvarinfos[i]._pos = ranges[i][2];
  }
  StackStub vm;
  for (SQInteger i = 0; i < 8; i++)
    vm._stack.push_back(SQObjectPtr(i * 10));
  // At instruction 3, a and b are live.
  EXPECT_STREQ(f->GetLocal(&vm, 4, 1, 3), "b");
  ASSERT_EQ(vm.pushed.size(), 1u);
  EXPECT_EQ(_integer(vm.pushed[0]), 50) << "slot stackbase + _pos";
  EXPECT_EQ(f->GetLocal(&vm, 4, 2, 3), nullptr);
  EXPECT_EQ(vm.pushed.size(), 1u) << "nothing pushed";
  EXPECT_STREQ(f->GetLocal(&vm, 0, 0, 5), "a");
  EXPECT_STREQ(f->GetLocal(&vm, 0, 1, 6), "c") << "ranges include both ends";
  EXPECT_EQ(f->GetLocal(&vm, 0, 1, 10), nullptr);
  EXPECT_EQ(f->GetLocal(&vm, 0, 4, 0), nullptr) << "seq past the record count";
  EXPECT_EQ(vm.pushed.size(), 3u);

  SQObjectPtr empty(create(ss, {1, 0, 0, 0, 0, 1, true, 0, 0, 0}));
  EXPECT_EQ(_funcproto(empty)->GetLocal(&vm, 0, 0, 0), nullptr);
}
