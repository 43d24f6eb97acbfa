// Method calls by a literal name (`o.name(...)`) through the call sites' member caches, and field reads of
// instances through the literal caches: scripts whose receivers change under one call site (members added
// and overwritten, other classes, inherited and own members, fields holding functions, `_get`, frozen and
// locked receivers, weak references, tables gaining, losing and shadowing slots) get what the full lookup
// gives; and the hint lookup itself with wrong, stale and shared hints.
#include "testlib/script_fixture.h"
#include <sqmembercache.h>
#include <sqtable.h>
#include <string>

// Runs small scripts through runSource and compares the text of what they return, so a call or
// read that used an outdated cached member shows up as a wrong array item. The scripts send
// changing objects, classes and tables through one call site and catch the errors they expect. The
// last test leaves scripts aside and calls sqmembercache::find_node on a native table with
// hand-made hints, where a hint may be a starting point for the lookup but must not decide its
// answer.
class VmMemberCache : public ScriptFixture
{
};

// Expected errors are appended to the result, so a failed call is checked in its place among the
// others. In the first case callG(o) fails before C.g exists, then gives 2, then 3 after the
// overwrite, and still 3 once 40 more members are added; a remembered miss or an old value would
// break that sequence.
TEST_F(VmMemberCache, CallSitesFollowTheirReceivers)
{
  // In the field-read case one table is reached two ways: through the frozen fa both writes to k
  // throw, while through a the write of 3 succeeds, so immutability must follow the receiver of
  // each read and not stay with the call site. The list walk there assigns n.next back to n and
  // visits 4, 3, 2, 1 for a sum of 10.
  struct Case
  {
    const char *name;
    const char *src;
    const char *expect;
  } cases[] = {
    {"member added, overwritten and the member table grown after the first call",
      "class C { function m() { return 1 } }\n"
      "local o = C()\n"
      "local function callG(x) { return x.g() }\n"
      "local function callM(x) { return x.m() }\n"
      "local r = [callM(o)]\n"
      "try { r.append(callG(o)) } catch (e) { r.append(e) }\n"
      "C.g <- @() 2\n"
      "r.append(callG(o))\n"
      "C.g <- @() 3\n"
      "r.append(callG(o))\n"
      "for (local i = 0; i < 40; i++) C.newmember(\"k\" + i, @() i)\n"
      "r.append(callG(o))\n"
      "r.append(callM(o))\n"
      "return r",
      "[1, \"the index 'g' (type='string') does not exist\", 2, 3, 3, 1]"},
    {"different classes through one call site",
      "class A { function name() { return \"a\" } }\n"
      "class B { x = 0; y = 0; function other() { return 0 } function name() { return \"b\" } }\n"
      "class C { function name() { return \"c\" } x = 0 }\n"
      "local r = []\n"
      "foreach (o in [A(), B(), A(), C(), B(), C()]) r.append(o.name())\n"
      "return r",
      "[\"a\", \"b\", \"a\", \"c\", \"b\", \"c\"]"},
    {"inherited and own members",
      "class Base { function who() { return \"base\" } function up() { return \"up\" } }\n"
      "class D (Base) { function who() { return \"d\" } }\n"
      "class E (Base) {}\n"
      "local r = []\n"
      "foreach (o in [D(), E(), Base(), D()]) r.append(o.who() + \"/\" + o.up())\n"
      "return r",
      "[\"d/up\", \"base/up\", \"base/up\", \"d/up\"]"},
    {"an instance field holding a function against a class method of the same name",
      "class P { cb = null; v = 1 }\n"
      "class Q { v = 2; function cb() { return \"method \" + this.v } }\n"
      "local p = P()\n"
      "p.cb = function() { return \"field \" + this.v }\n"
      "local r = []\n"
      "foreach (o in [p, Q(), p]) r.append(o.cb())\n"
      "p.cb = @() \"field changed\"\n"
      "r.append(p.cb())\n"
      "p.cb = null\n"
      "try { p.cb() } catch (e) { r.append(e) }\n"
      "return r",
      "[\"field 1\", \"method 2\", \"field 1\", \"field changed\", \"attempt to call 'null'\"]"},
    {"frozen and locked receivers",
      "class C { x = 1; function setX(v) { this.x = v; return this.x } function getX() { return this.x } }\n"
      "C.lock()\n"
      "local o = C()\n"
      "local f = freeze(C())\n"
      "local r = [o.setX(5)]\n"
      "try { r.append(f.setX(6)) } catch (e) { r.append(e) }\n"
      "r.append(f.getX())\n"
      "C.late <- @() \"late\"\n"
      "r.append(o.late())\n"
      "r.append(f.late())\n"
      "return r",
      "[5, \"trying to modify immutable 'instance'\", 1, \"late\", \"late\"]"},
    {"classes made and freed one after another under one call site",
      "local r = []\n"
      "for (local i = 0; i < 6; i++) {\n"
      "  local K = (i % 2) ? class { a = 0; b = 0; function v() { return \"odd\" } }\n"
      "                    : class { function w() { return 0 } function v() { return \"even\" } }\n"
      "  r.append(K().v())\n"
      "}\n"
      "return r",
      "[\"even\", \"odd\", \"even\", \"odd\", \"even\", \"odd\"]"},
    {"tables gaining, overwriting, losing and regrowing slots under one call site",
      "local t = { f = @() 1 }\n"
      "local function callF(x) { return x.f() }\n"
      "local r = [callF(t)]\n"
      "t.f = @() 2\n"
      "r.append(callF(t))\n"
      "for (local i = 0; i < 50; i++) t[\"k\" + i] <- i\n"
      "r.append(callF(t))\n"
      "t.rawdelete(\"f\")\n"
      "try { callF(t) } catch (e) { r.append(e) }\n"
      "t.f <- @() 3\n"
      "r.append(callF(t))\n"
      "r.append(callF({ f = @() 4 }))\n"
      "r.append(callF({ a = 0, b = 0, f = @() 5 }))\n"
      "r.append(callF(freeze({ f = @() 6 })))\n"
      "return r",
      "[1, 2, 2, \"the index 'f' (type='string') does not exist\", 3, 4, 5, 6]"},
    {"field reads through one site: other classes, frozen receivers, weak references, the object's own register",
      "class A { x = 1; t = null }\n"
      "class B { y = 0; x = 2; t = null }\n"
      "class Node { v = 0; next = null }\n"
      "local function getX(o) { return o.x }\n"
      "local function getT(o) { return o.t }\n"
      "local r = []\n"
      "foreach (o in [A(), B(), A(), B()]) r.append(getX(o))\n"
      "local a = A()\n"
      "local tbl = { k = 1 }\n"
      "a.t = tbl\n"
      "local fa = freeze(a)\n"
      "for (local i = 0; i < 2; i++) try { getT(fa).k = 2 } catch (e) { r.append(e) }\n"
      "getT(a).k = 3\n"
      "a.t = tbl.weakref()\n"
      "r.append(getT(a).k)\n"
      "r.append(getT(a).k)\n"
      "local head = null\n"
      "for (local i = 1; i <= 4; i++) { local n = Node(); n.v = i; n.next = head; head = n }\n"
      "local sum = 0\n"
      "for (local n = head; n != null; n = n.next) sum += n.v\n"
      "r.append(sum)\n"
      "return r",
      "[1, 2, 1, 2, \"trying to modify immutable 'table'\", \"trying to modify immutable 'table'\", 3, 3, 10]"},
    {"a table's slot found before its type method, the type method when the slot goes",
      "local t = { len = @() \"own\" }\n"
      "local function callLen(x) { return x.len() }\n"
      "local r = [callLen(t)]\n"
      "t.rawdelete(\"len\")\n"
      "r.append(callLen(t))\n"
      "return r",
      "[\"own\", 0]"},
  };
  for (const Case &c : cases)
  {
    // EXPECT lets the remaining scripts run after a mismatch, and the name tells which one failed.
    EXPECT_EQ(runSource(c.src, "cache.nut"), c.expect) << c.name;
    // The same program run again meets the caches its first run left.
    EXPECT_EQ(runSource(c.src, "cache.nut"), c.expect) << c.name << " (second run)";
  }
}

// A name found in the class skips _get: real() leaves no entry in the log, and neither does virt()
// once G.virt exists. For getclass the handler throws null, which passes the lookup on to the
// built-in method, so the comparison with G is true.
TEST_F(VmMemberCache, GetRunsInOrderForMissingNames)
{
  // The two loop passes log virt, other, virt, other and getclass adds a fifth entry, so log.len()
  // is 5 when it is read. The repeated entries show that the second pass ran _get again instead of
  // reusing the first answer.
  const char *src = "local log = []\n"
                    "class G {\n"
                    "  function _get(k) { log.append(k); if (k == \"getclass\") throw null; return @() \"got \" + k }\n"
                    "  function real() { return \"real\" }\n"
                    "}\n"
                    "local g = G()\n"
                    "local r = []\n"
                    "for (local i = 0; i < 2; i++) { r.append(g.virt()); r.append(g.real()); r.append(g.other()) }\n"
                    "r.append(g.getclass() == G)\n"
                    "G.virt <- @() \"own\"\n"
                    "r.append(g.virt())\n"
                    "r.append(log.len())\n"
                    "return r.extend(log)";
  EXPECT_EQ(runSource(src, "get.nut"), "[\"got virt\", \"real\", \"got other\", \"got virt\", \"real\", \"got other\", "
                                        "true, \"own\", 5, \"virt\", \"other\", \"virt\", \"other\", \"getclass\"]");
}

TEST_F(VmMemberCache, HintsAreCheckedAtEveryUse)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  SQTable *tab = _table(t);
  // The table is created with size 0 and grows during these inserts, so node positions may be
  // taken only after the loop.
  for (int i = 0; i < 20; i++)
    tab->NewSlot(str(("k" + std::to_string(i)).c_str()), SQObjectPtr(SQInteger(i)));
  const SQObjectPtr k3 = str("k3"), k7 = str("k7"), absent = str("absent");
  // A hint is a node's index in _nodes, here the distance from the start of the array to the key's
  // node.
  const SQUnsignedInteger32 at3 = SQUnsignedInteger32(tab->_Get(k3) - tab->_nodes);
  const SQUnsignedInteger32 at7 = SQUnsignedInteger32(tab->_Get(k7) - tab->_nodes);
  struct Case
  {
    const char *name;
    SQUnsignedInteger32 hint;
    const SQObjectPtr *key;
    SQInteger expect; // -1: not found
  } cases[] = {
    {"its own node", at3, &k3, 3},
    {"past the node array", 0xFFFFFFFFu, &k3, 3},
    {"another key's node", at7, &k3, 3},
    {"a missing key", at3, &absent, -1},
  };
  for (const Case &c : cases)
  {
    // Each case gets its own hint, because find_node stores the index it finds there.
    std::atomic<SQUnsignedInteger32> hint{c.hint};
    SQTable::HashNode *n = sqmembercache::find_node(tab, *c.key, hint);
    // Stored values run from 0 to 19, so a negative expect cannot clash with one.
    if (c.expect < 0)
    {
      EXPECT_EQ(n, nullptr) << c.name;
      EXPECT_EQ(hint.load(), c.hint) << c.name << ": nothing cached for a missing key";
      continue;
    }
    // This has to be an ASSERT, since the next check reads through n.
    ASSERT_NE(n, nullptr) << c.name;
    EXPECT_EQ(_integer(n->val), c.expect) << c.name;
    // The starting hints at3, 0xFFFFFFFF and at7 must all end as at3, so a wrong hint is corrected
    // by the lookup that met it.
    EXPECT_EQ(hint.load(), at3) << c.name << ": the hint names the key's node";
  }
  // A removed key's node no longer answers for it, even through its own hint.
  std::atomic<SQUnsignedInteger32> hint{at3};
  tab->Remove(k3);
  EXPECT_EQ(sqmembercache::find_node(tab, k3, hint), nullptr);
  // The hint started at k3's old node and the failed lookup had nothing to store, so k7 must be
  // found without its help.
  EXPECT_EQ(_integer(sqmembercache::find_node(tab, k7, hint)->val), 7);
}
