// A VM family opened through sq_open for each test (a bare shared state on its own context for suites that
// set bareState). At the end of the test the family is closed and every block the VM allocated must have
// gone back (the allocator's process-wide
// counters are where they started). Failed assertions are recorded instead of stopping the program; a test
// takes the ones it expects with takeAsserts(), and any left over fail the test.
#pragma once
#include <debug/tmv_assertCapture.h>
#include <gtest/gtest.h>
#include <sqobject.h>
#include <sqstate.h>
#include <sqvm.h>
#include <string>
#include <vector>

class VmFixture : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // The interned string of s (negative length: up to the first zero byte).
  SQObjectPtr str(const char *s, SQInteger len = -1) { return SQObjectPtr(ss, s, len); }
  // The assertion texts reported since the last call, and forgets them.
  std::vector<std::string> takeAsserts();
  // Blocks of the VM allocator alive now that were not alive when the state had been set up.
  int64_t liveBlocks() const;

  // Set by suites that need a state with nothing interned and nothing chained (only its string table):
  // such a state has no VM.
  bool bareState = false;
  SQVM *v = nullptr; // the root VM
  SQAllocContextT *ctx = nullptr;
  SQSharedState *ss = nullptr;
  AssertCapture asserts;

private:
  uint32_t blocksAtStart = 0;
  uint32_t bytesAtStart = 0;
  uint32_t blocksAfterSetUp = 0;
};
