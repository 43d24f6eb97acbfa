/*
 * Loads the Steam library at run time and controls its overlay. SteamPopupAsync::init checks the
 * environment and the file, opens the library and leaves the slow start to a SteamInitAsync job,
 * which publishes steamUtils and inited together under crit. The other calls take crit and test
 * inited first, so they can come at any time. initEnded lets a caller wait for the job, whether it
 * succeeded or not.
 */
#include "steamLoader.h"
#include "steamApi.h"
#include <script/scriptHost.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_sysHandle.h>
#include <zovix2/zv_thread.h>
#include <dlfcn.h>
#include <mutex>
#include <string.h>
#include <unistd.h>

namespace
{
struct ZvDylibClose
{
  void operator()(void *h) const
  {
    if (h)
      dlclose(h);
  }
};

// steamUtils and callSteamAPI_Shutdown lead into this library and are valid only while it stays
// open.
ZvSysHandle<void *, ZvDylibClose> apiDll;
ZvCriticalSection crit;
// Guarded by crit; while true, steamUtils and callSteamAPI_Shutdown are not null.
bool inited = false;
// Remembers a setTopRight call that came before the start was finished.
bool setTopRightAfterInit = false;
ISteamUtils *steamUtils = nullptr;
SteamAPI_Shutdown_fn callSteamAPI_Shutdown = nullptr;
// Set whenever no initialisation is running.
ZvEvent initEnded;

template <typename F>
F lookup(const char *name)
{
  // Null when the library lacks the name, so each result needs a test before it is called.
  return reinterpret_cast<F>(dlsym(apiDll.get(), name));
}

class SteamInitAsync final : public ZvBetterThread
{
public:
  SteamInitAsync() : ZvBetterThread("Steam API initialization") {}
  ~SteamInitAsync() override
  {
    stopEvent.set();
    // Keeps the object alive until its thread has finished. run tests stopEvent between the
    // library calls, so a stop waits for the current call at most.
    doneEvent.wait(-1);
  }

  void action() override
  {
    // A failed library is unloaded before initEnded is set, so a woken waiter never meets it half
    // closed.
    if (!run())
      apiDll.reset();
    initEnded.set();
  }

private:
  // False: the library is unloaded. A stop before the library was touched keeps it.
  bool run()
  {
    if (stopEvent.check())
      return true;
    auto steamInit = lookup<SteamAPI_Init_fn>("SteamAPI_Init");
    if (!steamInit)
      return fail("SteamAPI_Init not found in steam_api library");
    // Looked up before SteamAPI_Init is called, so a library that offers no way to shut down is
    // never started.
    callSteamAPI_Shutdown = lookup<SteamAPI_Shutdown_fn>("SteamAPI_Shutdown");
    if (!callSteamAPI_Shutdown)
      return fail("SteamAPI_Shutdown not found in steam_api library");
    auto utilsFn = lookup<SteamUtils_fn>("SteamUtils");
    auto createInterface = lookup<SteamInternal_CreateInterface_fn>("SteamInternal_CreateInterface");
    if (stopEvent.check())
      return false;
    if (!steamInit())
      return fail("SteamAPI_Init() returned false");
    if (stopEvent.check())
      return false;
    ISteamUtils *utils = nullptr;
    // The direct SteamUtils entry is preferred; the interface factory, which also needs a pipe, is
    // tried only when the library doesn't export it.
    if (utilsFn)
    {
      utils = utilsFn();
      if (!utils)
        return fail("SteamUtils() returned NULL");
    }
    else if (createInterface)
    {
      auto getPipe = lookup<SteamAPI_GetHSteamPipe_fn>("SteamAPI_GetHSteamPipe");
      if (!getPipe)
        return fail("SteamAPI_GetHSteamPipe not found in steam_api library");
      auto *client = static_cast<ISteamClient *>(createInterface(STEAM_CLIENT_VERSION));
      if (!client)
        return fail("SteamInternal_CreateInterface() returned NULL");
      if (stopEvent.check())
        return false;
      utils = client->GetISteamUtils(getPipe(), STEAM_UTILS_VERSION);
      if (!utils)
        return fail("ISteamClient::GetISteamUtils() returned NULL");
    }
    else
      return fail("Both SteamUtils() and SteamInternal_CreateInterface() not found in steam_api.dll");
    logmessage(LOGLEVEL_DEBUG, "Steam API initialized");
    if (stopEvent.check())
      return true;
    std::lock_guard<const ZvCriticalSection> g(crit);
    steamUtils = utils;
    inited = true;
    // Done under the same lock as inited: a setTopRight call either came earlier and is seen here,
    // or comes later and finds inited set.
    if (setTopRightAfterInit)
    {
      steamUtils->SetOverlayNotificationPosition(STEAM_POSITION_TOP_RIGHT);
      setTopRightAfterInit = false;
    }
    return true;
  }

  static bool fail(const char *why)
  {
    logmessage(LOGLEVEL_DEBUG, "%s", why);
    return false;
  }
};

struct InitEndedAtStart
{
  // Lets waitInitEnded return at once if init was never called. The object is defined after
  // initEnded because globals in one file are built in order of definition.
  InitEndedAtStart() { initEnded.set(); }
} init_ended_at_start;
} // namespace

bool is_launched_from_steam()
{
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, "SteamAppId", 10) == 0)
      return true;
  return false;
}

bool SteamPopupAsync::init()
{
  if (!is_launched_from_steam())
  {
    logmessage(LOGLEVEL_DEBUG, "Not using Steam API because isn't running under Steam");
    return false;
  }
  // Beside the executable only: neither the working folder nor the library path is searched.
  const ZvPath path = ZvFs::getCurrentExePath().base().append("libsteam_api.so");
  if (!ZvFs::fileExists(path))
  {
    logmessage(LOGLEVEL_DEBUG, "%s not found, Steam API inaccessible", path.c_str());
    return false;
  }
  apiDll.reset();
  apiDll.reset(dlopen(path.c_str(), RTLD_LAZY));
  if (!apiDll)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't load %s, Steam API inaccessible", path.c_str());
    return false;
  }
  // Reset before the job is added: a quick job could otherwise set the event first, and this reset
  // would leave waiters without a signal.
  initEnded.reset();
  running_threads.add(new SteamInitAsync);
  // True means the start is under way, not that Steam is usable.
  return true;
}

void SteamPopupAsync::setTopRight()
{
  std::lock_guard<const ZvCriticalSection> g(crit);
  if (inited)
    steamUtils->SetOverlayNotificationPosition(STEAM_POSITION_TOP_RIGHT);
  else
    setTopRightAfterInit = true;
}

bool SteamPopupAsync::overlayNeedRedraw()
{
  std::lock_guard<const ZvCriticalSection> g(crit);
  return inited && steamUtils->BOverlayNeedsPresent();
}

void SteamPopupAsync::shutdown()
{
  std::lock_guard<const ZvCriticalSection> g(crit);
  if (!inited)
    return;
  // Called while the library is still open, since its code lives there; the pointers into it are
  // cleared afterwards.
  callSteamAPI_Shutdown();
  apiDll.reset();
  callSteamAPI_Shutdown = nullptr;
  steamUtils = nullptr;
  inited = false;
}

bool SteamPopupAsync::waitInitEnded(int ms) { return initEnded.wait(ms); }
