/*
 * Asks the session whether a game has a newer version, and reads the local version as text.
 * check_game_update serves two kinds of caller: with a receiver it returns at once and the answer
 * arrives through callBool, without one it blocks until the answer or a stop event.
 * check_game_version uses the first form for the script's callback and can also start one periodic
 * thread, which uses the second form and sets needRestartLauncher when it finds an update. The
 * receivers given to the session delete themselves after their single answer.
 */
#include "gameVersionCheck.h"
#include "zvdownloadModule.h"
#include <debug/tmv_log.h>
#include <scriptCb.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_thread.h>
#include <zovix2/zv_timer.h>
#include <zovix2Session/izovix2_itemProc.h>
#include <zovix2Session/izovix2_results.h>
#include <zovix2Session/izovix2_session.h>
#include <memory>
#include <unistd.h>

extern IZovix2Session *zovix2;
extern ZvEvent script_stopped_evt;
extern ZvBetterThreadPool running_threads;

namespace
{
bool given(const char *s) { return s && *s; }

// The session's one answer to one check; gone after it. A waiting caller's receiver is shared with it, so
// that an answer coming after the caller gave up finds it still there.
class VersionCb final : public IZovix2Cb
{
public:
  VersionCb(IScriptCall *c, std::shared_ptr<SyncScriptCall> k) : call(c), keep(std::move(k)) {}
  void onMessage(int, void *, int, const void *result) override
  {
    // A non-null result means there is an update; ok is true because the session did answer.
    call->callBool(true, result != nullptr);
    delete this;
  }

private:
  IScriptCall *call;
  std::shared_ptr<SyncScriptCall> keep;
};

// The script side of checkGameVersion: its callback, run on the main thread with the answer.
class ScriptVersionCb final : public IScriptCall
{
public:
  explicit ScriptVersionCb(const Sqbind::Object &cb) : callback(cb) {}
  void callBool(bool ok, bool value) override
  {
    // After the scripts began to stop nothing is queued; the holder still releases the callback.
    if (!script_stopped_evt.check())
    {
      if (callback.get())
        (new ScriptCbOwnerBool(callback.take(), ok && value))->queue();
      else
        logdbg("Trying to call NULL script callback!");
    }
    delete this;
  }

private:
  // Private, so the object can only live on the heap and end in callBool, which must therefore be
  // called exactly once.
  ~ScriptVersionCb() = default;
  SqThreadHolder callback;
};

class VersionChecker : public ZvBetterThread
{
public:
  VersionChecker(const char *f, const char *n, const char *t) :
    ZvBetterThread("Periodic version check"), folder(f), name(n), tag(t ? t : "")
  {
  }
  ~VersionChecker() override
  {
    // Runs before the members are destroyed, so the timer and strings still exist while the thread
    // finishes.
    stopEvent.set();
    wait(~0u);
  }
  bool startTimer(unsigned ms) { return timer.start(ms); }
  void action() override
  {
    while (!stopEvent.check() && !script_stopped_evt.check())
    {
      if (timer.check())
      {
        if (script_stopped_evt.check())
          break;
        // Only a found update asks for the restart: 2 (no answer) is tried again next period.
        if (check_game_update(folder.c_str(), name.c_str(), tag.c_str(), nullptr, &stopEvent) == 1)
        {
          needRestartLauncher = true;
          break;
        }
      }
      // Short sleeps keep the reaction to a stop within about a tenth of a second, however long
      // the period is.
      usleep(100 * 1000);
    }
  }

private:
  ZvTimer timer;
  std::string folder, name, tag;
};

// Never reset, even after the thread has ended, so at most the first request with a period starts
// a checker; it is only compared with null, not followed.
std::atomic<VersionChecker *> periodicCheck{nullptr};
} // namespace

unsigned check_game_update(const char *folder, const char *name, const char *tag, IScriptCall *call, const ZvEvent *stop)
{
  if (!given(folder) || !given(name))
    return 0;
  const ZvPath path = getZvpPath(folder, name);
  // A missing manifest counts as an update: the receiver hears true and the result is 1, without
  // asking the session.
  if (!ZvFs::fileExists(path))
  {
    logdbg("%s not found", path.c_str());
    if (call)
      call->callBool(true, true);
    return 1;
  }
  std::shared_ptr<SyncScriptCall> sync;
  if (!call)
  {
    // Shared with VersionCb: if a stop event ends the wait below, this function returns while the
    // session may still answer into the object.
    sync = std::make_shared<SyncScriptCall>();
    call = sync.get();
  }
  Zovix2AsyncCall async;
  async.callback = new VersionCb(call, sync);
  IZovix2ItemProc *item = zovix2 ? zovix2->item() : nullptr;
  const Zovix2Status st = !item ? ZOVIX2_FAILED
                          : given(tag) ? item->checkTagVersionAsync(folder, name, tag, &async)
                                       : item->checkVersionAsync(folder, name, &async);
  if (st != ZOVIX2_OK)
  {
    // No answer will come: the receiver hears it now.
    logdbg("Couldn't check the version of %s, status %d", name, int(st));
    // onMessage would have deleted the callback object, but it will not run. The receiver outlives
    // this: sync still holds a waiting one, and a script receiver deletes itself in callBool, so
    // call must not be used afterwards.
    delete static_cast<VersionCb *>(async.callback);
    call->callBool(false, false);
  }
  // With the caller's own receiver 0 says nothing about the version; the answer goes through
  // callBool.
  if (!sync)
    return 0;
  // stop stands last so that a null one can be left out by passing a count of 2.
  const ZvEvent *events[3] = {&sync->done, &script_stopped_evt, stop};
  ZvEvent::waitMultiple(events, stop ? 3 : 2, -1);
  // Without an answer the result is 2, which the periodic check does not take for an update.
  return sync->done.check() ? unsigned(sync->result) : 2u;
}

void check_game_version(const char *folder, const char *name, const char *tag, const Sqbind::Object &callback, int period)
{
  if (!given(folder) || !given(name) || callback.IsNull())
    return;
  if (!periodicCheck.load() && period > 0)
  {
    auto *checker = new VersionChecker(folder, name, tag);
    // Started before the thread is handed to the pool, so action finds the timer running. The
    // period is in seconds: 60 becomes 60000 ms.
    checker->startTimer(unsigned(period) * 1000u);
    periodicCheck = checker;
    running_threads.add(checker);
  }
  // One check runs at once for the callback, with or without a period; the periodic thread never
  // calls the script.
  check_game_update(folder, name, tag, new ScriptVersionCb(callback));
}

bool periodic_version_check_started() { return periodicCheck.load() != nullptr; }

std::string get_local_game_version(const char *folder, const char *name)
{
  if (!given(folder) || !given(name) || !zovix2)
    return std::string();
  IZovix2Binary *block = nullptr;
  if (zovix2->item()->getLocalVersionSync(folder, name, &block) != ZOVIX2_OK)
    return std::string();
  std::string text;
  // A block that is empty or begins with a zero byte counts as no version, and the text stays
  // empty.
  if (block && block->size() > 0 && block->data() && block->data()[0] != 0)
    text.assign(block->data(), block->size());
  if (block)
    block->free();
  return text;
}

const char *zvdownload_get_local_game_version(const char *folder, const char *name)
{
  // The std::string is a temporary that ends with this statement, so its own pointer could not be
  // returned directly.
  return zvdownload_ret_text(get_local_game_version(folder, name).c_str());
}
