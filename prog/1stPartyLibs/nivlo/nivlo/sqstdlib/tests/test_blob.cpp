// Blobs: growth, resizing, indexing and iteration, cloning, byte swaps, bit casts and the native doors.
#include "sqstd_test_fixture.h"
#include <sqapi.h>
#include <sqarray.h>
#include <sqclass.h>
#include <sqstdlib/sqstdblobimpl.h>
#include <nivlo/sqmemtrace.h>

namespace
{
// Blobs are exercised from two sides: C++ code calls SQBlob and the VM's API directly, and script
// snippets run with their outcome compared as text. The fixture puts the standard libraries into
// the bindings before each test. A test that needs more from native code, such as the allocator's
// live bytes or a blob made by sqstd_createblob, binds a small native by name first, and its
// scripts then call it like any other function.
class SqStdBlob : public SqStdFixture
{
protected:
  void SetUp() override
  {
    // The base comes first because useStdLibs() works on the VM and the bindings that it prepares.
    SqStdFixture::SetUp();
    useStdLibs();
  }
};

// The oversized Write near the end names a length the 100-byte vector does not have, so it must
// return 0 before it reads from the source.
TEST_F(SqStdBlob, GrowthDoublesTheLength)
{
  SQBlob *b = SQBlob::Create(ctx, 0);
  std::vector<SQInteger> capacities;
  for (int i = 0; i < 5; i++)
  {
    const uint8_t byte = uint8_t(i);
    // Single bytes make each growth visible: lengths 1, 2 and 3 need capacities 1, 2 and 4, the
    // fourth byte fits, and the fifth doubles 4 to 8.
    ASSERT_EQ(b->Write(&byte, 1), 1);
    capacities.push_back(b->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<SQInteger>{1, 2, 4, 4, 8}));
  // A write far past twice the length takes exactly what it needs.
  std::vector<uint8_t> big(100, 7);
  ASSERT_EQ(b->Write(big.data(), 100), 100);
  // Five bytes are held, so doubling would give only 10; the 5 + 100 bytes needed win.
  EXPECT_EQ(b->Capacity(), 105);
  EXPECT_EQ(b->Len(), 105);
  // Sizes past 2^31 - 1 are refused before any memory is asked for.
  EXPECT_EQ(b->Write(big.data(), SQBlob::MAX_SIZE), 0);
  EXPECT_FALSE(b->Resize(SQInteger(SQBlob::MAX_SIZE) + 1));
  EXPECT_EQ(SQBlob::Create(ctx, -1), nullptr);
  // The low 32 bits of this size are zero, so a size cut to 32 bits would wrongly give an empty
  // blob here.
  EXPECT_EQ(SQBlob::Create(ctx, SQInteger(1) << 40), nullptr);
  // This blob belongs to no script object, so the test itself has to destroy it.
  SQBlob::Destroy(b);
}

// Live bytes of the VM allocator, for scripts.
SQInteger mem_used(HSRAVODIZVM v)
{
  sq_pushinteger(v, SQInteger(sqmemtrace::mem_used.load()));
  return 1;
}

// Two ways to give a blob a second buffer are tried, and both must be refused with the first
// buffer and its bytes kept. The buffers are large so that a leak stands out: twenty lost ones
// would add 20 * 65536 = 1310720 bytes to the live count.
TEST_F(SqStdBlob, ConstructorAgainAndClonedKeepTheBufferHeld)
{
  bind("mem_used", &mem_used);
  // The first refusal leaves its error text with the VM; the next ones add nothing.
  EXPECT_EQ(runSource("let b = blob(65536)\nb[0] = 5\ntry { b.constructor(65536) } catch (e) {}\nlet m0 = mem_used()\n"
                      "for (local i = 0; i < 20; i++) try { b.constructor(65536) } catch (e) {}\n"
                      "let m1 = mem_used()\nreturn [m1 - m0, b[0], b.len()]",
              "again.nut"),
    "[0, 5, 65536]");

  // _cloned is a metamethod: native code calling it on a blob that has its buffer is refused.
  const SQObjectPtr pair =
    evalSource("let b = blob(65536)\nlet src = blob(65536)\nsrc[1] = 9\nreturn [b, src]", "pair.nut");
  // The array in pair holds both blobs, so one evaluation yields them together.
  const SQObjectPtr b = _array(pair)->_values[0], src = _array(pair)->_values[1];
  const SQObjectPtr cloned = _instance(b)->_class->_metamethods[MT_CLONED];
  ASSERT_EQ(sq_type(cloned), OT_NATIVECLOSURE);
  // Read just before the loop, so even the first refused call must leave the live bytes unchanged.
  const uint32_t before = sqmemtrace::mem_used.load();
  for (int i = 0; i < 20; i++)
  {
    // The closure goes first, then b as its `this`, then src as the argument; the count of 2 in
    // sq_call includes `this`. The pop afterwards removes the closure, which the call leaves on
    // the stack.
    sq_pushobj(v, cloned);
    sq_pushobj(v, b);
    sq_pushobj(v, src);
    ASSERT_TRUE(SQ_FAILED(sq_call(v, 2, SQFalse, SQFalse)));
    sq_pop(v, 1);
  }
  EXPECT_EQ(sqmemtrace::mem_used.load(), before);
  sq_pushobj(v, b);
  SQUserPointer bytes = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &bytes)));
  // Byte 1 is 9 in src and 0 in b, so a 9 here would mean that b had taken over the contents of
  // src.
  EXPECT_EQ(static_cast<uint8_t *>(bytes)[1], 0);
  EXPECT_EQ(sqstd_getblobsize(v, -1), 65536);
  sq_pop(v, 1);
}

TEST_F(SqStdBlob, ScriptCases)
{
  // Some results are worth working out. Writing 4 bytes at position 8 of a 10-byte blob extends it
  // to 12, and shrinking to 4 pulls position 7 back to 4. An offset of (1 << 32) + 1 would be the
  // valid index 1 if cut to 32 bits, so the error proves that it was not. swap4() on 7 bytes
  // reverses the one full group and leaves the last three. swap2(0x1234) is 0x3412, or 13330, and
  // swapping the bytes of 1.0 (0x3F800000) gives 0x803F, or 32831.
  expectCases({
    {"let b = blob(10); b.seek(8); b.writestring(\"abcd\"); return [b.len(), b.tell(), b.as_string().slice(8)]",
      "[12, 12, \"abcd\"]"},
    {"let b = blob(10); for (local i = 0; i < 10; i++) b[i] = i + 1; b.seek(7); b.resize(4); return [b.len(), b.tell(), hex(b)]",
      "[4, 4, \"01 02 03 04\"]"},
    {"let b = blob(4); b.resize(-1)", "error: resize failed, cur size=4, requested=-1"},
    // Sizes and offsets past 32 bits are taken whole: refused, never cut to their low bits.
    {"let b = blob(4); b.resize(4294967296)", "error: resize failed, cur size=4, requested=4294967296"},
    {"let b = blob(4); b.resize((1 << 32) + 3)", "error: resize failed, cur size=4, requested=4294967299"},
    {"let b = blob(4); b.resize(-(1 << 32))", "error: resize failed, cur size=4, requested=-4294967296"},
    {"let b = blob(4); try { b.resize(1 << 31) } catch (e) {}; return [b.len(), hex(b)]", "[4, \"00 00 00 00\"]"},
    {"blob((1 << 32) + 5)", "error: cannot create blob"},
    {"let b = blob(16); b.seek(5); return [b.seek((1 << 32) + 1), b.seek((1 << 32) + 1, 'c'), "
     "b.seek(-(1 << 32), 'e'), b.seek(-(1 << 32) + 2, 'c'), b.tell()]",
      "[-1, -1, -1, -1, 5]"},
    {"let b = blob(16); b.seek(2); return [b.readblob((1 << 32) + 1).len(), b.tell()]", "[14, 16]"},
    {"return blob(4)[(1 << 32) + 1]", "error: Error in '_get' metamethod: index out of range"},
    {"let b = blob(4); b[(1 << 32) + 1] = 1", "error: Error in '_set' metamethod: index out of range"},
    // The VM names the metamethod that raised; its declared integer index refuses floats and names.
    {"return blob(4)[4]", "error: Error in '_get' metamethod: index out of range"},
    {"return blob(4)[-1]", "error: Error in '_get' metamethod: index out of range"},
    {"let b = blob(4); b[4] = 1", "error: Error in '_set' metamethod: index out of range"},
    {"let b = blob(4); b[1] = 0x1FF; return [b[1], hex(b)]", "[255, \"00 FF 00 00\"]"},
    {"return blob(4)[1.5]",
      "error: Error in '_get' metamethod: parameter 1 of '_get' has an invalid type 'float' ; expected: 'integer'"},
    {"let b = blob(3); let r = []; foreach (i, x in b) r.append(i); return r", "[0, 1, 2]"},
    {"let r = []; foreach (i, x in blob()) r.append(i); return r", "[]"},
    {"let b = blob(6); b[0] = 9; b.seek(5); let c = clone b; c[1] = 7; return [c.tell(), c.len(), hex(b), hex(c)]",
      "[0, 6, \"09 00 00 00 00 00\", \"09 07 00 00 00 00\"]"},
    {"let b = blob(3); b[0] = 0x61; b[2] = 0x62; let s = b.as_string(); return [s.len(), s[1]]", "[3, 0]"},
    {"let b = blob(5); for (local i = 0; i < 5; i++) b[i] = i; b.swap2(); return hex(b)", "\"01 00 03 02 04\""},
    {"let b = blob(7); for (local i = 0; i < 7; i++) b[i] = i; b.swap4(); return hex(b)",
      "\"03 02 01 00 04 05 06\""},
    {"return [casti2f(0x3F800000), castf2i(1.0), castf2i(1), swap2(0x1234), swap4(-1), swap4(0x11223344)]",
      "[1f, 1065353216, 1065353216, 13330, 4294967295, 1144201745]"},
    {"return castf2i(swapfloat(1.0))", "32831"},
    {"return blob(-1)", "error: cannot create blob with negative size"},
    {"return blob(0x80000000)", "error: cannot create blob"},
    {"return typeof blob(1)", "\"blob\""},
    {"return blob(2).tostring().slice(0, 10)", "\"(instance \""},
    {"class A {}; return blob(2).resize.call(A(), 1)", "error: invalid type tag"},
    {"class B(blob) { constructor() {} }; return B().resize(1)", "error: the blob is invalid"},
    {"class B(blob) { constructor() {} }; return B().len()", "error: the stream is invalid"},
    {"class B(blob) { constructor() { base.constructor(3) } }; let b = B(); b.writen(5, 'b'); return [b.len(), b.tell(), b[0]]",
      "[3, 1, 5]"},
    {"return blob(1) instanceof stream", "true"},
  });
}

// A native function of a test module: a blob of four bytes 1..4 made from native code.
SQInteger make_blob(HSRAVODIZVM v)
{
  // Slot 1 is `this`, so the script's first argument is in slot 2.
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  // Taken before the call, so that a refusal can be checked for anything left on the stack.
  const SQInteger top = sq_gettop(v);
  // On success the new blob is on top of the stack and p points at its bytes, so filling p and
  // returning 1 hands the blob to the script. Null is read as a refusal, so a size of 0 must still
  // give a pointer.
  uint8_t *p = static_cast<uint8_t *>(sqstd_createblob(v, n));
  if (!p)
  {
    // The stack is as it was; the answer says how it went.
    sq_pushstring(v, sq_gettop(v) == top ? "refused, stack kept" : "refused, stack moved", -1);
    return 1;
  }
  for (SQInteger i = 0; i < n; i++)
    p[i] = uint8_t(i + 1);
  return 1;
}

SQInteger blob_facts(HSRAVODIZVM v)
{
  SQUserPointer p = nullptr;
  // The results go into an array instead of being raised, so a script can see failures as data:
  // [0, 3] for a three-byte blob, [-1, -1] for a table or an integer.
  const SQRESULT got = sqstd_getblob(v, 2, &p);
  sq_newarray(v, 0);
  sq_pushinteger(v, got);
  sq_arrayappend(v, -2);
  sq_pushinteger(v, sqstd_getblobsize(v, 2));
  sq_arrayappend(v, -2);
  return 1;
}

// nexti(b, prev): the blob class's _nexti metamethod called directly, as foreach calls it.
SQInteger call_nexti(HSRAVODIZVM v)
{
  // The type is not checked before the class is read, so scripts must pass an instance whose class
  // has _nexti.
  const SQObjectPtr &inst = stack_get(v, 2);
  sq_pushobj(v, _instance(inst)->_class->_metamethods[MT_NEXTI]);
  // The blob is pushed as `this` and the previous index as the argument. The result ends on top,
  // where returning 1 picks it up; the closure below goes with the frame.
  sq_push(v, 2);
  sq_push(v, 3);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse)))
    return SQ_ERROR;
  return 1;
}

// The next index is the previous one cut to an integer, plus one, and null once that is outside
// the blob. With three bytes, 0.5 gives 1, true gives 2, 2.5 gives 3 and so null, and -2 gives -1
// and so null. A null start gives 0, unless the blob is empty.
TEST_F(SqStdBlob, NextIndex)
{
  bind("nexti", &call_nexti);
  expectCases({
    {"let b = blob(3); return [nexti(b, null), nexti(b, -1), nexti(b, 1), nexti(b, 2), nexti(b, -2), nexti(b, 0.5), nexti(b, 2.5), nexti(b, true)]",
      "[0, 0, 2, null, null, 1, null, 2]"},
    {"return nexti(blob(), null)", "null"},
    {"return nexti(blob(3), \"x\")", "error: internal error (_nexti) wrong argument type"},
  });
}

// Size 0 must come back as an empty blob and not as a refusal, while -1 must be refused with the
// stack height unchanged.
TEST_F(SqStdBlob, NativeDoors)
{
  bind("make_blob", &make_blob);
  bind("blob_facts", &blob_facts);
  expectCases({
    {"return hex(make_blob(4))", "\"01 02 03 04\""},
    {"return make_blob(0).len()", "0"},
    {"return make_blob(-1)", "\"refused, stack kept\""},
    {"return [blob_facts(make_blob(3)), blob_facts({}), blob_facts(5)]", "[[0, 3], [-1, -1], [-1, -1]]"},
  });
}
} // namespace
