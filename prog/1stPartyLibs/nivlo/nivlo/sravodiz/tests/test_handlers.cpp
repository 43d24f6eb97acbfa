// The slot, operator, foreach, clone, typeof, static-memo, docstring and fast-call instructions run on
// builder-made code, with the literal-key caches.
#include "vm_call_fixture.h"
#include <sqarray.h>
#include <sqclass.h>
#include <sqfuncproto.h>
#include <sqtable.h>
#include <squserdata.h>
#include <string.h>

namespace
{
SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
} // namespace

class VmHandlers : public VmCallFixture
{
protected:
  // A locked class whose fields are given in order with their values.
  SQObjectPtr makeClass(std::initializer_list<std::pair<const char *, SQInteger>> fields)
  {
    // Slots get their value index in the order they are added, so the list decides where a field
    // sits in an instance: x is at 0 in {x} and at 2 in {y, z, x}. The cache tests rely on such
    // differences.
    SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
    for (const auto &f : fields)
      EXPECT_TRUE(_class(cls)->NewSlot(ss, str(f.first), I(f.second), false));
    return cls;
  }
  SQObjectPtr instanceOf(const SQObjectPtr &cls) { return SQObjectPtr(_class(cls)->CreateInstance(v)); }
  // return obj.<key> through GET_LITERAL
  SQObjectPtr literalGetter(const char *key)
  {
    // The lookup is one instruction of one prototype. A test that keeps the returned closure and
    // calls it again therefore goes through the same cache word with each receiver; a new getter
    // starts with its own.
    ProtoBuilder b(ss, "getter");
    b.stackSize(3).param("this").param("obj");
    b.op(_OP_GET_LITERAL, 2, b.literal(key), 1);
    b.ret(2);
    return closureOf(b);
  }
  // obj.<key> = val through SET_LITERAL; returns val
  SQObjectPtr literalSetter(const char *key)
  {
    ProtoBuilder b(ss, "setter");
    b.stackSize(4).param("this").param("obj").param("val");
    b.op(_OP_SET_LITERAL, 3, b.literal(key), 1, 2);
    b.ret(3);
    return closureOf(b);
  }
  SQInteger intResult(const SQObjectPtr &fn, std::initializer_list<SQObjectPtr> args)
  {
    SQObjectPtr res;
    EXPECT_TRUE(call(fn, args, res)) << lastError();
    EXPECT_EQ(sq_type(res), OT_INTEGER) << GetTypeName(res);
    // The payload is read only when the type is integer. The fallback -999 makes the caller's
    // comparison fail too, instead of matching by chance.
    return sq_type(res) == OT_INTEGER ? _integer(res) : -999;
  }
};

TEST_F(VmHandlers, LiteralCachesFollowTheReceiver)
{
  SQObjectPtr a = makeClass({{"x", 1}}), b = makeClass({{"y", 0}, {"z", 0}, {"x", 2}});
  SQObjectPtr ia = instanceOf(a), ib = instanceOf(b);
  SQObjectPtr small(SQTable::Create(ss, 0)), big(SQTable::Create(ss, 0));
  _table(small)->NewSlot(str("x"), I(3));
  for (int i = 0; i < 100; i++)
    _table(big)->NewSlot(str(("k" + std::to_string(i)).c_str()), I(i));
  _table(big)->NewSlot(str("x"), I(4));
  SQObjectPtr other(SQTable::Create(ss, 0));
  _table(other)->NewSlot(str("w"), I(0));
  _table(other)->NewSlot(str("x"), I(5));
  SQObjectPtr get = literalGetter("x");
  // Five receivers share one instruction, and they do not all keep x in the same place. From the
  // second round on, every call meets whatever the previous receivers left in the cache, so an
  // entry used for the wrong class or table would give a wrong number.
  for (int round = 0; round < 3; round++)
  {
    EXPECT_EQ(intResult(get, {ia}), 1);
    EXPECT_EQ(intResult(get, {ib}), 2);
    EXPECT_EQ(intResult(get, {small}), 3);
    EXPECT_EQ(intResult(get, {big}), 4);
    EXPECT_EQ(intResult(get, {other}), 5);
  }
  SQObjectPtr set = literalSetter("x"), res;
  for (int round = 0; round < 2; round++)
  {
    ASSERT_TRUE(call(set, {ia, I(10 + round)}, res)) << lastError();
    ASSERT_TRUE(call(set, {ib, I(20 + round)}, res)) << lastError();
    ASSERT_TRUE(call(set, {small, I(30 + round)}, res)) << lastError();
    ASSERT_TRUE(call(set, {other, I(40 + round)}, res)) << lastError();
    EXPECT_EQ(intResult(get, {ia}), 10 + round);
    EXPECT_EQ(intResult(get, {ib}), 20 + round);
    EXPECT_EQ(intResult(get, {small}), 30 + round);
    EXPECT_EQ(intResult(get, {other}), 40 + round);
  }
  // A class freed while the cache word holds its id, and another made in its place (the allocator may hand
  // back the same block): the word never hits for the new class.
  ia.Null();
  // An instance refers to its class, so both the instance and this reference have to go before the
  // class can be freed.
  a.Null();
  ASSERT_TRUE(call(get, {ib}, res));
  for (int i = 0; i < 4; i++)
  {
    // x sits at index 1 here but sat at 0 in the freed class, so a stale hit would read q and
    // answer 0 instead of 100 + i.
    SQObjectPtr c = makeClass({{"q", 0}, {"x", 100 + i}});
    SQObjectPtr ic = instanceOf(c);
    EXPECT_EQ(intResult(get, {ic}), 100 + i);
    ASSERT_TRUE(call(set, {ic, I(200 + i)}, res));
    EXPECT_EQ(intResult(get, {ic}), 200 + i);
  }
  // Missing members and the frozen reference.
  SQObjectPtr missing = literalGetter("nope");
  EXPECT_FALSE(call(missing, {ib}, res));
  EXPECT_EQ(lastError(), "the index 'nope' (type='string') does not exist");
  // Immutability is a flag on the reference, not on the object: this copy cannot be written
  // through, while ib still refers to the same instance without the flag.
  SQObjectPtr frozen = ib;
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_FALSE(call(set, {frozen, I(1)}, res));
  EXPECT_EQ(lastError(), "trying to modify immutable 'instance'");
  SQObjectPtr frozenTable = small;
  frozenTable._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_FALSE(call(set, {frozenTable, I(1)}, res));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  // What is read through a frozen reference is frozen.
  _table(small)->NewSlot(str("x"), SQObjectPtr(SQTable::Create(ss, 0)));
  ASSERT_TRUE(call(get, {frozenTable}, res));
  EXPECT_TRUE(res._flags & SQOBJ_FLAG_IMMUTABLE);
  EXPECT_TRUE(takeAsserts().empty());
}

TEST_F(VmHandlers, NullSafeGetKeepsOrClearsTheTarget)
{
  struct Case
  {
    int flags;
    SQInteger expect; // -1: null
  } cases[] = {{0x02, -1}, {0x06, 77}};
  for (const Case &c : cases)
  {
    ProtoBuilder b(ss);
    b.stackSize(4).param("this").param("obj");
    // 77 marks the target register before the lookup. The key is missing in both cases and the
    // call still succeeds; what differs is whether r2 ends up null (0x02) or keeps its 77 (0x06).
    b.loadInt(2, 77);
    b.op(_OP_GETK, 2, b.literal("missing"), 1, c.flags);
    b.ret(2);
    SQObjectPtr res;
    ASSERT_TRUE(call(closureOf(b), {SQObjectPtr(SQTable::Create(ss, 0))}, res)) << lastError();
    if (c.expect < 0)
      EXPECT_EQ(sq_type(res), OT_NULL);
    else
      EXPECT_EQ(_integer(res), c.expect);
  }
}

namespace
{
// Appends [key, value] of each step of a foreach over the argument.
SQObjectPtr foreach_collector(SQSharedState *ss, ProtoBuilder &b)
{
  (void)ss;
  // Register plan: the container is in r1, the loop writes the key to r2 and the value to r3, and
  // the result array waits in r5, clear of the loop's registers.
  b.stackSize(7).param("this").param("c");
  b.op(_OP_NEWOBJ, 5, 8, 0, NOT_ARRAY);
  ProtoBuilder::Label body = b.label(), end = b.label();
  // Both instructions before the body can leave for end, so an empty container returns the empty
  // array without an append. FOREACH below the body fetches the next pair and jumps back to body;
  // when there is none, control falls through to end.
  b.jump(_OP_PREFOREACH, end, 1, 0, 2);
  b.jump(_OP_POSTFOREACH, end, 1);
  b.bind(body);
  b.op(_OP_APPENDARRAY, 5, 2, AAT_STACK);
  b.op(_OP_APPENDARRAY, 5, 3, AAT_STACK);
  b.jump(_OP_FOREACH, body, 1, 0, 2);
  b.bind(end);
  b.ret(5);
  return b.build();
}
} // namespace

TEST_F(VmHandlers, ForeachOverEveryIterable)
{
  ProtoBuilder b(ss, "each");
  SQObjectPtr proto = foreach_collector(ss, b);
  ASSERT_EQ(sq_type(proto), OT_FUNCPROTO);
  SQObjectPtr fn(SQClosure::Create(ss, _funcproto(proto)));
  SQArray *arr = SQArray::Create(ss, 0);
  SQObjectPtr arrp(arr);
  arr->_values.push_back(I(10));
  arr->_values.push_back(I(20));
  SQObjectPtr cls = makeClass({{"a", 1}});
  SQObjectPtr inst = instanceOf(cls);
  _instance(inst)->_values[0] = I(9);
  SQObjectPtr frozen(SQTable::Create(ss, 0));
  _table(frozen)->NewSlot(str("t"), SQObjectPtr(SQTable::Create(ss, 0)));
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  struct Case
  {
    SQObjectPtr container;
    // Keys and values in turn, two numbers per step: the string "ab" gives 0, 97, 1, 98, its
    // indexes and character codes. A non-null error means the call must fail and ints is not
    // looked at.
    std::vector<SQInteger> ints; // expected keys and values when all integers
    const char *error;
  } cases[] = {
    {arrp, {0, 10, 1, 20}, nullptr},
    {str("ab"), {0, 97, 1, 98}, nullptr},
    {SQObjectPtr(SQArray::Create(ss, 0)), {}, nullptr},
    {I(5), {}, "cannot iterate integer"},
    {SQObjectPtr(SQUserData::Create(ss, 8)), {}, "cannot iterate userdata"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(GetTypeName(c.container));
    SQObjectPtr res;
    const bool ok = call(fn, {c.container}, res);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << lastError();
    sqvector<SQObjectPtr> &r = _array(res)->_values;
    ASSERT_EQ(r.size(), c.ints.size());
    for (size_t i = 0; i < c.ints.size(); i++)
      EXPECT_EQ(_integer(r[uint32_t(i)]), c.ints[i]);
  }
  // An instance without _nexti: its class's members with the instance's values.
  SQObjectPtr res;
  ASSERT_TRUE(call(fn, {inst}, res)) << lastError();
  ASSERT_EQ(_array(res)->Size(), 2);
  EXPECT_EQ(std::string(_stringval(_array(res)->_values[0])), "a");
  EXPECT_EQ(_integer(_array(res)->_values[1]), 9);
  // A frozen table yields frozen keys and values.
  ASSERT_TRUE(call(fn, {frozen}, res)) << lastError();
  ASSERT_EQ(_array(res)->Size(), 2);
  EXPECT_TRUE(_array(res)->_values[1]._flags & SQOBJ_FLAG_IMMUTABLE);
}

TEST_F(VmHandlers, StaticMemosKeepOrReevaluate)
{
  for (SQInt32 slot : {0, 0x8000})
  {
    // placeholder; r3 = {}; save r3; return r2
    ProtoBuilder b(ss, "memo");
    b.stackSize(4).param("this").staticMemos(1);
    // Instruction 0 is the one a kept memo rewrites. The table is made in r3, yet r2 is returned,
    // so on the first run the save also has to put the result into r2.
    b.op(_OP_DATA_NOP, 2, slot, 0, 2);
    b.op(_OP_NEWOBJ, 3, 0, 0, NOT_TABLE);
    b.op(_OP_SAVE_STATIC_MEMO, 3, slot, 0, 3);
    b.ret(2);
    SQObjectPtr fn = closureOf(b);
    SQObjectPtr r1, r2;
    ASSERT_TRUE(call(fn, {}, r1)) << lastError();
    // The second run has to use the same closure, because the rewritten instruction lives in its
    // prototype. For slot 0 it answers the stored, now immutable table; for 0x8000 the placeholder
    // stays and a new table is made.
    ASSERT_TRUE(call(fn, {}, r2)) << lastError();
    ASSERT_EQ(sq_type(r1), OT_TABLE);
    if (slot == 0)
    {
      EXPECT_EQ(_table(r1), _table(r2)) << "kept and shared";
      EXPECT_TRUE(r2._flags & SQOBJ_FLAG_IMMUTABLE);
      EXPECT_EQ(_closure(fn)->_function->_instructions[0].op, _OP_LOAD_STATIC_MEMO);
    }
    else
    {
      EXPECT_NE(_table(r1), _table(r2)) << "evaluated on every run";
      EXPECT_EQ(_closure(fn)->_function->_instructions[0].op, _OP_DATA_NOP);
    }
  }
}

TEST_F(VmHandlers, DocstringPatchMovesToTheFirstObject)
{
  SQTable *docs = _table(ss->_doc_objects);
  // The number 5 serves as the key until the object exists, and PATCH_DOCOBJ names the same 5. The
  // first run moves the text from key 5 to the new table's address, so the second run finds
  // nothing to move.
  const SQObjectPtr idkey(reinterpret_cast<SQUserPointer>(intptr_t(5)));
  docs->NewSlot(idkey, str("the doc"));
  ProtoBuilder b(ss, "doc");
  b.stackSize(3).param("this");
  b.op(_OP_NEWOBJ, 1, 0, 0, NOT_TABLE);
  b.op(_OP_PATCH_DOCOBJ, 1, 5);
  b.ret(1);
  SQObjectPtr fn = closureOf(b), first, second, doc;
  ASSERT_TRUE(call(fn, {}, first));
  ASSERT_TRUE(call(fn, {}, second));
  EXPECT_FALSE(docs->Get(idkey, doc));
  ASSERT_TRUE(docs->Get(SQObjectPtr(SQUserPointer(_table(first))), doc));
  EXPECT_EQ(std::string(_stringval(doc)), "the doc");
  EXPECT_FALSE(docs->Get(SQObjectPtr(SQUserPointer(_table(second))), doc));
  // The key is a bare address and keeps nothing alive. Left in place, the entry would outlast the
  // table and could match a later object at the same address.
  docs->Remove(SQObjectPtr(SQUserPointer(_table(first))));
}

namespace
{
// Slot 0 of the frame is "this", so the two operands are at 1 and 2. The count is not checked
// here: with fewer than three arguments the second read would miss them, which is what the
// declared count of 3 guards against.
SQInteger fast_sum(HSRAVODIZVM vm)
{
  vm->Push(SQObjectPtr(_integer(vm->_stack[uint32_t(vm->_stackbase + 1)]) + _integer(vm->_stack[uint32_t(vm->_stackbase + 2)])));
  return 1;
}
SQInteger fast_nothing(HSRAVODIZVM vm)
{
  vm->Push(SQObjectPtr(SQInteger(1))); // left on the stack, not returned
  return 0;
}
SQInteger count_args(HSRAVODIZVM vm)
{
  vm->Push(SQObjectPtr(vm->_top - vm->_stackbase));
  return 1;
}
} // namespace

TEST_F(VmHandlers, FastCallChecksAndResults)
{
  SQObjectPtr sum = native(fast_sum, 3, "fast"), nothing = native(fast_nothing, 0, "fast");
  _nativeclosure(sum)->_fastcall = 1;
  _nativeclosure(nothing)->_fastcall = 1;
  // The function declares an integer result but returns none, which counts as null. That fails
  // when the result goes to a register and passes with target 0xFF, where no result is taken and
  // r2 keeps its -1.
  _nativeclosure(nothing)->_result_type_mask = _RT_INTEGER;
  struct Case
  {
    SQObjectPtr fn;
    int nargs;
    int target;
    SQInteger expect;
    const char *error;
  } cases[] = {
    {sum, 3, 5, 7, nullptr},
    {sum, 2, 5, 0, "wrong number of parameters passed to native closure 'fast' (2 passed, 3 required)"},
    {nothing, 1, 5, 0, "Function 'fast' returned invalid type 'null', expected 'int'"},
    {nothing, 1, 0xFF, -1, nullptr},
  };
  for (const Case &c : cases)
  {
    // r2 = fn(this, 3, 4) with nargs arguments; return r2 (the native's pushes land above the arguments)
    ProtoBuilder b(ss);
    b.stackSize(9).param("this").param("fn");
    b.loadInt(2, -1);
    b.op(_OP_LOADNULLS, 4, 1);
    b.loadInt(5, 3);
    b.loadInt(6, 4);
    // Arguments start at r4: null as "this", then 3 and 4, so three arguments give 7. With nargs 2
    // the same registers are set and only the passed count is too small.
    b.op(_OP_FASTCALL, c.target == 5 ? 2 : c.target, 1, 4, c.nargs);
    b.ret(2);
    SQObjectPtr res;
    const bool ok = call(closureOf(b), {c.fn}, res);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << lastError();
    EXPECT_EQ(_integer(res), c.expect);
  }
  // Set only after the loop, because its last row discards this same function's result and has to
  // succeed; with the attribute the same kind of call is refused.
  _nativeclosure(nothing)->_nodiscard = 1;
  ProtoBuilder b(ss);
  b.stackSize(4).param("this").param("fn");
  b.op(_OP_FASTCALL, 0xFF, 1, 2, 1);
  b.retNull();
  SQObjectPtr res;
  EXPECT_FALSE(call(closureOf(b), {nothing}, res));
  EXPECT_EQ(lastError(), "Discarding return value of function 'fast' with 'nodiscard' attribute");
}

TEST_F(VmHandlers, CallMetamethodAndRecursion)
{
  SQObjectPtr d(SQTable::Create(ss, 0)), t(SQTable::Create(ss, 0));
  // _call sits in the delegate, so calling t ends up in count_args with t put in front of the
  // arguments: t, this, 1 and 2 make 4. A table without a delegate is refused by both opcodes.
  _table(d)->NewSlot(str("_call"), native(count_args));
  ASSERT_TRUE(_table(t)->SetDelegate(_table(d)));
  // r2 = callee(this, 1, 2)
  for (SQOpcode op : {_OP_CALL, _OP_NULLCALL})
  {
    ProtoBuilder b(ss);
    b.stackSize(6).param("this").param("callee");
    b.op(_OP_LOADNULLS, 3, 1);
    b.loadInt(4, 1);
    b.loadInt(5, 2);
    b.op(op, 2, 1, 3, 3);
    b.ret(2);
    SQObjectPtr fn = closureOf(b), res;
    ASSERT_TRUE(call(fn, {t}, res)) << lastError();
    EXPECT_EQ(_integer(res), 4) << "the object and the three arguments";
    EXPECT_FALSE(call(fn, {SQObjectPtr(SQTable::Create(ss, 0))}, res));
    EXPECT_EQ(lastError(), "attempt to call 'table'");
  }
  // fib(n): if (n < 2) return n; return fib(n - 1) + fib(n - 2)
  ProtoBuilder b(ss, "fib");
  b.stackSize(7).param("this").param("n");
  ProtoBuilder::Label recurse = b.label();
  // Without SQ_JCMP_JUMP_IF_TRUE the jump is taken when n < 2 is false; the base cases fall
  // through and return n.
  b.jump(_OP_JCMPI, recurse, 0, 2, 1, CMP_L);
  b.ret(1);
  b.bind(recurse);
  // The result of the first call stays below the second call's frame.
  b.op(_OP_LOADCALLEE, 2);
  b.op(_OP_MOVE, 3, 0);
  b.op(_OP_ADDI, 4, -1, 1);
  b.op(_OP_CALL, 2, 2, 3, 2);
  b.op(_OP_LOADCALLEE, 3);
  b.op(_OP_MOVE, 4, 0);
  b.op(_OP_ADDI, 5, -2, 1);
  b.op(_OP_CALL, 3, 3, 4, 2);
  b.op(_OP_ADD, 2, 3, 2);
  b.ret(2);
  EXPECT_EQ(intResult(closureOf(b), {I(20)}), 6765);
}

TEST_F(VmHandlers, OperatorAndSlotInstructions)
{
  SQObjectPtr cls = makeClass({{"a", 1}});
  // r3 = op(r1, r2) for the binary forms
  struct Case
  {
    SQOpcode op;
    int arg3;
    // Some rows pin results that plain C++ leaves undefined: INT64_MIN % -1 is 0 and a shift by 64
    // is 0. The remainder follows the left operand's sign, so -7 % 3 is -1. Equality joins number
    // types (1 == 1.0), but 1 and true stay different.
    SQObjectPtr l, r, expect;
    const char *error;
  } cases[] = {
    {_OP_MOD, 0, I(INT64_MIN), I(-1), I(0), nullptr},
    {_OP_MOD, 0, I(-7), I(3), I(-1), nullptr},
    {_OP_MOD, 0, I(1), I(0), {}, "integer modulo by zero"},
    {_OP_BITW, BW_SHIFTL, I(1), I(64), I(0), nullptr},
    {_OP_BITW, BW_USHIFTR, I(-1), I(1), I(INT64_MAX), nullptr},
    {_OP_EQ, 0, I(1), SQObjectPtr(SQFloat(1.0f)), SQObjectPtr(true), nullptr},
    {_OP_NE, 0, I(1), SQObjectPtr(true), SQObjectPtr(true), nullptr},
    {_OP_CMP, CMP_3W, str("abc"), str("abd"), I(-1), nullptr},
    {_OP_CMP, CMP_G, I(2), I(1), SQObjectPtr(true), nullptr},
    {_OP_CMP, CMP_L, str("a"), I(1), {}, "comparison between 'a' (type='string') and '1' (type='integer')"},
    {_OP_ADD, 0, str("a"), I(1), str("a1"), nullptr},
    {_OP_ADD, 0, SQObjectPtr(), SQObjectPtr(), {}, "arith op + between 'null' and 'null'"},
    {_OP_SUB, 0, str("a"), I(1), {}, "arith op - between 'string' and 'integer'"},
    {_OP_EXISTS, 0, cls, str("a"), SQObjectPtr(true), nullptr},
    {_OP_EXISTS, 0, cls, str("b"), SQObjectPtr(false), nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(g_InstrDesc[c.op]);
    ProtoBuilder b(ss);
    b.stackSize(4).param("this").param("l").param("r");
    // EXISTS takes the container before the key; the binary operators take the right operand
    // first, so their r2 and r1 are the other way round.
    if (c.op == _OP_EXISTS)
      b.op(c.op, 3, 1, 2);
    else
      b.op(c.op, 3, 2, 1, c.arg3);
    b.ret(3);
    SQObjectPtr res;
    const bool ok = call(closureOf(b), {c.l, c.r}, res);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << lastError();
    // The type is compared on its own, because value equality also holds across number types.
    EXPECT_EQ(sq_type(res), sq_type(c.expect));
    EXPECT_TRUE(SQVM::IsEqual(res, c.expect)) << _integer(res);
  }
  // t.k <- 1; t.k += 5; t.k++ (postfix answers 6); delete t.k answers 7; typeof, clone, negation; and
  // optionally a second delete of the key now missing.
  auto program = [&](bool secondDelete) {
    ProtoBuilder b(ss);
    b.stackSize(8).param("this").param("t");
    const int k = b.literal("k");
    b.loadInt(2, 1);
    b.op(_OP_NEWSLOTK, 0xFF, k, 1, 2);
    b.loadInt(2, 5);
    // The middle operand packs two registers, the table r1 in the high half and the value r2 in
    // the low half. It adds 5 to t.k and leaves 6 in r3, which NEG turns into -6 at the end.
    b.op(_OP_COMPARITH_K, 3, (1 << 16) | 2, k, '+');
    b.op(_OP_LOAD, 4, k);
    // The old value 6 goes to r5 while t.k becomes 7, which the delete below hands back in r6.
    b.op(_OP_PINC, 5, 1, 4, 1);
    b.op(_OP_DELETE, 6, 1, 4);
    b.op(_OP_NEWOBJ, 7, 4, 0, NOT_ARRAY);
    b.op(_OP_APPENDARRAY, 7, 3, AAT_STACK);
    b.op(_OP_APPENDARRAY, 7, 5, AAT_STACK);
    b.op(_OP_APPENDARRAY, 7, 6, AAT_STACK);
    b.op(_OP_TYPEOF, 2, 1);
    b.op(_OP_APPENDARRAY, 7, 2, AAT_STACK);
    b.op(_OP_CLONE, 2, 1);
    b.op(_OP_APPENDARRAY, 7, 2, AAT_STACK);
    b.op(_OP_NEG, 2, 3);
    b.op(_OP_APPENDARRAY, 7, 2, AAT_STACK);
    if (secondDelete)
      b.op(_OP_DELETE, 6, 1, 4);
    b.ret(7);
    return closureOf(b);
  };
  SQObjectPtr t(SQTable::Create(ss, 0)), res;
  EXPECT_FALSE(call(program(true), {t}, res));
  EXPECT_EQ(lastError(), "the index 'k' (type='string') does not exist") << "the second delete";
  SQObjectPtr t2(SQTable::Create(ss, 0));
  ASSERT_TRUE(call(program(false), {t2}, res)) << lastError();
  sqvector<SQObjectPtr> &r = _array(res)->_values;
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(_integer(r[0]), 6);
  EXPECT_EQ(_integer(r[1]), 6);
  EXPECT_EQ(_integer(r[2]), 7);
  EXPECT_EQ(std::string(_stringval(r[3])), "table");
  EXPECT_EQ(sq_type(r[4]), OT_TABLE);
  EXPECT_NE(_table(r[4]), _table(t2));
  EXPECT_EQ(_integer(r[5]), -6);
  // Cloning a class fails.
  SQObjectPtr out;
  EXPECT_FALSE(v->Clone(cls, out));
  EXPECT_EQ(lastError(), "cloning a class");
}

namespace
{
// _nexti: null -> "a" -> null; with a bad key, "zz".
SQInteger nexti_a(HSRAVODIZVM vm)
{
  // The iterator passed in is the previous key, null at the start. Answering "a" gives a key to
  // visit; null on the next call ends the loop.
  const SQObjectPtr &itr = vm->_stack[uint32_t(vm->_stackbase + 1)];
  if (sq_type(itr) == OT_NULL)
    vm->Push(SQObjectPtr(vm->_sharedstate, "a", -1));
  else
    vm->PushNull();
  return 1;
}
SQInteger nexti_bad(HSRAVODIZVM vm)
{
  vm->Push(SQObjectPtr(vm->_sharedstate, "zz", -1));
  return 1;
}
SQInteger throws_cloned(HSRAVODIZVM vm) { return sq_throwerror(vm, "no copies"); }
} // namespace

TEST_F(VmHandlers, ForeachThroughNextiAndGenerators)
{
  ProtoBuilder b(ss, "each");
  SQObjectPtr proto = foreach_collector(ss, b);
  ASSERT_EQ(sq_type(proto), OT_FUNCPROTO);
  SQObjectPtr fn(SQClosure::Create(ss, _funcproto(proto))), res;
  for (SQFUNCTION mm : {nexti_a, nexti_bad})
  {
    SQObjectPtr cls = makeClass({{"a", 1}});
    ASSERT_TRUE(_class(cls)->NewSlot(ss, str("_nexti"), native(mm), false));
    SQObjectPtr inst = instanceOf(cls);
    const bool ok = call(fn, {inst}, res);
    // zz is no member of the class, so foreach rejects it as an index instead of reading a value
    // for it.
    if (mm == nexti_bad)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), "_nexti returned an invalid idx");
      continue;
    }
    ASSERT_TRUE(ok) << lastError();
    ASSERT_EQ(_array(res)->Size(), 2);
    EXPECT_EQ(std::string(_stringval(_array(res)->_values[0])), "a");
    EXPECT_EQ(_integer(_array(res)->_values[1]), 1);
  }
  // A generator yielding 5 and 6: pairs (0, 5) and (1, 6).
  ProtoBuilder g(ss, "gen");
  g.stackSize(3).param("this").generator();
  g.loadInt(1, 5);
  // The yielded value is in r1, reloaded between the two yields. The generator supplies no keys,
  // so the loop counts from 0 itself. Running off the end makes the generator dead, which the last
  // call of the test uses.
  g.op(_OP_YIELD, 1, 1, 3);
  g.loadInt(1, 6);
  g.op(_OP_YIELD, 1, 1, 3);
  g.retNull();
  SQObjectPtr genfn = closureOf(g), gen;
  ASSERT_TRUE(call(genfn, {}, gen)) << lastError();
  ASSERT_EQ(sq_type(gen), OT_GENERATOR);
  ASSERT_TRUE(call(fn, {gen}, res)) << lastError();
  sqvector<SQObjectPtr> &r = _array(res)->_values;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(_integer(r[0]), 0);
  EXPECT_EQ(_integer(r[1]), 5);
  EXPECT_EQ(_integer(r[2]), 1);
  EXPECT_EQ(_integer(r[3]), 6);
  ASSERT_TRUE(call(fn, {gen}, res)) << "a dead generator ends the loop at once";
  EXPECT_EQ(_array(res)->Size(), 0);
}

TEST_F(VmHandlers, CloneTypeofAndThrowingCloned)
{
  SQObjectPtr d(SQTable::Create(ss, 0)), t(SQTable::Create(ss, 0));
  _table(d)->NewSlot(str("_cloned"), native(throws_cloned));
  ASSERT_TRUE(_table(t)->SetDelegate(_table(d)));
  // A value to recognise: when _cloned throws, the half-made copy must not reach the target.
  SQObjectPtr target = SQObjectPtr(SQInteger(1));
  EXPECT_FALSE(v->Clone(t, target));
  EXPECT_EQ(lastError(), "no copies");
  EXPECT_EQ(_integer(target), 1) << "target unchanged";
  // A frozen table clones into a mutable one; plain values clone into themselves.
  SQObjectPtr frozen(SQTable::Create(ss, 0));
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  ASSERT_TRUE(v->Clone(frozen, target));
  EXPECT_EQ(target._flags, 0);
  ASSERT_TRUE(v->Clone(I(5), target));
  EXPECT_EQ(_integer(target), 5);
  // An instance copy has its own zero-filled user-data block.
  SQObjectPtr cls = makeClass({{"a", 1}});
  // Set before the field is registered and before an instance is made, as the 8-byte field at
  // offset 0 fills the whole block. The copy takes over a = 2 but gets a fresh block, so its n
  // reads 0 and not 42.
  _class(cls)->_udsize = 8;
  ASSERT_TRUE(_class(cls)->RegisterNativeField(ss, str("n"), 0, SQ_NATIVE_FIELD_INT64));
  SQObjectPtr inst = instanceOf(cls);
  ASSERT_TRUE(v->Set(inst, str("n"), I(42)));
  ASSERT_TRUE(v->Set(inst, str("a"), I(2)));
  ASSERT_TRUE(v->Clone(inst, target));
  SQObjectPtr out;
  ASSERT_TRUE(v->Get(target, str("n"), out, 0));
  EXPECT_EQ(_integer(out), 0);
  ASSERT_TRUE(v->Get(target, str("a"), out, 0));
  EXPECT_EQ(_integer(out), 2);
  EXPECT_NE(_instance(target)->_userpointer, _instance(inst)->_userpointer);
  // typeof: the type names, user pointers as userdata, and a _typeof answer of any type.
  ASSERT_TRUE(v->TypeOf(SQObjectPtr(SQUserPointer(nullptr)), out));
  EXPECT_EQ(std::string(_stringval(out)), "userdata");
  ASSERT_TRUE(v->TypeOf(I(1), out));
  EXPECT_EQ(std::string(_stringval(out)), "integer");
  SQObjectPtr typed = makeClass({});
  ASSERT_TRUE(_class(typed)->NewSlot(ss, str("_typeof"), native([](HSRAVODIZVM vm) -> SQInteger {
    vm->Push(SQObjectPtr(SQInteger(42)));
    return 1;
  }), false));
  ASSERT_TRUE(v->TypeOf(instanceOf(typed), out));
  EXPECT_EQ(_integer(out), 42);
}

namespace
{
SQInteger answers_99(HSRAVODIZVM vm)
{
  vm->Push(SQObjectPtr(SQInteger(99)));
  return 1;
}
SQInteger answers_text(HSRAVODIZVM vm)
{
  vm->Push(SQObjectPtr(vm->_sharedstate, "obj", -1));
  return 1;
}
} // namespace

TEST_F(VmHandlers, OperatorMetamethodsOfInstances)
{
  SQObjectPtr cls = makeClass({});
  for (const char *mm : {"_add", "_modulo", "_unm"})
    ASSERT_TRUE(_class(cls)->NewSlot(ss, str(mm), native(answers_99), false));
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("_tostring"), native(answers_text), false));
  SQObjectPtr inst = instanceOf(cls), plain = instanceOf(makeClass({}));
  struct Case
  {
    // Only the left operand's metamethod is tried: inst + 1 gives 99, 1 + inst is an error. A
    // string on the left joins with the _tostring text instead, giving xobj. Subtraction fails
    // because the class has no _sub.
    SQOpcode op;
    SQObjectPtr l, r, expect;
    const char *error;
  } cases[] = {
    {_OP_ADD, inst, I(1), I(99), nullptr},
    {_OP_MOD, inst, I(1), I(99), nullptr},
    {_OP_NEG, inst, I(0), I(99), nullptr},
    {_OP_ADD, str("x"), inst, str("xobj"), nullptr},
    {_OP_SUB, inst, I(1), {}, "arith op - between 'instance' and 'integer'"},
    {_OP_ADD, I(1), inst, {}, "arith op + between 'integer' and 'instance'"},
    {_OP_NEG, plain, I(0), {}, "attempt to negate a instance"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(g_InstrDesc[c.op]);
    ProtoBuilder b(ss);
    b.stackSize(4).param("this").param("l").param("r");
    if (c.op == _OP_NEG)
      b.op(c.op, 3, 1);
    else
      b.op(c.op, 3, 2, 1);
    b.ret(3);
    SQObjectPtr res;
    const bool ok = call(closureOf(b), {c.l, c.r}, res);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << lastError();
    EXPECT_TRUE(SQVM::IsEqual(res, c.expect) && sq_type(res) == sq_type(c.expect));
  }
}

TEST_F(VmHandlers, CompareJumpsKeysAndPrepCall)
{
  // return (x < 1.5) for JCMPF, (x >= K("m")) for JCMPK
  struct Case
  {
    SQOpcode op;
    // Null orders below the constant, so null < 1.5 holds; 1.5 < 1.5 does not.
    SQObjectPtr x;
    bool expect;
    const char *error;
  } cases[] = {
    {_OP_JCMPF, I(1), true, nullptr},
    {_OP_JCMPF, SQObjectPtr(SQFloat(1.5f)), false, nullptr},
    {_OP_JCMPF, SQObjectPtr(), true, nullptr},
    {_OP_JCMPF, str("s"), false, "comparison between 's' (type='string') and '1.5' (type='float')"},
    {_OP_JCMPK, str("z"), true, nullptr},
    {_OP_JCMPK, str("a"), false, nullptr},
    {_OP_JCMPK, I(1), false, "comparison between '1' (type='integer') and 'm' (type='string')"},
  };
  for (const Case &c : cases)
  {
    ProtoBuilder b(ss);
    b.stackSize(3).param("this").param("x");
    ProtoBuilder::Label yes = b.label();
    if (c.op == _OP_JCMPF)
    {
      // The constant travels as raw bits in an integer operand, so it is copied with memcpy; a
      // conversion would turn 1.5 into 1.
      const float f = 1.5f;
      SQInt32 bits;
      memcpy(&bits, &f, sizeof(bits));
      b.jump(_OP_JCMPF, yes, 0, bits, 1, CMP_L | SQ_JCMP_JUMP_IF_TRUE);
    }
    else
      b.jump(_OP_JCMPK, yes, b.literal("m"), 0, 1, CMP_GE | SQ_JCMP_JUMP_IF_TRUE);
    b.op(_OP_LOADBOOL, 2, 0);
    b.ret(2);
    b.bind(yes);
    b.op(_OP_LOADBOOL, 2, 1);
    b.ret(2);
    SQObjectPtr res;
    const bool ok = call(closureOf(b), {c.x}, res);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << lastError();
    EXPECT_EQ(_rawval(res) != 0, c.expect) << g_InstrDesc[c.op];
  }
  // SETI into an array; NEWSLOTA static and not static into a class; PREPCALLK of a type method.
  const SQRegFunction methods[] = {{"len", answers_99, 0, nullptr, nullptr, false, false}, {}};
  // This goes into the shared state, not into the test, and is nulled again at the end. The empty
  // last row ends the method list.
  ss->_string_default_type_methods = CreateBuiltInTypeClass(ss, methods, OT_STRING);
  ProtoBuilder b(ss);
  b.stackSize(8).param("this").param("arr").param("cls");
  b.loadInt(3, 7);
  b.op(_OP_SETI, 0xFF, 1, 1, 3);
  b.op(_OP_LOAD, 4, b.literal("s"));
  // The first operand tells the two slots apart: 2 makes s static, kept as a class value and
  // reported as a method; 1 makes f an instance field.
  b.op(_OP_NEWSLOTA, 2, 2, 4, 3);
  b.op(_OP_LOAD, 4, b.literal("f"));
  b.op(_OP_NEWSLOTA, 1, 2, 4, 3);
  b.op(_OP_LOAD, 5, b.literal("text"));
  // Puts the method found on the string into r4 and the string itself into r6 as "this", so the
  // call that follows passes one argument from r6 and leaves 99 in r3.
  b.op(_OP_PREPCALLK, 4, b.literal("len"), 5, 6);
  b.op(_OP_CALL, 3, 4, 6, 1);
  b.ret(3);
  SQArray *arr = SQArray::Create(ss, 2);
  SQObjectPtr arrp(arr), cls(sq_vm_new<SQClass>(ctx, ss, nullptr)), res, out;
  ASSERT_TRUE(call(closureOf(b), {arrp, cls}, res)) << lastError();
  EXPECT_EQ(_integer(res), 99) << "the string type method called with the string as this";
  EXPECT_EQ(_integer(arr->_values[1]), 7);
  ASSERT_TRUE(_class(cls)->_members->Get(str("s"), out));
  EXPECT_TRUE(_ismethod(out)) << "a static member is kept as a class value";
  ASSERT_TRUE(_class(cls)->_members->Get(str("f"), out));
  EXPECT_TRUE(_isfield(out));
  ss->_string_default_type_methods.Null();
}
