// A host's callbacks as text: one line per callback in arrival order, the callback's name followed by its
// arguments. Used by the test host and by in-process tests, which can wait for lines.
#pragma once
#include "zvd_downloader.h"
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zvdkit
{
// Quoted with \\, \" and \xHH for bytes below 0x20 and 0x7f; null prints as -.
std::string quote(const char *s);
std::string list_text(IZovix2Strings *list);
std::string net_status_text(const Zovix2DownloaderNetStatus &s);
} // namespace zvdkit

class ZvdCallbackPrinter : public IZovix2DownloaderProjectCB
{
public:
  using Sink = std::function<void(const std::string &line)>;

  explicit ZvdCallbackPrinter(Sink sink = Sink(), bool poll = false) : sink(std::move(sink)), poll(poll) {}
  virtual ~ZvdCallbackPrinter() = default;

  void onProjectState(int state, int prev) override;
  void onProgress(float percent) override;
  void onNetworkStatus(const Zovix2DownloaderNetStatus *status) override;
  void onPackComplete(const char *pack) override;
  void onFileComplete(const char *path) override;
  void onActionTerminated() override;
  void onBrokenFiles(IZovix2Strings *files) override;
  void onFilesCheckDone() override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onError(int code) override;
  void onTorrentPause(bool paused) override;
  void onFilesToDownload(IZovix2Strings *files) override;
  void onDownloadSize(int64_t missingBytes, int64_t selectedBytes) override;
  void onOldZvpUpdateFiles(IZovix2Strings *files) override;
  IZovix2String *onFileUnpack(const char *target, const char *entryName, UnpackType type) override;
  bool usePoll() const override;

  // Called with the project after onFilesToDownload when set (the host's --confirm).
  IZovix2DownloaderProject *confirmProject = nullptr;

  std::vector<std::string> lines() const;
  // Waits until a line starting with the prefix arrives; false after ms milliseconds.
  bool waitFor(const std::string &prefix, int ms) const;
  bool has(const std::string &prefix) const;
  unsigned usePollCalls() const { return pollAsked; }

  void emit(const std::string &line);

private:
  Sink sink;
  bool poll;
  mutable unsigned pollAsked = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable cond;
  std::vector<std::string> recorded;
};

// A statistics sink that prints every metric as one line.
class ZvdStatsPrinter : public IZovix2DownloaderStats
{
public:
  explicit ZvdStatsPrinter(ZvdCallbackPrinter &out) : out(out) {}
  virtual ~ZvdStatsPrinter() = default;
  void counter(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount) override;
  void gauge(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount) override;
  void time(const char *name, float value, const ZvdStatTag *tags, unsigned tagCount) override;

private:
  ZvdCallbackPrinter &out;
};
