// The script profiler: call and return events of one VM timed per function.
#include "sqScriptProfilerImpl.h"
#include <algorithm>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <perfMon/tmv_profiler.h>
#include <perfMon/tmv_refClock.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstring.h>
#include <sqvm.h>
#include <stdio.h>
#include <string.h>

namespace scriptprofile
{
// Made before the profile, so destroyed after it.
static std::vector<CallFrame> callStack;
// The one profile of the process, so a single VM is profiled at a time.
PerfProfile g_PerfProfile;

namespace
{
const char *const DUMP_FORMAT = "Sravodiz Profiler Dump:\n%s\nEnd of Dump";

// The key under which calls are counted. Closures made from the same script function share its
// prototype and so one record; a native closure stands for itself.
FuncId *get_func_id(const HSQOBJECT &f)
{
  if (sq_type(f) == OT_CLOSURE)
    return reinterpret_cast<FuncId *>(_closure(f)->_function);
  if (sq_type(f) == OT_NATIVECLOSURE)
    return reinterpret_cast<FuncId *>(_nativeclosure(f));
  G_ASSERT(sq_type(f) == OT_CLOSURE || sq_type(f) == OT_NATIVECLOSURE);
  return nullptr;
}

const SQFunctionProto *proto_of(const HSQOBJECT &f) { return sq_type(f) == OT_CLOSURE ? _closure(f)->_function : nullptr; }

const char *proto_source(const SQFunctionProto *p)
{
  return p && sq_type(p->_sourcename) == OT_STRING ? _stringval(p->_sourcename) : nullptr;
}

int proto_first_line(const SQFunctionProto *p)
{
  // The mask keeps the result non-negative, so a real line cannot be mistaken for the -1 that
  // means no line is known.
  return p && p->_nlineinfos > 0 ? p->_lineinfos->entryLine(0) & 0x7FFFFFFF : -1;
}

// Needs a frame on the stack. The event is ended first because the frame holds the handle to it.
void pop_frame()
{
  if (callStack.back().event)
    tq_profiler::end_event();
  callStack.pop_back();
}

void clear_call_stack()
{
  // Frames go innermost first, so nested events end in the reverse of their start order.
  while (!callStack.empty())
    pop_frame();
}

// The call and return events of the profiled VM.
void sq_profiler_debug_hook(HSRAVODIZVM vm, SQInteger type, const char *, SQInteger, const char *)
{
  PerfProfile &p = g_PerfProfile;
  if (!p.started || vm != p.vm)
    return;
  // A return with no frame belongs to a call entered before profiling began and is ignored.
  if (type == 'c' && vm->ci)
    p.enterFunc(vm->ci->_closure);
  else if (type == 'r' && !callStack.empty())
    p.leaveFunc();
}

void add_name_if_function(PerfProfile &p, const std::string &name, const HSQOBJECT &val)
{
  const SQFunctionProto *proto = proto_of(val);
  p.addFunction(name.c_str(), get_func_id(val), sq_type(val) == OT_NATIVECLOSURE, proto_source(proto),
    proto ? proto_first_line(proto) : -1);
}
} // namespace

// Writes nothing when no time was recorded.
void log_profile_result()
{
  std::string text;
  if (g_PerfProfile.getProfileResult(text))
    logmessage(LOGLEVEL_DEBUG, DUMP_FORMAT, text.c_str());
}

PerfProfile::~PerfProfile()
{
  // The text is built from the records, so it must be logged before they are freed.
  log_profile_result();
  freeRecords();
}

// The index stores positions in data, so the two are emptied together.
void PerfProfile::freeRecords()
{
  funcIndex.clear();
  data.clear();
}

// Records stay in place, so the ids held by open frames remain valid.
void PerfProfile::resetCounters()
{
  for (FuncProfile &f : data)
  {
    f.timeAll = f.timeSelf = 0;
    f.callCount = 0;
  }
}

void PerfProfile::init(HSRAVODIZVM v)
{
  if (started && vm && vm != v)
  {
    // Open frames belong to the other VM and its records, so a switch is refused until its
    // outermost call has returned.
    if (!callStack.empty())
    {
      logerr("cant start of another VM profiling if one VM profiling is still running");
      return;
    }
    stopRequested = true;
    // Takes the hook off the old VM, which has to happen before vm is overwritten.
    actualStop();
  }
  vm = v;
  freeRecords();
  FuncProfile unknown;
  unknown.name = "unknown";
  unknown.profilerDescription = tq_profiler::add_copy_description(nullptr, -1, 0, "unknown", 0);
  // Record 0 collects calls whose function has no name, and its presence lets enterFunc fall back
  // to data[0].
  data.push_back(std::move(unknown));

  sq_pushroottable(v);
  std::vector<const void *> visited;
  // Expects the container on top of the stack and leaves it there; the pop below removes it.
  recurseCollectGlobalFunctions(v, std::string(), visited);
  sq_poptop(v);
  // Frames left from an earlier run carry ids of records that are now gone.
  clear_call_stack();
  callStack.reserve(64);
}

// Walks the container on top of the stack and names functions by their path, such as "math." +
// "sin". visited holds only the containers on the current path: it ends cycles, but a table
// reachable by two paths is walked twice, and its functions keep the name found last.
void PerfProfile::recurseCollectGlobalFunctions(HSRAVODIZVM v, const std::string &prefix,
  std::vector<const void *> &visited)
{
  HSQOBJECT container{};
  sq_getstackobj(v, -1, &container);
  G_ASSERT(sq_type(container) == OT_TABLE || sq_type(container) == OT_ARRAY);
  const void *self = container._unVal.pRefCounted;
  if (std::find(visited.begin(), visited.end(), self) != visited.end())
    return;
  visited.push_back(self);
  const SQInteger top = sq_gettop(v);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2)))
  {
    HSQOBJECT key{}, val{};
    sq_getstackobj(v, -2, &key);
    sq_getstackobj(v, -1, &val);
    // Other keys add nothing to the name, so the functions in one array share the array's path.
    const std::string path = sq_type(key) == OT_STRING ? prefix + _stringval(key) : prefix;
    switch (sq_type(val))
    {
      case OT_CLASS:
      {
        // Inherited methods are the same functions as in the base class, and adding them here
        // would rename the base's records to the derived class. An override has its own id and is
        // kept.
        std::vector<FuncId *> inherited;
        if (const SQClass *base = _class(val)->_base)
          for (SQInteger i = 0; i < base->_methods.size(); i++)
          {
            const SQObjectPtr &m = base->_methods[i].val;
            if (sq_type(m) == OT_CLOSURE || sq_type(m) == OT_NATIVECLOSURE)
              inherited.push_back(get_func_id(m));
          }
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, -2)))
        {
          HSQOBJECT mkey{}, member{};
          sq_getstackobj(v, -2, &mkey);
          sq_getstackobj(v, -1, &member);
          if ((sq_type(member) == OT_CLOSURE || sq_type(member) == OT_NATIVECLOSURE) &&
              std::find(inherited.begin(), inherited.end(), get_func_id(member)) == inherited.end())
          {
            std::string name = path + ".";
            if (sq_type(mkey) == OT_STRING)
              name += _stringval(mkey);
            add_name_if_function(*this, name, member);
          }
          sq_pop(v, 2);
        }
        // Removes the iterator of the class walk, so the class is on top again, as the pop of two
        // below expects.
        sq_poptop(v);
        break;
      }
      case OT_CLOSURE:
      case OT_NATIVECLOSURE: add_name_if_function(*this, path, val); break;
      case OT_TABLE:
      case OT_ARRAY:
        // The value is already on top, where the recursive call expects its container.
        if (sq_type(key) == OT_STRING)
          recurseCollectGlobalFunctions(v, path + ".", visited);
        break;
      default: break;
    }
    // Leaves the iterator in place for the next sq_next.
    sq_pop(v, 2);
  }
  sq_poptop(v);
  G_ASSERT(sq_gettop(v) == top);
  visited.pop_back();
}

// Adds a record or renames the one that already has this id. A repeated id must agree in kind and
// source.
void PerfProfile::addFunction(const char *name, FuncId *id, bool native, const char *source, int line)
{
  auto it = std::find_if(data.begin(), data.end(), [id](const FuncProfile &f) { return f.funcId == id; });
  if (it == data.end())
  {
    data.emplace_back();
    // Taken again because emplace_back may have moved the records.
    it = data.end() - 1;
  }
  else
  {
    G_ASSERT(it->bNative == native);
    G_ASSERT(native || (it->hasSource == (source != nullptr) && (!source || it->sourceName == source)));
  }
  FuncProfile &f = *it;
  // The id is the position in data. Frames and funcIndex rely on this, so records may only be
  // appended or cleared all at once.
  f.id = int32_t(it - data.begin());
  f.name = name ? name : "";
  f.bNative = native;
  f.funcId = id;
  f.hasSource = source != nullptr;
  f.sourceName = source ? source : "";
  f.line = line;
  std::string text = f.name;
  if (!strchr(f.name.c_str(), ':') && source)
  {
    const char *slash = strrchr(source, '/'), *back = strrchr(source, '\\');
    const char *base = std::max(slash, back);
    text += "(" + std::string(base ? base + 1 : source) + ":" + std::to_string(line) + ")";
  }
  f.profilerDescription = tq_profiler::add_copy_description(source, line, 0, text.c_str(), 0);
  funcIndex.emplace(id, uint32_t(f.id));
}

void PerfProfile::enterFunc(const HSQOBJECT &func)
{
  if (!started)
    return;
  FuncId *funcId = get_func_id(func);
  auto it = funcIndex.find(funcId);
  if (it == funcIndex.end())
  {
    // Functions that the walk over the globals did not reach, such as local ones, get their record
    // on the first call. Native functions and script functions without a name stay without one.
    const SQFunctionProto *proto = proto_of(func);
    if (proto && sq_type(proto->_name) == OT_STRING)
    {
      addFunction(_stringval(proto->_name), funcId, false, proto_source(proto), proto_first_line(proto));
      it = funcIndex.find(funcId);
    }
  }
  FuncProfile &f = data[it == funcIndex.end() ? 0 : it->second];
  f.callCount++;
  CallFrame frame;
  frame.funcId = funcId;
  frame.bNative = sq_type(func) == OT_NATIVECLOSURE;
  frame.id = f.id;
  // A call without a record of its own is charged to the record of its caller, although its call
  // count stays on record 0. With no caller it remains on record 0.
  if (frame.id == 0 && !callStack.empty())
    frame.id = callStack.back().id;
  if (tq_profiler::get_current_mode() & 2)
    frame.event = tq_profiler::start_event(f.profilerDescription);
  // Read last, so the lookup above is not counted in this call's own time.
  frame.startTicks = profile_ref_ticks_ool();
  callStack.push_back(frame);
}

// Needs a frame on the stack; both callers check for that.
void PerfProfile::leaveFunc()
{
  // Copied, because pop_frame destroys the entry on the stack.
  const CallFrame frame = callStack.back();
  const uint64_t dt = profile_ref_ticks_ool() - frame.startTicks;
  pop_frame();
  if (frame.id < 0 || size_t(frame.id) >= data.size())
  {
    G_ASSERT(frame.id >= 0 && size_t(frame.id) < data.size());
    return;
  }
  FuncProfile &f = data[size_t(frame.id)];
  f.timeAll += dt;
  // A call of 100 ticks whose callees took 30 adds 100 to timeAll and 70 to timeSelf.
  f.timeSelf += dt - frame.childTicks;
  if (!callStack.empty())
  {
    // The whole duration goes to the caller, including what deeper calls took. Everything after
    // this block runs only when the outermost call has returned.
    callStack.back().childTicks += dt;
    return;
  }
  if (slowCallThreshold > 0)
  {
    if (int64_t(f.timeAll) > slowCallThreshold)
    {
      logmessage(LOGLEVEL_DEBUG, "Script call with duration of %d msec detected",
        int(uint32_t(f.timeAll / profiler_ticks_to_us) / 1000));
      log_profile_result();
    }
    // Cleared after each outermost call, so the next comparison sees the time of that call alone.
    // With a threshold set, the profile therefore does not add up over a longer span.
    resetCounters();
  }
  // A stop waits for this point, so no open frame misses its return event.
  if (stopRequested)
    actualStop();
}

// Builds the report as text with semicolons between the columns, or returns false with out empty
// when there is no time to show. It changes the records: those with equal names are merged into
// the first.
bool PerfProfile::getProfileResult(std::string &out)
{
  out.clear();
  for (size_t i = 0; i < data.size(); i++)
  {
    if (!data[i].timeAll)
      continue;
    for (size_t j = i + 1; j < data.size(); j++)
      if (data[j].timeAll && data[j].name == data[i].name)
      {
        // Two records of one name with 3 and 2 units become 5 and 0. The emptied one can fill
        // again and is merged by the next report, so nothing is counted twice.
        data[i].timeAll += data[j].timeAll;
        data[i].timeSelf += data[j].timeSelf;
        data[i].callCount += data[j].callCount;
        data[j].timeAll = data[j].timeSelf = 0;
        data[j].callCount = 0;
      }
  }
  uint64_t totalSelf = 0;
  size_t w = 0;
  for (const FuncProfile &f : data)
    if (f.timeAll)
    {
      totalSelf += f.timeSelf;
      w = std::max(w, f.name.size());
    }
  if (data.empty() || totalSelf == 0)
    return false;
  // Limits the padding only; a longer name is still printed in full, because the width in %60s is
  // a minimum.
  w = std::min<size_t>(w, 60);
  out.reserve(16384);
  out += "type;name;time_all(ms);time_self(ms);time_all(%);time_self(%);call_count;avg_time_all(ms);avg_time_self(ms);"
         "relative_all(%);relative_self(%);source\n";
  std::vector<const FuncProfile *> sorted;
  for (const FuncProfile &f : data)
    sorted.push_back(&f);
  // Longest first, so the loop below can stop at the first record without time.
  std::sort(sorted.begin(), sorted.end(),
    [](const FuncProfile *a, const FuncProfile *b) { return int64_t(a->timeAll) > int64_t(b->timeAll); });
  // At least 1, since the relative columns divide by it.
  const int profiledMs = std::max(stopTimeMs - startTimeMs, 1);
  char nameFormat[16], name[1024], row[2048];
  // A width of 20 gives the format "%20s", which aligns names to the right.
  snprintf(nameFormat, sizeof(nameFormat), "%%%ds", int(w));
  for (const FuncProfile *f : sorted)
  {
    if (!f->timeAll)
      break;
    const uint32_t usAll = uint32_t(f->timeAll / profiler_ticks_to_us);
    const uint32_t usSelf = uint32_t(f->timeSelf / profiler_ticks_to_us);
    // Hundredths of a percent of the summed self time: 1234 ticks out of 10000 give 1234, printed
    // as 12.34%.
    const int p = int(double(f->timeAll) * (10000.0 / double(totalSelf)));
    const int q = int(double(f->timeSelf) * (10000.0 / double(totalSelf)));
    const uint32_t avgAll = f->callCount ? usAll / uint32_t(f->callCount) : 0;
    const uint32_t avgSelf = f->callCount ? usSelf / uint32_t(f->callCount) : 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(name, sizeof(name), nameFormat, f->name.c_str());
#pragma GCC diagnostic pop
    // Microseconds are split into milliseconds and three decimals, so 12345 prints as 12.345. The
    // relative columns compare with the profiled span: 50000 us in 1000 ms is 50000 * 0.1 / 1000 =
    // 5%.
    snprintf(row, sizeof(row), "%s;%s;%4d.%03d;%4d.%03d;%3d.%02d%%;%3d.%02d%%;%5d;%4d.%03d;%4d.%03d;%9.4f%%;%9.4f%%; %s:%d\n",
      f->bNative ? "native" : "script", name, int(usAll) / 1000, int(usAll) % 1000, int(usSelf) / 1000,
      int(usSelf) % 1000, p / 100, p % 100, q / 100, q % 100, f->callCount, int(avgAll / 1000), int(avgAll % 1000),
      int(avgSelf / 1000), int(avgSelf % 1000), double(usAll) * (0.1 / profiledMs), double(usSelf) * (0.1 / profiledMs),
      f->hasSource ? f->sourceName.c_str() : "---", f->line);
    out += row;
  }
  out += "Time profiled: " + std::to_string(profiledMs) + " msec";
  return true;
}

void initProfile(HSRAVODIZVM vm) { g_PerfProfile.init(vm); }

void start(HSRAVODIZVM vm)
{
  PerfProfile &p = g_PerfProfile;
  if (p.started)
  {
    // During a run this only withdraws a pending stop; the counters and the start time are kept.
    p.stopRequested = false;
    return;
  }
  // A finished stop sets p.vm to null, so the next start collects the functions anew and drops the
  // old results.
  if (vm != p.vm || p.data.empty())
    p.init(vm);
  // A native hook that is already set is not replaced; calls can then still be reported through
  // onEnterFunction and onLeaveFunction.
  if (!vm->_debughook_native)
    sq_setnativedebughook(vm, &sq_profiler_debug_hook);
  p.started = true;
  p.stopRequested = false;
  p.startTimeMs = get_time_msec();
}

void stop(HSRAVODIZVM vm)
{
  PerfProfile &p = g_PerfProfile;
  if (p.vm && p.vm != vm)
  {
    logerr("Trying to stop sravodiz profiler started from another VM");
    return;
  }
  // Takes effect in leaveFunc when the outermost call returns.
  p.stopRequested = true;
}

bool isStarted() { return g_PerfProfile.started; }

bool getProfileResult(std::string &out) { return g_PerfProfile.getProfileResult(out); }

// A second way in besides the debug hook. enterFunc itself ignores calls while profiling is off.
void onEnterFunction(HSRAVODIZVM vm, const HSQOBJECT &func)
{
  if (vm == g_PerfProfile.vm)
    g_PerfProfile.enterFunc(func);
}

void onLeaveFunction(HSRAVODIZVM vm)
{
  // Calls entered before the start have no frame, and leaveFunc must not run on an empty stack.
  if (vm == g_PerfProfile.vm && !callStack.empty())
    g_PerfProfile.leaveFunc();
}

// Ends profiling of this VM at once, without waiting for open calls to return.
void shutdown(HSRAVODIZVM vm)
{
  PerfProfile &p = g_PerfProfile;
  if (vm != p.vm)
    return;
  if (p.started)
  {
    // Set before the result is logged, because the report measures its span up to this time.
    p.stopTimeMs = get_time_msec();
    sq_setnativedebughook(vm, nullptr);
    p.vm = nullptr;
    p.started = p.stopRequested = false;
    log_profile_result();
  }
  p.freeRecords();
  clear_call_stack();
}

// Keeps the records, so the results can still be read until the next init or shutdown.
void actualStop()
{
  PerfProfile &p = g_PerfProfile;
  p.stopTimeMs = get_time_msec();
  if (p.vm)
    sq_setnativedebughook(p.vm, nullptr);
  p.vm = nullptr;
  p.started = p.stopRequested = false;
}
} // namespace scriptprofile
