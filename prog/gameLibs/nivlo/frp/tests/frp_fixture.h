// Test tools of the observables graph.
//
// FrpFixture: a VM with the graph "test", driven through its native operations. Script closures are
// compiled against the fixture's bindings, which hold:
//   calls                     an array the closures record their calls in (calls() renders and empties it)
//   get(id), set(id, v), trigger(id), destroy(id), watched(v) -> id, subscribe(id, fn)
//                             the graph's operations on node ids (ids are integers, see encode())
//   advance(usec)             moves the graph's clock on
//   may_take(usec)            this_subscriber_call_may_take_up_to_usec
//   update()                  the deferred update
// The graph reads the fixture's clock (FakeClock), so nothing sleeps; the application counts as active.
// Error lines are captured and must each be claimed through errors(); at the end the graph is shut down
// with `shutdown(true)` and must have no nodes and nothing waiting for release.
#pragma once
#include <debug/tmv_logCapture.h>
#include <functional>
#include <memory>
#include <nivlo/frp/tmv_frp.h>
#include <script_fixture.h>
#include <string>
#include <vector>

namespace frptest
{
// A clock the test moves: microsecond ticks, milliseconds derived from them.
struct FakeClock
{
  static inline int64_t nowUsec = 1000000;
  static void install();
  static void uninstall();
  static void advance(int64_t usec) { nowUsec += usec; }
};

// A native watcher that records "name" for each change and "name:release" for each release in a shared
// log; it can fail and run an action while it is called.
class RecordingWatcher : public sqfrp::IStateWatcher
{
public:
  RecordingWatcher(const char *n, std::vector<std::string> *l) : name(n), log(l) {}
  bool onObservableChanged() override
  {
    log->push_back(name);
    if (onChange)
      onChange();
    return !fail;
  }
  void onObservableRelease(sqfrp::NodeId) override { log->push_back(name + ":release"); }

  std::string name;
  std::vector<std::string> *log;
  bool fail = false;
  std::function<void()> onChange;
};

// A native computed source that answers `answer` and pushes `value` (unless `pushNothing`).
class ScriptedSource : public sqfrp::INativeComputedSource
{
public:
  int computeValue(HSRAVODIZVM vm) override
  {
    calls++;
    if (!pushNothing && answer != VALUE_FAILED)
      sq_pushinteger(vm, value);
    return answer;
  }
  int answer = VALUE_COMPARED;
  SQInteger value = 0;
  bool pushNothing = false;
  int calls = 0;
};
} // namespace frptest

class FrpFixture : public ScriptFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  static SQInteger encode(sqfrp::NodeId id) { return SQInteger(id.index) | (SQInteger(id.generation) << 32); }
  static sqfrp::NodeId decode(SQInteger v) { return sqfrp::NodeId{uint32_t(v & 0xFFFFFFFF), uint32_t(uint64_t(v) >> 32)}; }

  // Binds name (as a compile-time name of later scripts) to a value or to a node id.
  void bind(const char *name, const SQObjectPtr &value);
  void bind(const char *name, sqfrp::NodeId id) { bind(name, SQObjectPtr(encode(id))); }
  // The value of a script expression (compiled against the bindings).
  SQObjectPtr eval(const std::string &expr) { return evalSource("return " + expr); }

  sqfrp::NodeId watched(const SQObjectPtr &value) { return graph->createWatched(value); }
  sqfrp::NodeId watched(SQInteger value) { return watched(SQObjectPtr(value)); }
  // A computed node of the closure `fn` (an expression) over the sources, each linked as a dependent, with
  // its first value computed.
  sqfrp::NodeId computed(const std::string &fn, std::initializer_list<sqfrp::NodeId> sources, bool takes_prev = false);
  // Adds the closure expression fn as a script subscriber of the node.
  void subscribe(sqfrp::NodeId id, const std::string &fn, bool non_checked = false);
  // Subscribes a closure that records "tag=<value>".
  void record(sqfrp::NodeId id, const char *tag, bool non_checked = false);

  // The calls recorded by the closures since the last call, rendered ("[\"a=1\", ...]"), and forgets them.
  std::string calls();
  // The node's value rendered ("<null>" for an empty one).
  std::string value(sqfrp::NodeId id);
  sqfrp::NodeSlot &slot(sqfrp::NodeId id) { return *graph->slot(id); }

  // Error lines captured and not yet claimed that contain part; each is claimed (expected) from now on.
  int errors(const std::string &part);
  // Lines of any level that contain part.
  int lines(const std::string &part) { return log->count(part); }
  // The first captured line containing part, "" when there is none.
  std::string line(const std::string &part);

  sqfrp::ObservablesGraph *graph = nullptr;
  std::unique_ptr<LogCapture> log;
  SQObjectPtr callsArray;
  int claimed = 0;
  std::vector<bool> claimedLines;
};
