// Shared by the download tests: the host's side of a download, and a loader that keeps to this machine.
#pragma once
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <zvd_callbackPrinter.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvdtest
{
// The host's side of a download: the states, the progress and the end it was told of.
class RecordingHost final : public ZvdCallbackPrinter
{
public:
  RecordingHost() : ZvdCallbackPrinter([this](const std::string &line) {
    std::lock_guard<std::mutex> g(mutex);
    lines.push_back(line);
  }) {}
  bool has(const std::string &line)
  {
    std::lock_guard<std::mutex> g(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void onProjectState(int s, int prev) override
  {
    {
      std::lock_guard<std::mutex> g(mutex);
      states.push_back(s);
    }
    ZvdCallbackPrinter::onProjectState(s, prev);
  }
  void onProgress(float percent) override { lastProgress = percent; }
  void onFileComplete(const char *) override { ++filesComplete; }
  void onDownloadDone() override { done = true; }
  void onError(int code) override { error = code; }
  bool sawState(int s)
  {
    std::lock_guard<std::mutex> g(mutex);
    return std::find(states.begin(), states.end(), s) != states.end();
  }

  std::mutex mutex;
  std::vector<int> states;
  std::vector<std::string> lines;
  std::atomic<float> lastProgress{-1.0f};
  std::atomic<int> filesComplete{0};
  std::atomic<bool> done{false};
  std::atomic<int> error{-1};
};

// Every callback as the test host prints it.
class LineHost final : public ZvdCallbackPrinter
{
public:
  LineHost() : ZvdCallbackPrinter([this](const std::string &line) {
    std::lock_guard<std::mutex> g(mutex);
    lines.push_back(line);
  })
  {
  }
  std::vector<std::string> all()
  {
    std::lock_guard<std::mutex> g(mutex);
    return lines;
  }
  bool has(const std::string &line)
  {
    const std::vector<std::string> l = all();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // True when the lines occur in this order (others may lie between).
  bool inOrder(const std::vector<std::string> &want)
  {
    size_t k = 0;
    for (const std::string &l : all())
      if (k < want.size() && l == want[k])
        ++k;
    return k == want.size();
  }

private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

inline bool wait_for(const std::function<bool()> &f, int seconds)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until)
  {
    if (f())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

inline ZvdLoader *local_loader()
{
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  l->setDHT(false);
  l->setLSD(false);
  l->setPortMapping(false);
  l->setListenAddress("127.0.0.1");
  l->setLookupPorts(0, 0);
  return l;
}

// The game folder "dst" downloaded from a plain seed of "src/game"; the host and loader stay for more steps.
struct Downloaded
{
  RecordingHost host;
  ZvdLoader *loader = local_loader();
  IZovix2DownloaderProject *project = nullptr;
  ~Downloaded()
  {
    if (project)
      project->stop();
    loader->free();
  }
};
} // namespace zvdtest
