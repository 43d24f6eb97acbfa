// A project whose host collects the events itself: each event becomes a queued message that poll() delivers
// on the host's thread. Runs of progress messages are merged so that a slow host never sees stale values.
#pragma once
#include "zvd_project.h"
#include <deque>

class ZvdProjectPoll final : public ZvdProject
{
public:
  // One queued callback.
  class PollMessage : public ZvdRtti
  {
  public:
    void *cast(ZvdTypeId) override { return nullptr; }
    virtual ~PollMessage() = default;
    virtual void act(IZovix2DownloaderProjectCB *cb) = 0;
  };

  ZvdProjectPoll(ZvdLoader &loader, const zv::string &name, const ZvPath &folder, IZovix2DownloaderProjectCB *callback);
  ~ZvdProjectPoll() override;

  // Delivers the oldest message; true while more are queued.
  bool poll() override;
  // Drops every queued message undelivered.
  void clear();
  size_t queued() const;

  void onStateChanged(int state, int prev) override;
  void onProgress(float percent) override;
  void onNewError(int code) override;
  void onNetStatus(const Zovix2DownloaderNetStatus *status) override;
  void onTerminated() override;
  void onCheckDone(ZvdStrings *broken) override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onFilesToDownload(ZvdStrings *files, int64_t missingBytes, int64_t selectedBytes) override;
  void onPackComplete(const zv::string &pack) override;
  void onTorrentPause(bool paused) override;

private:
  void push(PollMessage *m);

  mutable ZvCriticalSection queueLock;
  std::deque<PollMessage *> queue;
};
