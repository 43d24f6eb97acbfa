/*
 * Runs one async function end to end: its body waits for the pump, which fulfils the Future.
 */
#include "async_fixture.h"

TEST_F(VmAsyncFixture, Smoke)
{
  SQObjectPtr f = run("let function g() { return 1 } async function a() { note(\"body\"); return 5 } return a()");
  EXPECT_EQ(state(f), "pending");
  EXPECT_EQ(takeNotes(), "");
  EXPECT_EQ(sqasync::pump(v, 10), 1);
  EXPECT_EQ(takeNotes(), "\"body\"");
  EXPECT_EQ(state(f), "fulfilled");
}
