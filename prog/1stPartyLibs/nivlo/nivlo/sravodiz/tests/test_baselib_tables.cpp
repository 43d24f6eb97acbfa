// The fourteen method tables row by row, the classes built from them, and every method of the container,
// function, class, instance, thread, generator and weak-reference tables running on arguments its mask allows.
#include "baselib_fixture.h"
#include <sqbaselib_impl.h>
#include "testlib/proto_builder.h"
#include <sqcallpath.h>
#include <sqclass.h>
#include <sqfuncproto.h>

namespace
{
// The expected contents of one method row. A positive nparamscheck is the exact argument count
// with `this` included, and a negative one is a minimum: 3 for replace means `this` and two more,
// -2 for append means `this` and at least one.
struct Row
{
  const char *name;
  SQInteger nparamscheck;
  const char *mask; // null: no type check
  bool pure;
};
// Ties a method array, which ends at a row with a null name, to the class built from it and to the
// rows it should hold.
struct Table
{
  const SQRegFunction *rows;
  // A pointer to member, not an object, so the list keeps no reference into a VM; each test
  // applies it to its own shared state with ss->*t.cls.
  SQObjectPtr SQSharedState::*cls;
  std::vector<Row> expect;
};

// As the method tables are listed for each type.
const std::vector<Table> &tables()
{
  // Built on the first call and then reused by the tests. Row order matters, because
  // EveryRowAsListed compares by index: a method added to a real table needs its row at the same
  // position here, and the total in that test has to change with it.
  static const std::vector<Table> t = {
    {SQSharedState::_null_default_type_methods_funcz, &SQSharedState::_null_default_type_methods, {
      {"constructor", -1, nullptr, false},
    }},
    {SQSharedState::_integer_default_type_methods_funcz, &SQSharedState::_integer_default_type_methods, {
      {"constructor", -1, nullptr, false},
      {"tointeger", 1, "n|b", true},
      {"tofloat", 1, "n|b", true},
      {"tostring", 1, ".", true},
      {"tochar", 1, "n|b", true},
      {"weakref", 1, nullptr, false},
      {"clone", 1, ".", false},
    }},
    {SQSharedState::_float_default_type_methods_funcz, &SQSharedState::_float_default_type_methods, {
      {"constructor", -1, nullptr, false},
      {"tointeger", 1, "n|b", true},
      {"tofloat", 1, "n|b", true},
      {"tostring", 1, ".", true},
      {"tochar", 1, "n|b", true},
      {"weakref", 1, nullptr, false},
      {"clone", 1, ".", false},
    }},
    {SQSharedState::_bool_default_type_methods_funcz, &SQSharedState::_bool_default_type_methods, {
      {"constructor", -1, nullptr, false},
      {"tointeger", 1, "n|b", true},
      {"tofloat", 1, "n|b", true},
      {"tostring", 1, ".", true},
      {"tochar", 1, "n|b", true},
      {"weakref", 1, nullptr, false},
      {"clone", 1, ".", false},
    }},
    {SQSharedState::_string_default_type_methods_funcz, &SQSharedState::_string_default_type_methods, {
      {"constructor", 2, nullptr, false},
      {"len", 1, "s", true},
      {"tointeger", -1, "sn", true},
      {"tofloat", 1, "s", true},
      {"tostring", 1, ".", true},
      {"hash", 1, "s", true},
      {"slice", -1, "s n  n", true},
      {"indexof", -2, "s s n", true},
      {"contains", -2, "s s n", true},
      {"hasindex", -2, "s n", true},
      {"tolower", -1, "s n n", true},
      {"toupper", -1, "s n n", true},
      {"subst", -2, "s", true},
      {"replace", 3, "s s s", true},
      {"join", -2, "s a b|c", true},
      {"concat", -2, "s.", true},
      {"split", -1, "s s", true},
      {"weakref", 1, nullptr, false},
      {"clone", 1, ".", false},
      {"strip", 1, "s", false},
      {"lstrip", 1, "s", false},
      {"rstrip", 1, "s", false},
      {"split_by_chars", -2, "ssb", false},
      {"escape", 1, "s", false},
      {"startswith", 2, "ss", false},
      {"endswith", 2, "ss", false},
    }},
    {SQSharedState::_array_default_type_methods_funcz, &SQSharedState::_array_default_type_methods, {
      {"constructor", -2, ".n.", false},
      {"len", 1, "a", true},
      {"append", -2, "a.", false},
      {"extend", -2, "aa", false},
      {"pop", 1, "a", false},
      {"top", 1, "a", false},
      {"insert", 3, "an.", false},
      {"remove", 2, "an", false},
      {"resize", -2, "an", false},
      {"reverse", 1, "a", false},
      {"sort", -1, "ac", false},
      {"slice", -1, "ann", false},
      {"weakref", 1, nullptr, false},
      {"tostring", 1, ".", false},
      {"clear", 1, ".", false},
      {"map", 2, "ac", false},
      {"apply", 2, "ac", false},
      {"reduce", -2, "ac.", false},
      {"filter", 2, "ac", false},
      {"indexof", 2, "a.", true},
      {"contains", 2, "a.", false},
      {"each", 2, "ac", false},
      {"findindex", 2, "ac", true},
      {"findvalue", -2, "ac.", true},
      {"totable", 1, "a", true},
      {"replace", 2, "aa", false},
      {"replace_with", 2, "aa", false},
      {"hasindex", 2, "an", true},
      {"hasvalue", 2, "a.", true},
      {"clone", 1, ".", false},
      {"is_frozen", 1, ".", false},
      {"swap", 3, "ann", false},
    }},
    {SQSharedState::_table_default_type_methods_funcz, &SQSharedState::_table_default_type_methods, {
      {"constructor", 1, nullptr, false},
      {"len", 1, "t", true},
      {"rawget", 2, "t", true},
      {"rawset", 3, "t", false},
      {"rawdelete", 2, "t", false},
      {"rawin", 2, "t", true},
      {"weakref", 1, nullptr, false},
      {"tostring", 1, ".", false},
      {"clear", 1, ".", false},
      {"map", 2, "tc", false},
      {"filter", 2, "tc", false},
      {"reduce", -2, "tc", false},
      {"getfuncinfos", 1, "t", false},
      {"each", 2, "tc", false},
      {"findindex", 2, "tc", true},
      {"findvalue", -2, "tc.", true},
      {"keys", 1, "t", true},
      {"values", 1, "t", true},
      {"__update", -2, "t|yt|y|x", false},
      {"__merge", -2, "t|yt|y|x", true},
      {"topairs", 1, "t", false},
      {"replace_with", 2, "tt", false},
      {"hasindex", 2, "t.", true},
      {"hasvalue", 2, "t.", true},
      {"clone", 1, ".", false},
      {"is_frozen", 1, ".", false},
      {"swap", 3, "t..", false},
    }},
    {SQSharedState::_closure_default_type_methods_funcz, &SQSharedState::_closure_default_type_methods, {
      {"call", -1, "c", false},
      {"pcall", -1, "c", false},
      {"acall", 2, "ca", false},
      {"pacall", 2, "ca", false},
      {"weakref", 1, nullptr, false},
      {"tostring", 1, ".", false},
      {"bindenv", 2, "c x|y|t", false},
      {"getfuncinfos", 1, "c", false},
      {"getfreevar", 2, "ci", false},
      {"clone", 1, ".", false},
    }},
    {SQSharedState::_generator_default_type_methods_funcz, &SQSharedState::_generator_default_type_methods, {
      {"getstatus", 1, "g", false},
      {"weakref", 1, nullptr, false},
      {"tostring", 1, ".", false},
      {"clone", 1, ".", false},
    }},
    {SQSharedState::_thread_default_type_methods_funcz, &SQSharedState::_thread_default_type_methods, {
      {"call", -1, "v", false},
      {"wakeup", -1, "v", false},
      {"wakeupthrow", -2, "v.b", false},
      {"getstatus", 1, "v", false},
      {"weakref", 1, nullptr, false},
      {"getstackinfos", 2, "vn", false},
      {"tostring", 1, ".", false},
      {"clone", 1, ".", false},
    }},
    {SQSharedState::_class_default_type_methods_funcz, &SQSharedState::_class_default_type_methods, {
      {"rawget", 2, "y", true},
      {"rawset", 3, "y", false},
      {"rawin", 2, "y", true},
      {"weakref", 1, nullptr, false},
      {"tostring", 1, ".", false},
      {"instance", 1, "y", false},
      {"getbase", 1, "y", true},
      {"newmember", -3, "y", false},
      {"getfuncinfos", 1, "y", false},
      {"call", -1, "y", false},
      {"pcall", -1, "y", false},
      {"acall", 2, "ya", false},
      {"pacall", 2, "ya", false},
      {"__update", -2, "t|yt|y|x", false},
      {"__merge", -2, "t|yt|y|x", true},
      {"getmetamethod", 2, "ys", false},
      {"hasindex", 2, "y.", true},
      {"clone", 1, ".", false},
      {"is_frozen", 1, ".", false},
      {"lock", 1, "y", false},
    }},
    {SQSharedState::_instance_default_type_methods_funcz, &SQSharedState::_instance_default_type_methods, {
      {"getclass", 1, "x", true},
      {"rawget", 2, "x", true},
      {"rawset", 3, "x", false},
      {"rawin", 2, "x", true},
      {"weakref", 1, nullptr, false},
      {"tostring", 1, ".", false},
      {"getfuncinfos", 1, "x", false},
      {"getmetamethod", 2, "xs", false},
      {"hasindex", 2, "x.", true},
      {"clone", 1, ".", false},
      {"is_frozen", 1, ".", false},
      {"swap", 3, "x..", false},
    }},
    {SQSharedState::_weakref_default_type_methods_funcz, &SQSharedState::_weakref_default_type_methods, {
      {"constructor", 2, nullptr, false},
      {"ref", 1, "r", false},
      {"weakref", 1, nullptr, false},
      {"tostring", 1, ".", false},
      {"clone", 1, ".", false},
    }},
    {SQSharedState::_userdata_default_type_methods_funcz, &SQSharedState::_userdata_default_type_methods, {
      {"getfuncinfos", 1, "u", false},
      {"clone", 1, ".", false},
      {"is_frozen", 1, ".", false},
    }},
  };
  return t;
}

std::string mask_text(const char *m) { return m ? m : "<none>"; }
} // namespace

// Holds one object for most receiver types, plus the helpers that derive arguments from a row's
// masks. The objects live in SQObjectPtr members so that they survive the clearing of the VM stack
// at which they were created.
class VmBaseTables : public VmBaseFixture
{
protected:
  // A value of every type a method can receive; the thread holds a function, as newthread leaves it.
  void SetUp() override
  {
    // Must come first, because v and ss are used by everything below.
    VmBaseFixture::SetUp();
    sq_newclass(v, SQFalse);
    // Top() is copied into the member at once, as the next push puts something else on top.
    cls = v->Top();
    // Instantiates the class that is still on top of the stack, so no other push may come between
    // the two.
    sq_createinstance(v, -1);
    inst = v->Top();
    sq_newuserdata(v, 8);
    ud = v->Top();
    HSRAVODIZVM t = sq_newthread(v, 64);
    thread = v->Top();
    // Goes onto the new thread's own stack, not onto v's, so that the thread has something to run
    // when it is called.
    sq_pushobj(t, script("return function(...) { return 1 }"));
    tbl = T({});
    fn = native([](HSRAVODIZVM) -> SQInteger { return 0; });
    sq_pushobj(v, tbl);
    // The weak reference points at tbl, which the member keeps alive, so it still has a target
    // when the tests use it.
    sq_weakref(v, -1);
    wr = v->Top();
    // Only an address to serve as a user pointer value; nothing here reads through it.
    sq_pushuserpointer(v, this);
    up = v->Top();
    sq_settop(v, 0);
    // gen(this): yield 1; return 2
    ProtoBuilder gb(ss, "gen");
    gb.stackSize(3).param("this").generator();
    gb.loadInt(1, 1);
    gb.op(_OP_YIELD, 1, 1, 3);
    gb.loadInt(1, 2);
    gb.ret(1);
    // Calling a generator function does not run its body but returns the generator object, which
    // is what the tests need; the next check confirms it.
    gen = call_value(v, SQObjectPtr(SQClosure::Create(ss, _funcproto(gb.build())))).value;
    ASSERT_EQ(sq_type(gen), OT_GENERATOR);
    arr = A({});
  }
  void TearDown() override
  {
    // The members are destroyed only after TearDown has returned, so their references are dropped
    // here, ahead of the base fixture's own teardown.
    for (SQObjectPtr *o : {&cls, &inst, &ud, &thread, &tbl, &fn, &wr, &up, &gen, &arr})
      o->Null();
    VmBaseFixture::TearDown();
  }

  // Arguments after `this` that pass the row's masks: for each, the first of these types its mask allows.
  std::vector<SQObjectPtr> argsFor(const SQRegFunction &r)
  {
    sqvector<SQInteger> masks(ctx);
    if (r.typemask)
    {
      // EXPECT and not ASSERT, because an ASSERT returns without a value and this function has to
      // return a vector.
      EXPECT_TRUE(CompileTypemask(masks, r.typemask));
    }
    // Order decides the choice: the first entry whose bit is in the mask wins. For insert with
    // "an.", argument 1 gets the integer 0, while argument 2 accepts anything and gets the table.
    // The string is the name of a metamethod, so that getmetamethod is given something it can look
    // up.
    const std::pair<SQInteger, SQObjectPtr> byMask[] = {{_RT_TABLE, tbl}, {_RT_CLOSURE, fn}, {_RT_ARRAY, arr},
      {_RT_INTEGER, I(0)}, {_RT_STRING, S("_add")}, {_RT_BOOL, B(true)}, {_RT_CLASS, cls}, {_RT_INSTANCE, inst}};
    std::vector<SQObjectPtr> args;
    // For a negative count this takes the minimum, so optional arguments are not supplied. The
    // loop starts at 1 because entry 0 describes `this`.
    const SQInteger n = r.nparamscheck < 0 ? -r.nparamscheck : r.nparamscheck;
    for (SQInteger a = 1; a < n; a++)
    {
      // An argument beyond the end of the mask list is unchecked; -1 has every bit set, so it
      // matches the first entry above.
      const SQInteger m = size_t(a) < masks.size() ? masks[size_t(a)] : -1;
      // The fallback when a mask allows none of the listed types.
      SQObjectPtr pick = I(0);
      for (const auto &[bit, o] : byMask)
        if (m & bit)
        {
          pick = o;
          break;
        }
      args.push_back(pick);
    }
    return args;
  }

  // The row's method called with `self` as this: it answers or fails with its own message, and leaves the
  // stack as it was.
  void expectSound(const SQRegFunction &r, const SQObjectPtr &method, const SQObjectPtr &self)
  {
    const std::vector<SQObjectPtr> args = argsFor(r);
    // Taken just before the call, so that the comparison below covers the call alone.
    const SQInteger top = sq_gettop(v);
    const MethodResult res = call_value(v, method, args.data(), args.size(), self);
    // A failure is acceptable as long as it carries a message; an empty error would mean that the
    // method failed without saying why.
    EXPECT_TRUE(res.ok || !res.error.empty()) << GetTypeName(self) << " as this of " << r.name;
    EXPECT_EQ(sq_gettop(v), top) << GetTypeName(self) << " as this of " << r.name;
  }

  SQObjectPtr cls, inst, ud, thread, tbl, fn, wr, up, gen, arr;
};

TEST_F(VmBaseTables, EveryRowAsListed)
{
  size_t total = 0;
  for (const Table &t : tables())
  {
    size_t n = 0;
    while (t.rows[n].name)
      n++;
    // Fatal on a mismatch, because the loop below indexes both lists with the same i and would run
    // past the shorter one.
    ASSERT_EQ(n, t.expect.size()) << "rows of the table starting with " << t.rows[0].name;
    const SQRegFunction &end = t.rows[n];
    // The terminating row must be empty in its other fields too, not just in its name.
    EXPECT_TRUE(!end.f && !end.typemask && !end.docstring && end.nparamscheck == 0);
    for (size_t i = 0; i < n; i++)
    {
      const SQRegFunction &r = t.rows[i];
      const Row &e = t.expect[i];
      SCOPED_TRACE(std::string("row ") + std::to_string(i) + " " + e.name);
      EXPECT_STREQ(r.name, e.name);
      EXPECT_EQ(r.nparamscheck, e.nparamscheck);
      // Compares the mask as written, so a different spelling of the same check, such as an extra
      // space, counts as a change.
      EXPECT_EQ(mask_text(r.typemask), mask_text(e.mask));
      EXPECT_EQ(r.pure, e.pure);
      EXPECT_FALSE(r.nodiscard);
      EXPECT_EQ(r.docstring, nullptr);
      EXPECT_NE(r.f, nullptr);
    }
    total += n;
  }
  // The sum over the fourteen tables: 1 for null, 7 each for integer, float and bool, 26 string,
  // 32 array, 27 table, 10 function, 4 generator, 8 thread, 20 class, 12 instance, 5 weak
  // reference and 3 userdata.
  EXPECT_EQ(total, 169u);
}

TEST_F(VmBaseTables, ClassesHoldEveryRowAsANativeClosure)
{
  for (const Table &t : tables())
  {
    const SQObjectPtr &cls = ss->*t.cls;
    ASSERT_EQ(sq_type(cls), OT_CLASS);
    // The built-in classes are expected to be closed to further members once the shared state is
    // set up.
    EXPECT_TRUE(_class(cls)->IsLocked());
    for (const Row &e : t.expect)
    {
      SCOPED_TRACE(e.name);
      SQObjectPtr m;
      ASSERT_TRUE(_class(cls)->Get(str(e.name), m));
      // Fatal on a mismatch, since _nativeclosure below reinterprets the object without checking
      // its type.
      ASSERT_EQ(sq_type(m), OT_NATIVECLOSURE);
      SQNativeClosure *nc = _nativeclosure(m);
      EXPECT_EQ(nc->_nparamscheck, e.nparamscheck);
      EXPECT_EQ(nc->_purefunction != 0, e.pure);
      EXPECT_FALSE(nc->_nodiscard);
      EXPECT_EQ(std::string(_stringval(nc->_name)), e.name);
      sqvector<SQInteger> masks(ctx);
      if (e.mask)
      {
        ASSERT_TRUE(CompileTypemask(masks, e.mask));
      }
      // The closure keeps compiled masks, so the expected text is compiled the same way and
      // compared number by number. A row without a mask must leave the list empty, and the sizes
      // have to agree before the elements are indexed.
      ASSERT_EQ(nc->_typecheck.size(), masks.size());
      for (size_t i = 0; i < masks.size(); i++)
        EXPECT_EQ(nc->_typecheck[i], masks[i]);
    }
  }
  // Script and native closures share Function.
  EXPECT_EQ(v->GetBuiltInClassForType(OT_CLOSURE), v->GetBuiltInClassForType(OT_NATIVECLOSURE));
  // No row has a docstring (the documentation table holds only the base globals' declarations).
  SQObjectPtr doc;
  // Documentation is looked up by the address of the native function, so the search uses r.f and
  // not the method's name.
  for (const Table &t : tables())
    for (size_t i = 0; t.rows[i].name; i++)
      EXPECT_FALSE(_table(ss->_doc_objects)->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(t.rows[i].f)), doc))
        << t.rows[i].name;
}

TEST_F(VmBaseTables, EveryMethodRunsOnArgumentsItsMaskAllows)
{
  // Tables for null, numbers, bool, string and array find no receiver here and are skipped. These
  // objects are not renewed between rows, so a method meets whatever the earlier ones left behind;
  // cls, for example, is locked only by the last row of its table.
  const SQObjectPtr receivers[] = {tbl, fn, gen, thread, cls, inst, wr, ud};
  for (const Table &tbl_rows : tables())
    for (size_t i = 0; tbl_rows.rows[i].name; i++)
    {
      const SQRegFunction &r = tbl_rows.rows[i];
      const SQObjectPtr *recv = nullptr;
      // Matches by the built-in class and not by the type tag, so the native closure fn stands for
      // the whole function table.
      for (const SQObjectPtr &o : receivers)
        if (v->GetBuiltInClassForType(sq_type(o)) == _class(ss->*tbl_rows.cls))
          recv = &o;
      // Constructors are left out, as they build a new value and are not ordinary calls on an
      // existing one.
      if (!recv || strcmp(r.name, "constructor") == 0)
        continue;
      // Each either answers or fails with its own message; none stops the program or leaves the stack moved.
      const std::vector<SQObjectPtr> args = argsFor(r);
      const SQInteger top = sq_gettop(v);
      const MethodResult res = call_method(v, *recv, r.name, args.data(), args.size());
      EXPECT_TRUE(res.ok || !res.error.empty()) << GetTypeName(*recv) << "." << r.name;
      EXPECT_EQ(sq_gettop(v), top) << GetTypeName(*recv) << "." << r.name;
    }
}

// A method called through its class with a `this` of another type (Table.clear.call(x)): every value its
// mask lets through is one it can take.
TEST_F(VmBaseTables, EveryMethodTakesEveryThisItsMaskLetsThrough)
{
  // Wider than the list above: it adds the plain values, a script closure next to the native one,
  // and a user pointer.
  const SQObjectPtr receivers[] = {N(), I(3), F(1.5f), B(true), S("ab"), A({I(1)}), T({{S("k"), I(1)}}), fn,
    script("return function() { return 1 }"), gen, thread, cls, inst, wr, ud, up};
  for (const Table &t : tables())
    for (size_t i = 0; t.rows[i].name; i++)
    {
      const SQRegFunction &r = t.rows[i];
      SQObjectPtr method;
      // Fetched from the class and not through the receiver, since the point is to pair a method
      // with a `this` of a foreign type.
      ASSERT_TRUE(_class(ss->*t.cls)->Get(str(r.name), method)) << r.name;
      sqvector<SQInteger> masks(ctx);
      if (r.typemask)
      {
        ASSERT_TRUE(CompileTypemask(masks, r.typemask));
      }
      // No mask at all, or -1 for `this`, lets all sixteen receivers through; otherwise the value
      // must fit. Table.clear with "." therefore meets every one of them, while Array.append with
      // "a." meets just the array.
      for (const SQObjectPtr &self : receivers)
        if (masks.size() == 0 || masks[0] == -1 || sq_fits_mask(self, SQUnsignedInteger32(masks[0])))
          expectSound(r, method, self);
    }
}

TEST_F(VmBaseTables, ClearTakesOnlyTablesAndArrays)
{
  // Both rows have the mask ".", so the type check stops nothing and the methods themselves must
  // turn away a wrong `this`.
  SQObjectPtr tableClear, arrayClear;
  ASSERT_TRUE(_class(ss->_table_default_type_methods)->Get(str("clear"), tableClear));
  ASSERT_TRUE(_class(ss->_array_default_type_methods)->Get(str("clear"), arrayClear));
  const std::string refused = "!clear only works on table and array";
  struct Case
  {
    // Points at one of the two locals above, which are already filled when the cases are built.
    const SQObjectPtr *method;
    SQObjectPtr self;
    std::string outcome, after; // the call's outcome, and `this` rendered after it
  };
  // The last column shows that a refused call left its receiver as it was. For a frozen instance
  // the immutability message is expected in place of the type message, so that check takes
  // precedence. The two accepted rows return the emptied container itself.
  const Case cases[] = {
    {&tableClear, inst, refused, "<instance>"},
    {&tableClear, ud, refused, "<userdata>"},
    {&tableClear, cls, refused, "<class>"},
    {&tableClear, wr, refused, "<weakref>"},
    {&tableClear, S("ab"), refused, "\"ab\""},
    {&tableClear, I(7), refused, "7"},
    {&tableClear, N(), refused, "null"},
    {&arrayClear, inst, refused, "<instance>"},
    {&arrayClear, ud, refused, "<userdata>"},
    {&arrayClear, fn, refused, "<function>"},
    {&arrayClear, up, refused, "<userdata>"},
    {&arrayClear, frozen(inst), "!Cannot modify immutable object", "<instance>"},
    // The other container is cleared as the API's clear does it.
    {&tableClear, A({I(1), I(2)}), "[]", "[]"},
    {&arrayClear, T({{S("k"), I(1)}}), "{}", "{}"},
  };
  for (size_t row = 0; row < std::size(cases); row++)
  {
    const Case &c = cases[row];
    EXPECT_EQ(outcome(call_value(v, *c.method, {}, c.self)), c.outcome) << "row " << row;
    // Rendered after the call on the same object, so a change made in spite of an error would show
    // here.
    EXPECT_EQ(render(c.self), c.after) << "row " << row;
  }
}
