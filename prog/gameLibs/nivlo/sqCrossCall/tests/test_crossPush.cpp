// Values copied between two VMs: plain data rebuilt, everything else refused.
#include "crossvm_fixture.h"
#include <sqstdlib/sqstdblob.h>

namespace
{
// Makes values in v, copies them to b and compares the rendered copy or the refusal text. Most
// cases go through copied, which also checks both stack heights. Tests that look at object
// identity, at blob bytes or at a copy without a message sink call sq_cross_push themselves and
// reset b's stack afterwards.
struct Case
{
  const char *src;
  const char *out;
};
} // namespace

TEST_F(CrossVm, PlainDataIsRebuilt)
{
  // A string ends at its first NUL, keys of any copyable type are kept, and both a class and its
  // instance arrive as tables.
  const Case cases[] = {
    {"return null", "null"},
    {"return [true, -9223372036854775807 - 1, 0.1, \"s\"]", "[true, -9223372036854775808, 0.1f, \"s\"]"},
    {"return {a = 1, b = [true, 2.5, \"x\"]}", "{\"a\": 1, \"b\": [true, 2.5f, \"x\"]}"},
    {"return \"a\\x00b\"", "\"a\""},
    {"let t = {}\nt[1] <- \"one\"\nt[[2]] <- 3\nreturn t", "{1: \"one\", [2]: 3}"},
    {"class C { x = 1; y = [2] }\nreturn C()", "{\"x\": 1, \"y\": [2]}"},
    {"class C { x = 1 }\nreturn C", "{\"x\": 1}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(copied(c.src), c.out) << c.src;
}

TEST_F(CrossVm, SharedTablesArriveApartAndBlobsWithTheirBytes)
{
  const SQObjectPtr value = evalSource("let s = {n = 1}\nreturn [s, s, ::blob(3)]");
  const SQInteger topB = sq_gettop(b);
  sq_pushobj(v, value);
  ASSERT_TRUE(sq_cross_push(v, -1, b, nullptr));
  sq_pop(v, 1);
  for (SQInteger i = 0; i < 3; i++)
  {
    sq_pushinteger(b, i);
    sq_rawget(b, -1 - i);
  }
  HSQOBJECT first{}, second{};
  sq_getstackobj(b, -3, &first);
  sq_getstackobj(b, -2, &second);
  // Both elements were one table in v; sharing is not carried over, so b gets two.
  EXPECT_NE(first._unVal.pTable, second._unVal.pTable);
  SQUserPointer bytes = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(b, -1, &bytes)));
  EXPECT_EQ(sqstd_getblobsize(b, -1), 3);
  sq_settop(b, topB);
  EXPECT_TRUE(takeAsserts().empty());
}

TEST_F(CrossVm, RefusedValues)
{
  // Only the start of each message is compared. The table that contains itself is at depth 0 and
  // is met again at depth 1; of the 250 nested arrays the one at depth 200 is the first refused.
  const Case cases[] = {
    {"return {f = @() 1}", "failed: Unexpected obj #"},
    {"return [1, print]", "failed: Unexpected obj #"},
    {"class C { x = 1; function m() {} }\nreturn C()", "failed: Unexpected obj #"},
    {"let t = {}\nt.self <- t\nreturn t", "failed: Value contains itself (depth: 1)"},
    {"local x = 1\nfor (local i = 0; i < 250; i++) x = [x]\nreturn x",
      "failed: Value nested deeper than 200 levels (depth: 200)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(copied(c.src).substr(0, strlen(c.out)), c.out) << c.src;
  const std::string fn = copied("return {f = @() 1}");
  // The type is printed in hexadecimal, and the depth is 1 because the function is a member of the
  // outer table.
  EXPECT_NE(fn.find(" type 8000100 (depth: 1)"), std::string::npos) << fn;
  EXPECT_TRUE(takeAsserts().empty());

  // Without a message sink the failure goes to the assertion hook.
  const SQInteger topB = sq_gettop(b);
  sq_pushobj(v, evalSource("return [1, print]"));
  EXPECT_FALSE(sq_cross_push(v, -1, b, nullptr));
  sq_pop(v, 1);
  sq_settop(b, topB);
  // "0" is the condition text passed along with a refused value, and the single entry means that
  // the hook ran once.
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"0"});
}
