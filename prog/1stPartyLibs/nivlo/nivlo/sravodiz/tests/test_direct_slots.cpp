// Reads and writes of table slots and array elements that the get and set instructions answer in place,
// and every edge where the general slot access must answer instead: missing keys, delegates and their
// _get/_set, frozen containers, indexes out of range or of another type, classes and instances.
#include "testlib/script_fixture.h"
#include <sqtable.h>

namespace
{
// setdelegate(t, d): d (a table or null) becomes t's delegate; returns t.
SQInteger native_setdelegate(HSRAVODIZVM v)
{
  // Stack slot 1 holds the call's this, so t is argument 2 and d is argument 3. Both are pushed
  // again in this order because sq_setdelegate takes the new delegate from the top and the object
  // that receives it from the index given, here -2, just below.
  sq_push(v, 2);
  sq_push(v, 3);
  // Success pops the delegate and leaves the copy of t on top. On failure the error is already set
  // in the VM, so SQ_ERROR only passes it on to the calling script.
  if (SQ_FAILED(sq_setdelegate(v, -2)))
    return SQ_ERROR;
  // One return value, the top of the stack: t itself and not a copy, which lets a case build and
  // bind its table in one expression.
  return 1;
}

// One script and the exact text it must end in. The cases are independent: each source builds its
// own containers, so a new one can go anywhere in the table.
struct SlotCase
{
  // Printed when the comparison fails; it is the only thing that tells which row broke, as all of
  // them run under one test and one source name.
  const char *name;
  // Where an error is expected, the source still ends in a return. If the access were wrongly let
  // through, that value would show up in place of the error text.
  const char *src;
  // Compared as a whole string: the returned value as text, or "error: " and the message when the
  // script throws. Rewording a VM message therefore breaks the rows that quote it.
  const char *outcome;
};

// Plain assignment writes only to slots that exist, so the sources create keys with <- first. In
// the row on _get and _set, t.a is 1 and z is missing: t[ka] + t[kz] logs "get z" and gives 1 + 0,
// t[kz] = 3 logs "set z" and stores nothing, and t.a = t.z logs "get z" again and leaves 0. Access
// to a itself logs nothing. A float index is cut to an integer: 1.7 reaches element 1, and 20
// becomes 21.
const SlotCase slotCases[] = {
  // Tables: the key the table holds itself, by a string, integer, float, bool or object key.
  {"string key read and written", "local t = {a = 1, b = 2}\nlocal k = \"a\"\nt[k] = t[k] + 10\nreturn [t[k], t.b]",
    "[11, 2]"},
  {"integer, float and bool keys",
    "local t = {}\nt[1] <- 1\nt[2.5] <- 2\nt[true] <- 3\nlocal i = 1, f = 2.5, b = true\n"
    "t[i] = t[i] + 1\nt[f] = t[f] * 10\nt[b] = -t[b]\nreturn [t[1], t[2.5], t[true]]",
    "[2, 20, -3]"},
  {"integer literal keys", "local t = {}\nt[7] <- 1\nt[7] = t[7] + 1\nreturn t[7]", "2"},
  {"an object as the key", "local t = {}\nlocal o = []\nt[o] <- 1\nt[o] = t[o] + 1\nreturn [t[o], t?[[]]]",
    "[2, null]"},
  {"constant string keys", "local t = {x = 1}\nt[\"x\"] = t[\"x\"] + 1\nt.x = t.x * 3\nreturn t[\"x\"]", "6"},
  {"the value of an assignment", "local t = {a = 1}\nlocal k = \"a\"\nlocal r = (t[k] = 5)\nreturn [r, t.a]",
    "[5, 5]"},
  {"a read into the register that held the table",
    "local t = {a = {b = 4}}\nlocal k = \"a\"\nt = t[k]\nreturn t.b", "4"},
  {"a write that drops the last reference to the old value",
    "local t = {a = [1]}\nlocal k = \"a\"\nlocal w = t[k].weakref()\nt[k] = 2\nreturn [t[k], w.ref()]",
    "[2, null]"},
  {"a table of many keys without the literal cache",
    "local t = {}\nfor (local i = 0; i < 100; i++) t[\"k\" + i] <- i\nt.k50 = t.k50 + t[\"k60\"]\nreturn t.k50",
    "110"},
  {"a weak reference stored as the value",
    "local t = {}\nlocal o = [5]\nlocal k = \"w\"\nt[k] <- o.weakref()\nlocal r = t[k][0]\no = null\n"
    "return [r, t[k]]",
    "[5, null]"},
  // Tables: what the table lacks.
  {"a missing key read", "local t = {a = 1}\nlocal k = \"b\"\nreturn t[k]", "error: the index 'b' (type='string') does not exist"},
  {"a missing key written", "local t = {a = 1}\nlocal k = \"b\"\nt[k] = 1\nreturn t",
    "error: the index 'b' (type='string') does not exist"},
  {"a missing integer key written", "local t = {}\nt[3] = 1\nreturn t",
    "error: the index '3' (type='integer') does not exist"},
  {"a missing key read quietly", "local t = {a = 1}\nlocal k = \"b\"\nreturn [t?[k], t?.b, t?.a]", "[null, null, 1]"},
  {"a type method by name", "local t = {a = 1}\nreturn t.len()", "1"},
  {"a slot named like a type method", "local t = {len = 7}\nlocal k = \"len\"\nreturn [t[k], t.len]", "[7, 7]"},
  {"a frozen table read", "local t = freeze({a = {b = 1}})\nlocal k = \"a\"\nlocal inner = t[k]\ninner.b = 2\nreturn 0",
    "error: trying to modify immutable 'table'"},
  {"a frozen table written", "local t = freeze({a = 1})\nlocal k = \"a\"\nt[k] = 2\nreturn t.a",
    "error: trying to modify immutable 'table'"},
  {"a frozen table written by a constant key", "local t = freeze({a = 1})\nt.a = 2\nreturn t.a",
    "error: trying to modify immutable 'table'"},
  {"a frozen table written by an integer literal", "local t = {}\nt[1] <- 0\nt = freeze(t)\nt[1] = 2\nreturn 0",
    "error: trying to modify immutable 'table'"},
  // Delegates: the table's own slot wins; only what it lacks goes to the delegate and its metamethods.
  {"own slot before the delegate's",
    "local t = setdelegate({a = 1}, {a = 100, b = 200})\nlocal k = \"a\"\nt[k] = t[k] + 1\n"
    "return [t[k], t.b, t.a]",
    "[2, 200, 2]"},
  {"a write of a key only the delegate holds lands in the delegate",
    "local d = {b = 1}\nlocal t = setdelegate({}, d)\nlocal k = \"b\"\nt[k] = 5\nreturn [d.b, t.rawin(\"b\")]",
    "[5, false]"},
  {"_get and _set asked only for missing keys",
    "local log = []\nlocal d = {\n  function _get(k) { log.append(\"get \" + k); return 0 }\n"
    "  function _set(k, v) { log.append(\"set \" + k) }\n}\nlocal t = setdelegate({a = 1}, d)\n"
    "local ka = \"a\", kz = \"z\"\nt[ka] = t[ka] + t[kz]\nt[kz] = 3\nt.a = t.z\nreturn [t.a, log]",
    "[0, [\"get z\", \"set z\", \"get z\"]]"},
  {"a _get that throws null reads as missing",
    "local t = setdelegate({}, {function _get(k) { throw null }})\nlocal k = \"q\"\nreturn [t?[k], t.rawin(k)]",
    "[null, false]"},
  {"a _get that fails",
    "local t = setdelegate({}, {function _get(k) { throw \"no \" + k }})\nlocal k = \"q\"\nreturn t[k]",
    "error: Error in '_get' metamethod: no q"},
  // Arrays: integer indexes in range; everything else as before.
  {"array elements read and written", "local a = [1, 2, 3]\nfor (local i = 0; i < 3; i++) a[i] = a[i] * 2\nreturn a",
    "[2, 4, 6]"},
  {"array written by an integer literal", "local a = [1, 2]\na[1] = a[0] + 5\nreturn a", "[1, 6]"},
  {"a negative array index read", "local a = [1, 2]\nlocal i = -1\nreturn a[i]",
    "error: the index '-1' (type='integer') does not exist"},
  {"an array index past the end read", "local a = [1, 2]\nlocal i = 2\nreturn a[i]",
    "error: the index '2' (type='integer') does not exist"},
  {"a negative array index written", "local a = [1, 2]\nlocal i = -1\na[i] = 0\nreturn a",
    "error: the index '-1' (type='integer') does not exist"},
  {"an array index past the end written", "local a = [1, 2]\nlocal i = 2\na[i] = 0\nreturn a",
    "error: the index '2' (type='integer') does not exist"},
  {"float array indexes", "local a = [10, 20, 30]\nlocal f = 1.7\na[f] = a[f] + 1\nreturn [a, a[2.0]]",
    "[[10, 21, 30], 30]"},
  {"a string array index", "local a = [1]\nlocal k = \"x\"\nreturn a[k]", "error: the index 'x' (type='string') does not exist"},
  {"a string array index written", "local a = [1]\nlocal k = \"x\"\na[k] = 1\nreturn a",
    "error: indexing array with string"},
  {"a frozen array read", "local a = freeze([[1]])\nlocal i = 0\nlocal inner = a[i]\ninner[0] = 2\nreturn 0",
    "error: trying to modify immutable 'array'"},
  {"a frozen array written", "local a = freeze([1])\nlocal i = 0\na[i] = 2\nreturn a",
    "error: trying to modify immutable 'array'"},
  {"an array weak reference element", "local o = [5]\nlocal a = [o.weakref()]\nlocal i = 0\nlocal r = a[i][0]\n"
    "o = null\nreturn [r, a[i]]",
    "[5, null]"},
  // Classes and instances take the general path.
  {"instance fields by a string key",
    "class C { x = 1 }\nlocal c = C()\nlocal k = \"x\"\nc[k] = c[k] + 1\nreturn c.x", "2"},
  {"a missing instance field written", "class C { x = 1 }\nlocal c = C()\nlocal k = \"y\"\nc[k] = 1\nreturn 0",
    "error: the index 'y' (type='string') does not exist"},
  {"class members by a string key", "class C { x = 3 }\nlocal k = \"x\"\nreturn C[k]", "3"},
  {"indexing a number", "local n = 5\nlocal k = \"a\"\nn[k] = 1\nreturn 0", "error: trying to set 'integer'"},
};
} // namespace

// Adds setdelegate to what the scripts can call, since the delegate rows need a table bound to
// another from inside the source.
class VmDirectSlots : public ScriptFixture
{
protected:
  void SetUp() override
  {
    // Comes first because the lines below already work on the VM and its bindings table.
    ScriptFixture::SetUp();
    sq_newclosure(v, native_setdelegate, 0);
    sq_setnativeclosurename(v, -1, "setdelegate");
    // Exactly three arguments counting this: this of any type, a table, then a table or null. The
    // VM rejects other calls before the native function runs, which is why it reads slots 2 and 3
    // without checks.
    sq_setparamscheck(v, 3, ".t t|o");
    // The bindings table takes its own reference to the closure, so the closure outlives the pop
    // that follows.
    _table(bindings())->NewSlot(str("setdelegate"), v->Top());
    // Balances the push made by sq_newclosure, so each test starts with the stack as the base
    // set-up left it.
    v->Pop();
  }
};

// Runs the rows one after another on the same VM. EXPECT_EQ does not stop at a mismatch, so one
// run lists every row that differs.
TEST_F(VmDirectSlots, Outcomes)
{
  for (const SlotCase &c : slotCases)
    EXPECT_EQ(runSource(c.src, "slots.nut"), c.outcome) << c.name;
}
