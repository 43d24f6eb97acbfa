// The profiler's records and state, shared by the profiler and its module.
#pragma once
#include <nivlo/sqDebugger/scriptProfiler.h>
#include <stdint.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace scriptprofile
{
// Declares the state of a script profile: time and call records per function, the frame record of
// a running call, and one global object that ties them to the VM being profiled.
struct FuncId;

struct FuncProfile
{
  uint64_t timeAll = 0;
  // Excludes callees: when f spans 5000 ticks and calls g twice for 1000 each, timeAll covers 5000
  // and this 3000.
  uint64_t timeSelf = 0;
  FuncId *funcId = nullptr;
  std::string sourceName;
  bool hasSource = false;
  int32_t callCount = 0;
  int32_t line = -1;
  std::string name;
  int32_t id = 0;
  uint32_t profilerDescription = 0;
  bool bNative = false;
};

struct CallFrame
{
  uintptr_t event = 0;
  uint64_t startTicks = 0;
  uint64_t childTicks = 0;
  FuncId *funcId = nullptr;
  int32_t id = 0;
  bool bNative = false;
};

struct PerfProfile
{
  std::unordered_map<FuncId *, uint32_t> funcIndex;
  std::vector<FuncProfile> data;
  HSRAVODIZVM vm = nullptr;
  bool started = false;
  // Set while a stop waits for the next top-level return; a dump before then cancels it.
  bool stopRequested = false;
  int32_t startTimeMs = 0;
  int32_t stopTimeMs = 0;
  // In ticks. 0 turns detection off, and a call must exceed the value: 1000 against 1000 is not
  // reported.
  int64_t slowCallThreshold = 0;

  ~PerfProfile();
  void init(HSRAVODIZVM v);
  void recurseCollectGlobalFunctions(HSRAVODIZVM v, const std::string &prefix, std::vector<const void *> &visited);
  void addFunction(const char *name, FuncId *id, bool native, const char *source, int line);
  void enterFunc(const HSQOBJECT &func);
  void leaveFunc();
  bool getProfileResult(std::string &out);
  void resetCounters();
  void freeRecords();
};

extern PerfProfile g_PerfProfile;

// Renders the result and logs it, when there is one.
void log_profile_result();
} // namespace scriptprofile
