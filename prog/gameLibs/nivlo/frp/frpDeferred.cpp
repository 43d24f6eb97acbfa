// The once-per-frame deferred update, the full recalculation, and the accounting of slow subscribers, slow
// updates and cross-frame cycles.
#include "frpInternal.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_miscApi.h>

namespace sqfrp
{
namespace
{
// Inserts {text, duration} into a list sorted longest first; what falls off the end is dropped.
void insert_slowest(SlowSubscriberEntry *list, int n, const char *text, int duration)
{
  // cand carries whatever is still looking for a place: after a swap it holds the displaced
  // shorter entry, which moves on down. Inserting 40 into 50, 30, 10 swaps at index 1, then at
  // index 2, and 10 is dropped. An entry of equal duration stays ahead of the new one.
  SlowSubscriberEntry cand;
  cand.text = text;
  cand.durationUsec = duration;
  for (int i = 0; i < n; i++)
    if (list[i].durationUsec < cand.durationUsec)
      std::swap(list[i], cand);
}

void append_slowest(String &out, const SlowSubscriberEntry *list, int n)
{
  // A duration of zero marks a place that has not been filled yet.
  for (int i = 0; i < n; i++)
    if (list[i].durationUsec > 0)
      out.aprintf(0, "%6d us: SUBS %s\n", list[i].durationUsec, list[i].text.str());
}
} // namespace

void ObservablesGraph::causeChain(NodeId id, String &out) const
{
  const NodeSlot *s = slot(id);
  if (!s)
    return;
  // One causeNode cannot name two or more changed sources, so links printed after such a node
  // carry "(?)".
  bool ambiguous = s->changedSourceCount >= 2;
  if (ambiguous)
    out.aprintf(0, " (%d dirty srcs)", int(s->changedSourceCount));
  NodeId link = s->causeNode;
  // The cap of ten links also ends the walk when the cause links form a ring. A link to a node
  // that is gone ends it sooner.
  for (int i = 0; i < 10; i++)
  {
    const NodeSlot *ls = slot(link);
    if (!ls)
      break;
    String info(framemem_ptr());
    fillInfo(link, info);
    out.aprintf(0, " <- %s%s", ambiguous ? "(?) " : "", info.str());
    if (!ambiguous && ls->changedSourceCount >= 2)
    {
      out.aprintf(0, " (%d dirty srcs)", int(ls->changedSourceCount));
      ambiguous = true;
    }
    link = ls->causeNode;
  }
}

void ObservablesGraph::accountSlowSubscriber(const SubscriberCall &call, int duration)
{
  // The list is sorted longest first, so its last entry is the duration to beat.
  const int64_t lastKept = slowestSubscribersAllTime[SLOWEST_ENTRIES - 1].durationUsec;
  // Widened to 64 bits because the allowance can be 0xFFFFFFFF, which would turn negative as an
  // int and make each call look slow.
  const int64_t allowance = curSubscriberMaxUsec;
  // Building the text costs time, so a call goes on only if it exceeds the smaller limit. With an
  // allowance of 1000 and a last entry of 300, a call of 400 us is listed but not logged, and one
  // of 300 us returns here.
  if (int64_t(duration) <= (allowance < lastKept ? allowance : lastKept))
    return;
  String text(framemem_ptr());
  SQFunctionInfo fi{};
  if (SQ_SUCCEEDED(sq_ext_getfuncinfo(call.func.GetFunc(), &fi)))
    text.printf(0, "%s (%s:%d)", fi.funcName, fi.sourceName, int(fi.line));
  else
    text = "<unknown>";
  if (int64_t(duration) > allowance)
  {
    String node(framemem_ptr()), chain(framemem_ptr());
    // The callback may have destroyed its own node, and then the message says "<unknown>".
    if (isAlive(call.node))
    {
      fillInfo(call.node, node);
      causeChain(call.node, chain);
    }
    // One pass: a '%' in a name must not become part of the format.
    logerr("slow subscriber call (%dus>%dus): %s, subscriber of %s%s", duration, int(curSubscriberMaxUsec), text.str(),
      node.empty() ? "<unknown>" : node.str(), chain.str());
  }
  insert_slowest(slowestSubscribersAllTime, SLOWEST_ENTRIES, text.str(), duration);
  insert_slowest(slowestSubscribersEpisode, SLOWEST_ENTRIES, text.str(), duration);
}

void ObservablesGraph::checkCrossFrameCycle(NodeId id)
{
  NodeSlot *s = slot(id);
  if (!s)
    return;
  // The difference is taken modulo 65536, so a wrapped frame counter does no harm: frame 1 after
  // frame 65535 gives 2. A gap of 1 or 2 continues the run, while 3 or more starts a new one at
  // count 1.
  if (uint16_t(deferredFrame - s->lastDeferredFrame) >= 3)
  {
    s->consecutiveDeferredTriggers = 1;
    s->lastDeferredFrame = deferredFrame;
    return;
  }
  s->lastDeferredFrame = deferredFrame;
  // Testing for equality walks the chain at the one trigger that reaches the limit, not again at
  // the next.
  if (++s->consecutiveDeferredTriggers != CROSS_FRAME_CYCLE_UPDATES)
    return;
  NodeId link = s->causeNode;
  // A node that merely changes each frame is no cycle: the causes must lead back to id. The bound
  // is needed because they may enter a ring that does not contain id.
  for (int i = 0; i < 65 && link.isValid(); i++)
  {
    const NodeSlot *ls = slot(link);
    if (!ls)
      return;
    if (link == id)
    {
      String info(framemem_ptr());
      fillInfo(id, info);
      String text = frame_string("[FRP] Observable triggered in %d consecutive deferred updates - cross-frame cycle: %s",
        int(CROSS_FRAME_CYCLE_UPDATES), info.str());
      if (s->causeNode.isValid())
      {
        String cause(framemem_ptr());
        fillInfo(s->causeNode, cause);
        text.aprintf(0, " | caused by: %s", cause.str());
      }
      logerr("%s", text.str());
      return;
    }
    link = ls->causeNode;
  }
}

void ObservablesGraph::accountSlowUpdate(int total, int recalc_usec, int notify_usec)
{
  // An update of an empty graph or an inactive application does not count as slow, and it ends a
  // running episode below.
  if (total > int64_t(slowUpdateThresholdUsec) && nodeCount() > 0 && tsg_app_active)
  {
    slowEpisodeRecalcUsec += recalc_usec;
    slowEpisodeMaxRecalcUsec = recalc_usec > slowEpisodeMaxRecalcUsec ? recalc_usec : slowEpisodeMaxRecalcUsec;
    slowEpisodeNotifyUsec += notify_usec;
    slowEpisodeMaxNotifyUsec = notify_usec > slowEpisodeMaxNotifyUsec ? notify_usec : slowEpisodeMaxNotifyUsec;
    // The counter rises even after the report. The reset further down leaves
    // consistentlySlowReported set, so the report is not repeated.
    if (++consecutiveSlowUpdates != CONSISTENTLY_SLOW_UPDATES || consistentlySlowReported)
      return;
    consistentlySlowReported = true;
    String report(framemem_ptr());
    // At this point consecutiveSlowUpdates equals CONSISTENTLY_SLOW_UPDATES, so both averages
    // divide by the same count.
    report.printf(0, "%6d us max  %6d us avg: RECALC\n", slowEpisodeMaxRecalcUsec,
      int(slowEpisodeRecalcUsec / CONSISTENTLY_SLOW_UPDATES));
    report.aprintf(0, "%6d us max  %6d us avg: NOTIFYING SUBSCRIBERS\n", slowEpisodeMaxNotifyUsec,
      int(slowEpisodeNotifyUsec / consecutiveSlowUpdates));
    report.aprintf(0, "Slowest subscribers during this episode:\n");
    append_slowest(report, slowestSubscribersEpisode, SLOWEST_ENTRIES);
    report.aprintf(0, "Slowest subscribers all-time:\n");
    append_slowest(report, slowestSubscribersAllTime, SLOWEST_ENTRIES);
    logerr("every FRP update is consistently slow (> %d us), last: %d us:\n%s", int(slowUpdateThresholdUsec), total,
      report.str());
    return;
  }
  // A single update within the threshold ends the episode. The all-time list is kept.
  consecutiveSlowUpdates = 0;
  slowEpisodeRecalcUsec = slowEpisodeNotifyUsec = 0;
  slowEpisodeMaxRecalcUsec = slowEpisodeMaxNotifyUsec = 0;
  for (SlowSubscriberEntry &e : slowestSubscribersEpisode)
  {
    e.text.clear();
    e.durationUsec = 0;
  }
}

bool ObservablesGraph::updateDeferred()
{
  // The update is a root of its own and must not be started from inside a trigger.
  G_ASSERT_TEXT(triggerNestDepth == 0, "triggerNestDepth == 0");
  const FrpClock &clock = frp_clock();
  const int64_t started = clock.refTicks();
  triggerNestDepth++;
  deferredFrame++;
  // The cycle check reads the queue, so it has to come before takeDeferredRoots().
  for (uint32_t i = 0; i < deferredQueue.size(); i++)
    if (const NodeSlot *s = slot(deferredQueue[i]); s && s->has2(NODE2_IN_DEFERRED_QUEUE))
      checkCrossFrameCycle(deferredQueue[i]);
  NodeList roots;
  takeDeferredRoots(roots);

  const int64_t recalcStart = clock.refTicks();
  onEnterRecalc();
  computedRecalcs = 0;
  NodeList dirty, changed;
  takeDirtyNodes(dirty);
  // The state is tested again for each node because an earlier pull may already have brought this
  // one up to date.
  for (const NodeId &d : dirty)
    if (const NodeSlot *s = slot(d); s && s->dirtyState != 0 && s->has(NODE_CONSUMED))
      pull(d, changed);
  // Unconsumed nodes stay dirty until they are read: they are listed for the next update again.
  for (const NodeId &d : dirty)
    if (NodeSlot *s = slot(d); s && s->dirtyState != 0)
      setDirty(d, *s, s->dirtyState);
  onExitRecalc();
  const int recalcUsec = clock.usecSince(recalcStart);

  // The marks merge both lists without repeats: changed A, B and roots B, C give A, B, C, so the
  // watchers of B are told once.
  for (const NodeId &c : changed)
    if (NodeSlot *s = slot(c))
      s->set2(NODE2_VISIT_MARK, true);
  for (const NodeId &r : roots)
    if (const NodeSlot *s = slot(r); s && !s->has2(NODE2_VISIT_MARK))
      changed.push_back(r);
  bool result = true;
  for (const NodeId &c : changed)
  {
    // The slot is looked up again, since a watcher called earlier in this loop may have destroyed
    // the node.
    if (NodeSlot *s = slot(c))
      s->set2(NODE2_VISIT_MARK, false);
    // The call stands left of && so that one failure does not keep later nodes from being
    // notified.
    result = notifyWatchers(c) && result;
  }
  const int64_t notifyStart = clock.refTicks();
  result = callScriptSubscribers(NodeId(), changed) && result;
  const int notifyUsec = clock.usecSince(notifyStart);
  onExitTriggerRoot();
  const int total = clock.usecSince(started);
  usecUpdateDeferred += uint32_t(total);
  accountSlowUpdate(total, recalcUsec, notifyUsec);
  return result;
}

void ObservablesGraph::recalcAllComputedValues()
{
  // Marking is finished before the first pull, so no recalculation reads a computed source that
  // still passes for current.
  for (uint32_t i = 0; i < slots.size(); i++)
    if (slots[i].has(NODE_ALIVE) && slots[i].has(NODE_IS_COMPUTED))
      setDirty(slot_id(i, slots[i]), slots[i], 2);
  triggerNestDepth++;
  NodeList changed;
  // The size is read anew on each pass, which also covers nodes created by a compute function.
  // Unconsumed nodes keep their dirty state.
  for (uint32_t i = 0; i < slots.size(); i++)
    if (slots[i].has(NODE_ALIVE) && slots[i].has(NODE_IS_COMPUTED) && slots[i].dirtyState != 0 &&
        slots[i].has(NODE_CONSUMED))
      pull(slot_id(i, slots[i]), changed);
  for (const NodeId &c : changed)
    notifyWatchers(c);
  callScriptSubscribers(NodeId(), changed);
  onExitTriggerRoot();
}
} // namespace sqfrp
