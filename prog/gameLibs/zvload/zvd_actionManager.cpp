// The project's action thread and the default behaviour of actions.
#include "zvd_project.h"
#include <zovix2/zv_debug.h>
#include <stdlib.h>
#include <time.h>

ZvdProject::Action::~Action() { ZvDebug::out("%s destructor", name.c_str()); }

void ZvdProject::Action::onStop()
{
  ZvDebug::out("Action \"%s\" stopped", name.c_str());
  project.onTerminated();
}

ZvdProject::ActionManager::ActionManager(ZvdProject &project, const zv::string &projectName) :
  ZvBetterThread(projectName + " action manager"), project(&project)
{}

ZvdProject::ActionManager::~ActionManager()
{
  stopEvent.set();
  doneEvent.wait(-1);
  delete pending;
  pending = nullptr;
  delete current;
  current = nullptr;
}

// Actions are let go and lines logged only after the lock is released: a log sink may call back into the project,
// which takes the lock, while the log holds its own.
static void drop_pending(ZvdProject::Action *a)
{
  if (!a)
    return;
  ZvDebug::out("Pending action \"%s\" cancelled before run", a->getName().c_str());
  delete a;
}

void ZvdProject::ActionManager::add(Action *a)
{
  lock.lock();
  Action *old = pending;
  pending = a;
  if (current)
    current->stopEvent.set();
  wake.set();
  lock.unlock();
  drop_pending(old);
}

void ZvdProject::ActionManager::cancelPendingAction()
{
  lock.lock();
  Action *old = pending;
  pending = nullptr;
  lock.unlock();
  drop_pending(old);
}

void ZvdProject::ActionManager::stopAll()
{
  lock.lock();
  Action *old = pending;
  pending = nullptr;
  if (current)
    current->stopEvent.set();
  lock.unlock();
  drop_pending(old);
}

bool ZvdProject::ActionManager::stopOnlyCurrent()
{
  lock.lock();
  if (current)
  {
    current->stopEvent.set();
    wake.set();
  }
  const bool nothingWaits = pending == nullptr;
  lock.unlock();
  return nothingWaits;
}

void ZvdProject::ActionManager::switchActions()
{
  lock.lock();
  Action *next = pending;
  if (next)
  {
    current = next;
    pending = nullptr;
  }
  lock.unlock();
  if (next) // still alive: only this thread deletes the current action
    ZvDebug::out("Going to action \"%s\"", next->getName().c_str());
}

#define ZVD_FORWARD_TO_CURRENT(call) \
  lock.lock();                       \
  if (current)                       \
    current->call;                   \
  lock.unlock()

void ZvdProject::ActionManager::connectPeers(const ZvdEndpoints &peers) { ZVD_FORWARD_TO_CURRENT(connectPeers(peers)); }
void ZvdProject::ActionManager::pause() { ZVD_FORWARD_TO_CURRENT(pause()); }
void ZvdProject::ActionManager::resume() { ZVD_FORWARD_TO_CURRENT(resume()); }
void ZvdProject::ActionManager::confirmDownload() { ZVD_FORWARD_TO_CURRENT(confirmDownload()); }
void ZvdProject::ActionManager::onPackPriorityChanged(const zv::string &pack, uint32_t priority)
{
  ZVD_FORWARD_TO_CURRENT(onPackPriorityChanged(pack, priority));
}

bool ZvdProject::ActionManager::isPaused()
{
  lock.lock();
  const bool paused = current && current->isPaused();
  lock.unlock();
  return paused;
}

void *ZvdProject::ActionManager::cast(ZvdTypeId id)
{
  lock.lock();
  void *p = current ? current->cast(id) : nullptr;
  lock.unlock();
  return p;
}

void ZvdProject::ActionManager::action()
{
  srand(unsigned(::time(nullptr)));
  for (;;)
  {
    ZvEvent::waitMultiple(stopEvent, wake, -1);
    if (stopEvent.check())
      break;
    wake.reset();
    switchActions();
    if (!current) // read without the lock: only this thread fills or empties the slot
      continue;
    if (!project->takeFolder(current->makesFolder()))
      ZvDebug::out("Delete unstarted action \"%s\"", current->getName().c_str());
    else if (current->init())
    {
      current->action();
      ZvDebug::out("Delete complete action \"%s\"", current->getName().c_str());
    }
    else
    {
      project->onError(ZV2_ERROR_ZVP);
      ZvDebug::out("Delete uninited action \"%s\"", current->getName().c_str());
    }
    lock.lock();
    Action *done = current;
    current = nullptr;
    lock.unlock();
    delete done;
    // After the action's end: its torrent and files are closed.
    project->releaseFolder();
  }
}
