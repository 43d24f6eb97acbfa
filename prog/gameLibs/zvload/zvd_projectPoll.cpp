// The polled project: its message family and queue.
#include "zvd_projectPoll.h"
#include <mutex>

namespace
{
using Guard = std::lock_guard<ZvCriticalSection>;
using Msg = ZvdProjectPoll::PollMessage;

// Holds its own copy of both values, since the project's state may have moved on by the time the
// host polls.
class PollMessageStatus final : public Msg
{
public:
  PollMessageStatus(int state, int prev) : state(state), prev(prev) {}
  void act(IZovix2DownloaderProjectCB *cb) override { cb->onProjectState(state, prev); }
  int32_t state, prev;
};

class PollMessageProgress final : public Msg
{
public:
  explicit PollMessageProgress(int percent) : percent(percent) {}
  // Lets ZvdProjectPoll::onProgress recognise a progress message at the end of the queue; the
  // other messages keep the base's null answer.
  void *cast(ZvdTypeId id) override { return id == ZVD_TYPE_PROGRESS_POLL ? this : nullptr; }
  void act(IZovix2DownloaderProjectCB *cb) override { cb->onProgress(float(percent)); }
  int32_t percent;
};

class PollMessageNetStatus final : public Msg
{
public:
  // Copies the status, so the caller's struct need not outlive the call.
  explicit PollMessageNetStatus(const Zovix2DownloaderNetStatus &s) : status(s) {}
  void act(IZovix2DownloaderProjectCB *cb) override { cb->onNetworkStatus(&status); }
  Zovix2DownloaderNetStatus status;
};

// A message that calls one argument-less callback.
template <void (IZovix2DownloaderProjectCB::*Call)()>
class Plain final : public Msg
{
public:
  void act(IZovix2DownloaderProjectCB *cb) override { (cb->*Call)(); }
};

// A message that owns a list until it is delivered.
class WithList : public Msg
{
public:
  explicit WithList(ZvdStrings *list) : list(list) {}
  // Frees the list of a message that was never delivered, as when clear() drops it.
  ~WithList() override
  {
    if (list)
      list->free();
  }

protected:
  // The pointer is set to null so that the destructor doesn't free the list a second time.
  void release()
  {
    if (list)
      list->free();
    list = nullptr;
  }
  ZvdStrings *list;
};

class PollMessageCheckDone final : public WithList
{
public:
  using WithList::WithList;
  // Makes the same choice as ZvdProject::onCheckDone: a null list is a result of its own and
  // reaches the host as onFilesCheckDone.
  void act(IZovix2DownloaderProjectCB *cb) override
  {
    if (!list)
    {
      cb->onFilesCheckDone();
      return;
    }
    cb->onBrokenFiles(list);
    release();
  }
};

class PollMessageFilesToDownload final : public WithList
{
public:
  PollMessageFilesToDownload(ZvdStrings *list, int64_t missing, int64_t selected) :
    WithList(list), missingBytes(missing), selectedBytes(selected)
  {}
  // Keeps the order of the direct forwarder, list first and sizes second. The list is not null
  // here, because onFilesToDownload queues nothing without one.
  void act(IZovix2DownloaderProjectCB *cb) override
  {
    cb->onFilesToDownload(list);
    release();
    cb->onDownloadSize(missingBytes, selectedBytes);
  }
  int64_t missingBytes, selectedBytes;
};

class PollMessageError final : public Msg
{
public:
  explicit PollMessageError(int code) : code(code) {}
  void act(IZovix2DownloaderProjectCB *cb) override { cb->onError(code); }
  int32_t code;
};

class PollMessageTorrentPause final : public Msg
{
public:
  explicit PollMessageTorrentPause(bool paused) : paused(paused) {}
  void act(IZovix2DownloaderProjectCB *cb) override { cb->onTorrentPause(paused); }
  bool paused;
};

class PollMessagePackComplete final : public Msg
{
public:
  explicit PollMessagePackComplete(const zv::string &pack) : pack(pack) {}
  void act(IZovix2DownloaderProjectCB *cb) override { cb->onPackComplete(pack.c_str()); }
  // A copy, since the message outlives the call that delivered the name.
  zv::string pack;
};
} // namespace

ZvdProjectPoll::ZvdProjectPoll(ZvdLoader &loader, const zv::string &name, const ZvPath &folder,
  IZovix2DownloaderProjectCB *callback) :
  ZvdProject(loader, name, folder, callback)
{}

ZvdProjectPoll::~ZvdProjectPoll()
{
  // The action thread must not queue into a half-destroyed project: end it before the queue goes.
  stopAllActions();
  // The queue is emptied after the thread has ended, because actions may still queue messages
  // while they are being stopped.
  shutdownActions();
  clear();
}

// Takes ownership: the message is deleted by poll() after delivery, by clear(), or by onProgress
// when a newer value replaces it.
void ZvdProjectPoll::push(PollMessage *m)
{
  Guard g(queueLock);
  queue.push_back(m);
}

bool ZvdProjectPoll::poll()
{
  PollMessage *m = nullptr;
  {
    Guard g(queueLock);
    if (queue.empty())
      return false;
    // Taken off the queue before it runs, so a callback that calls clear() or poll() can't reach
    // the same message again.
    m = queue.front();
    queue.pop_front();
  }
  // No lock while the host runs: its callback may call the project, which queues more.
  m->act(callback);
  delete m;
  // The queue is looked at afresh, so messages queued during the callback count in the answer.
  Guard g(queueLock);
  return !queue.empty();
}

void ZvdProjectPoll::clear()
{
  Guard g(queueLock);
  for (PollMessage *m : queue)
    delete m;
  queue.clear();
}

size_t ZvdProjectPoll::queued() const
{
  std::lock_guard<ZvCriticalSection> g(queueLock);
  return queue.size();
}

void ZvdProjectPoll::onStateChanged(int newState, int prev) { push(new PollMessageStatus(newState, prev)); }

// Replaces progress at the end of the queue but never reaches past another message, so the order
// of events holds. With state, 10 queued, a report of 11.7 leaves state, 11: the fraction is cut
// off. Removal and insertion share one lock, so no other message gets in between.
void ZvdProjectPoll::onProgress(float percent)
{
  Guard g(queueLock);
  while (!queue.empty() && queue.back()->cast(ZVD_TYPE_PROGRESS_POLL))
  {
    delete queue.back();
    queue.pop_back();
  }
  queue.push_back(new PollMessageProgress(int(percent)));
}

void ZvdProjectPoll::onNewError(int code) { push(new PollMessageError(code)); }

void ZvdProjectPoll::onNetStatus(const Zovix2DownloaderNetStatus *status)
{
  if (status)
    push(new PollMessageNetStatus(*status));
}

void ZvdProjectPoll::onTerminated()
{
  // Held across onState as well, so poll() can't take the termination message until onState has
  // returned. Anything onState queues on this thread takes the lock again.
  Guard g(queueLock);
  queue.push_back(new Plain<&IZovix2DownloaderProjectCB::onActionTerminated>);
  onState(0, true);
}

void ZvdProjectPoll::onCheckDone(ZvdStrings *broken) { push(new PollMessageCheckDone(broken)); }
void ZvdProjectPoll::onDownloadDone() { push(new Plain<&IZovix2DownloaderProjectCB::onDownloadDone>); }
void ZvdProjectPoll::onUninstallDone() { push(new Plain<&IZovix2DownloaderProjectCB::onUninstallDone>); }
void ZvdProjectPoll::onPurifyDone() { push(new Plain<&IZovix2DownloaderProjectCB::onPurifyDone>); }

void ZvdProjectPoll::onFilesToDownload(ZvdStrings *files, int64_t missingBytes, int64_t selectedBytes)
{
  // Nothing is queued for a null list, whereas onCheckDone queues one because null has a meaning
  // there.
  if (files)
    push(new PollMessageFilesToDownload(files, missingBytes, selectedBytes));
}

void ZvdProjectPoll::onPackComplete(const zv::string &pack) { push(new PollMessagePackComplete(pack)); }
void ZvdProjectPoll::onTorrentPause(bool paused) { push(new PollMessageTorrentPause(paused)); }
