/*
 * Runs an observables graph under a clock that moves only when a test advances it, and lets script
 * closures drive it through native functions. Node ids travel to scripts as integers and are
 * unpacked again on each call. What the closures see goes into one shared array, which a test
 * renders and empties to compare. Captured error lines are counted as tests claim them, and
 * teardown fails if any is left over. Setup puts the clock and the log capture in place before the
 * graph is created, and teardown removes them after the graph is gone.
 */
#include "frp_fixture.h"
#include <osApiWrappers/tmv_miscApi.h>
#include <sqarray.h>
#include <sqtable.h>

using namespace sqfrp;

namespace frptest
{
namespace
{
// The clock starts at 1000000 microseconds, which reads as 1000 ms. The division drops the rest,
// so advancing by 999 leaves the milliseconds unchanged.
int fake_msec() { return int(FakeClock::nowUsec / 1000); }
int64_t fake_ticks() { return FakeClock::nowUsec; }
int fake_usec_since(int64_t ref) { return int(FakeClock::nowUsec - ref); }
const FrpClock fake_clock = {&fake_msec, &fake_ticks, &fake_usec_since};
} // namespace

void FakeClock::install() { set_frp_clock(&fake_clock); }
void FakeClock::uninstall() { set_frp_clock(nullptr); }
} // namespace frptest

namespace
{
NodeId arg_id(HSRAVODIZVM v, SQInteger idx)
{
  SQInteger raw = -1;
  sq_getinteger(v, idx, &raw);
  // The low 32 bits are the index and the high 32 bits the generation: 4294967301 is index 5,
  // generation 1. A non-integer argument leaves raw at -1, which gives all bits set in both.
  return NodeId{uint32_t(raw & 0xFFFFFFFF), uint32_t(uint64_t(raw) >> 32)};
}
HSQOBJECT arg_obj(HSRAVODIZVM v, SQInteger idx)
{
  HSQOBJECT o{};
  sq_getstackobj(v, idx, &o);
  return o;
}
ObservablesGraph *g(HSRAVODIZVM v) { return ObservablesGraph::get_from_vm(v); }

SQInteger fn_get(HSRAVODIZVM v)
{
  // val keeps its reference until the value has been pushed.
  const Sqbind::Object val = g(v)->getValue(arg_id(v, 2));
  sq_pushobj(v, val.GetObject());
  return 1;
}
SQInteger fn_set(HSRAVODIZVM v)
{
  sq_pushbool(v, g(v)->setValue(arg_id(v, 2), Sqbind::Object(arg_obj(v, 3), v)));
  return 1;
}
SQInteger fn_trigger(HSRAVODIZVM v)
{
  sq_pushbool(v, g(v)->trigger(arg_id(v, 2)));
  return 1;
}
SQInteger fn_destroy(HSRAVODIZVM v)
{
  g(v)->destroyNode(arg_id(v, 2));
  return 0;
}
SQInteger fn_watched(HSRAVODIZVM v)
{
  const NodeId id = g(v)->createWatched(arg_obj(v, 2));
  sq_pushinteger(v, SQInteger(id.index) | (SQInteger(id.generation) << 32));
  return 1;
}
SQInteger fn_subscribe(HSRAVODIZVM v)
{
  // The last argument false makes this a checked subscriber.
  g(v)->addScriptSubscriber(arg_id(v, 2), Sqbind::Function(v, HSQOBJECT{}, arg_obj(v, 3)), false);
  return 0;
}
SQInteger fn_advance(HSRAVODIZVM v)
{
  SQInteger us = 0;
  sq_getinteger(v, 2, &us);
  frptest::FakeClock::advance(us);
  return 0;
}
SQInteger fn_update(HSRAVODIZVM v)
{
  sq_pushbool(v, g(v)->updateDeferred());
  return 1;
}
SQInteger fn_may_take(HSRAVODIZVM v)
{
  SQInteger us = 0;
  sq_getinteger(v, 2, &us);
  g(v)->thisSubscriberCallMayTakeUpToUsec(uint32_t(us));
  return 0;
}
} // namespace

void FrpFixture::SetUp()
{
  ScriptFixture::SetUp();
  recordPrints();
  frptest::FakeClock::install();
  tsg_app_active = true;
  log = std::make_unique<LogCapture>();
  graph = new ObservablesGraph(v, "test");
  callsArray = SQObjectPtr(SQArray::Create(ss, 0));
  bind("calls", callsArray);
  const struct
  {
    const char *name;
    SQFUNCTION fn;
    SQInteger nparams;
  } natives[] = {
    {"get", &fn_get, 2},
    {"set", &fn_set, 3},
    {"trigger", &fn_trigger, 2},
    {"destroy", &fn_destroy, 2},
    {"watched", &fn_watched, 2},
    {"subscribe", &fn_subscribe, 3},
    {"advance", &fn_advance, 2},
    {"may_take", &fn_may_take, 2},
    {"update", &fn_update, 1},
  };
  for (const auto &n : natives)
  {
    sq_newclosure(v, n.fn, 0);
    // The counts include `this`, so get(id) is registered with 2 and update() with 1.
    sq_setparamscheck(v, n.nparams, nullptr);
    sq_setnativeclosurename(v, -1, n.name);
    bind(n.name, v->Top());
    v->Pop();
  }
}

void FrpFixture::TearDown()
{
  if (graph)
  {
    graph->shutdown(true);
    EXPECT_EQ(graph->nodeCount(), 0u);
    EXPECT_EQ(graph->pendingReleaseCount(), 0u);
    delete graph;
    graph = nullptr;
  }
  // The fixture's reference to the array is dropped while the VM still exists.
  callsArray.Null();
  int total = 0;
  for (const LogCapture::Line &l : log->lines())
    total += l.level == LOGLEVEL_ERR;
  EXPECT_EQ(total, claimed) << "error lines nobody expected";
  // On a mismatch each captured error line is printed, claimed ones too, so the unexpected one has
  // to be picked out.
  if (total != claimed)
    for (const LogCapture::Line &l : log->lines())
      if (l.level == LOGLEVEL_ERR)
        ADD_FAILURE() << l.text;
  log.reset();
  tsg_app_active = false;
  frptest::FakeClock::uninstall();
  ScriptFixture::TearDown();
}

void FrpFixture::bind(const char *name, const SQObjectPtr &value)
{
  _table(bindings())->NewSlot(str(name), value);
}

// Sources are named "a", "b" and so on in the order given. The node is linked to them first and
// then marked dirty, so that recalculate computes its first value.
NodeId FrpFixture::computed(const std::string &fn, std::initializer_list<NodeId> sources, bool takes_prev)
{
  const SQObjectPtr closure = eval(fn);
  tmv::Vector<SourceEntry> entries;
  char name[2] = {'a', 0};
  for (const NodeId &s : sources)
  {
    SourceEntry &e = entries.push_back();
    e.id = s;
    e.name = name;
    name[0]++;
  }
  const NodeId id = graph->createComputed(closure, std::move(entries), takes_prev);
  for (const NodeId &s : sources)
    graph->addDependent(s, id);
  // The first computation, as the script class makes it.
  slot(id).dirtyState = 2;
  bool ok = true;
  graph->recalculate(id, ok);
  return id;
}

void FrpFixture::subscribe(NodeId id, const std::string &fn, bool non_checked)
{
  const SQObjectPtr closure = eval(fn);
  graph->addScriptSubscriber(id, Sqbind::Function(v, HSQOBJECT{}, closure), non_checked);
}

void FrpFixture::record(NodeId id, const char *tag, bool non_checked)
{
  // For the tag "a" the source is `function(v) { calls.append("a=" + v) }`, so a change to 1
  // records "a=1".
  subscribe(id, std::string("function(v) { calls.append(\"") + tag + "=\" + v) }", non_checked);
}

std::string FrpFixture::calls()
{
  const std::string text = render(callsArray);
  // The array is emptied in place: the closures were compiled against this very object, and a new
  // one would not receive their calls.
  _array(callsArray)->_values.resize(0);
  return text;
}

std::string FrpFixture::value(NodeId id)
{
  const Sqbind::Object val = graph->getValue(id);
  // An empty object has neither a VM nor a value and gives "<null>". A script null that carries a
  // VM is rendered like other values.
  return val.GetVM() || !val.IsNull() ? render(SQObjectPtr(val.GetObject())) : "<null>";
}

// Each line is claimed once: a second call with the same part returns 0 unless new lines have
// arrived. The flags go by line position and grow with the log.
int FrpFixture::errors(const std::string &part)
{
  const std::vector<LogCapture::Line> all = log->lines();
  claimedLines.resize(all.size(), false);
  int n = 0;
  for (size_t i = 0; i < all.size(); i++)
    if (!claimedLines[i] && all[i].level == LOGLEVEL_ERR && all[i].text.find(part) != std::string::npos)
    {
      claimedLines[i] = true;
      n++;
    }
  claimed += n;
  return n;
}

std::string FrpFixture::line(const std::string &part)
{
  for (const LogCapture::Line &l : log->lines())
    if (l.text.find(part) != std::string::npos)
      return l.text;
  return std::string();
}
