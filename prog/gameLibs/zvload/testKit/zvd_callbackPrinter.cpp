/*
 * Turns a project's callbacks and its statistics into lines of text that can be printed, searched
 * or waited for. A callback formats its arguments with the helpers in zvdkit and passes the line
 * to emit, which records it, hands it to the sink and wakes waitFor. Statistics take the same path
 * through metric_line, so both kinds share one order. One mutex guards the recorded lines, and the
 * sink runs while it is held, so a sink must not call emit, lines, has or waitFor. usePoll
 * differs: it counts the question and writes no line.
 */
#include "zvd_callbackPrinter.h"
#include <chrono>
#include <stdio.h>

namespace zvdkit
{
std::string quote(const char *s)
{
  if (!s)
    return "-";
  std::string out = "\"";
  for (const char *p = s; *p; p++)
  {
    // As a signed char, a byte from 0x80 up would be negative and fall under the 0x20 test. The
    // cast lets UTF-8 text pass through unchanged.
    const unsigned char c = (unsigned char)*p;
    if (c == '\\' || c == '"')
    {
      out += '\\';
      out += char(c);
    }
    else if (c < 0x20 || c == 0x7f)
    {
      char buf[8];
      // A line feed becomes \x0A, which is four characters and the terminator, so 8 bytes are
      // enough.
      snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    }
    else
      out += char(c);
  }
  return out + "\"";
}

std::string list_text(IZovix2Strings *list)
{
  if (!list)
    return "-";
  // The count comes first, so an empty list prints "0" and differs from a null list, "-". Two
  // entries a and b give: 2 "a" "b".
  std::string out = std::to_string(list->count());
  for (unsigned i = 0; i < list->count(); i++)
    out += " " + quote(list->get(i));
  return out;
}

std::string net_status_text(const Zovix2DownloaderNetStatus &s)
{
  char buf[1024];
  // The casts to long long make the arguments fit %lld whatever integer types the fields have.
  snprintf(buf, sizeof(buf),
    "progress=%.2f paused=%d torrentSize=%lld rest=%lld total=%lld downloaded=%lld uploaded=%lld numPeers=%d "
    "p2pPeers=%d webSeeds=%d uploadSpeed=%lld p2pSpeed=%lld webSpeed=%lld eta=%lld activeTime=%lld "
    "finishedTime=%lld seedingTime=%lld",
    s.progress, s.paused ? 1 : 0, (long long)s.torrentSize, (long long)s.rest, (long long)s.total,
    (long long)s.downloaded, (long long)s.uploaded, s.numPeers, s.p2pPeers, s.webSeeds, (long long)s.uploadSpeed,
    (long long)s.p2pSpeed, (long long)s.webSpeed, (long long)s.eta, (long long)s.activeTime, (long long)s.finishedTime,
    (long long)s.seedingTime);
  return buf;
}

static std::string float_text(float v)
{
  char buf[64];
  // The longest finite float takes 43 characters here: a sign, 39 digits, the point and two
  // decimals.
  snprintf(buf, sizeof(buf), "%.2f", v);
  return buf;
}
} // namespace zvdkit

using namespace zvdkit;

void ZvdCallbackPrinter::emit(const std::string &line)
{
  {
    std::lock_guard<std::mutex> g(mutex);
    recorded.push_back(line);
    // Calling the sink under the lock keeps its output in the same order as the recorded lines
    // when callbacks come from several threads.
    if (sink)
      sink(line);
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  cond.notify_all();
}

std::vector<std::string> ZvdCallbackPrinter::lines() const
{
  std::lock_guard<std::mutex> g(mutex);
  // The copy is made under the lock, so the caller can walk it while more callbacks arrive.
  return recorded;
}

bool ZvdCallbackPrinter::has(const std::string &prefix) const
{
  std::lock_guard<std::mutex> g(mutex);
  // A plain prefix test: "onError 1" also matches "onError 12", and an empty prefix matches as
  // soon as one line is recorded.
  for (const std::string &l : recorded)
    if (l.compare(0, prefix.size(), prefix) == 0)
      return true;
  return false;
}

bool ZvdCallbackPrinter::waitFor(const std::string &prefix, int ms) const
{
  std::unique_lock<std::mutex> g(mutex);
  // The test runs before the first wait and looks at the lines already recorded, so a line that
  // came before the call is found at once.
  return cond.wait_for(g, std::chrono::milliseconds(ms), [&] {
    for (const std::string &l : recorded)
      if (l.compare(0, prefix.size(), prefix) == 0)
        return true;
    return false;
  });
}

void ZvdCallbackPrinter::onProjectState(int state, int prev)
{
  emit("onProjectState " + std::to_string(state) + " " + std::to_string(prev));
}
void ZvdCallbackPrinter::onProgress(float percent) { emit("onProgress " + float_text(percent)); }
void ZvdCallbackPrinter::onNetworkStatus(const Zovix2DownloaderNetStatus *s)
{
  emit(s ? "onNetworkStatus " + net_status_text(*s) : std::string("onNetworkStatus -"));
}
void ZvdCallbackPrinter::onPackComplete(const char *pack) { emit("onPackComplete " + quote(pack)); }
void ZvdCallbackPrinter::onFileComplete(const char *path) { emit("onFileComplete " + quote(path)); }
void ZvdCallbackPrinter::onActionTerminated() { emit("onActionTerminated"); }
void ZvdCallbackPrinter::onBrokenFiles(IZovix2Strings *files) { emit("onBrokenFiles " + list_text(files)); }
void ZvdCallbackPrinter::onFilesCheckDone() { emit("onFilesCheckDone"); }
void ZvdCallbackPrinter::onDownloadDone() { emit("onDownloadDone"); }
void ZvdCallbackPrinter::onUninstallDone() { emit("onUninstallDone"); }
void ZvdCallbackPrinter::onPurifyDone() { emit("onPurifyDone"); }
void ZvdCallbackPrinter::onError(int code) { emit("onError " + std::to_string(code)); }
void ZvdCallbackPrinter::onTorrentPause(bool paused) { emit(std::string("onTorrentPause ") + (paused ? "1" : "0")); }
void ZvdCallbackPrinter::onFilesToDownload(IZovix2Strings *files)
{
  // Emitted before the confirmation, so the file list is printed ahead of whatever confirming sets
  // off. The mutex is free again by then, and callbacks made from within confirmDownload can emit.
  emit("onFilesToDownload " + list_text(files));
  if (confirmProject)
    confirmProject->confirmDownload();
}
void ZvdCallbackPrinter::onDownloadSize(int64_t missingBytes, int64_t selectedBytes)
{
  emit("onDownloadSize " + std::to_string(missingBytes) + " " + std::to_string(selectedBytes));
}
void ZvdCallbackPrinter::onOldZvpUpdateFiles(IZovix2Strings *files) { emit("onOldZvpUpdateFiles " + list_text(files)); }
IZovix2String *ZvdCallbackPrinter::onFileUnpack(const char *target, const char *entryName, UnpackType type)
{
  emit("onFileUnpack " + quote(target) + " " + quote(entryName) + " " + std::to_string(int(type)));
  return nullptr;
}
bool ZvdCallbackPrinter::usePoll() const
{
  pollAsked++;
  return poll;
}

static std::string metric_line(const char *kind, const char *name, const std::string &value, const ZvdStatTag *tags,
  unsigned n)
{
  std::string line = std::string(kind) + " " + quote(name) + " " + value;
  // A null tag array is treated as no tags, whatever n says. A full line looks like: statCounter
  // "m" 1 "k"="v".
  for (unsigned i = 0; tags && i < n; i++)
    line += " " + quote(tags[i].name) + "=" + quote(tags[i].value);
  return line;
}

void ZvdStatsPrinter::counter(const char *name, long value, const ZvdStatTag *tags, unsigned n)
{
  out.emit(metric_line("statCounter", name, std::to_string(value), tags, n));
}
void ZvdStatsPrinter::gauge(const char *name, long value, const ZvdStatTag *tags, unsigned n)
{
  out.emit(metric_line("statGauge", name, std::to_string(value), tags, n));
}
void ZvdStatsPrinter::time(const char *name, float value, const ZvdStatTag *tags, unsigned n)
{
  // Two decimals are kept, so 1.234 is printed as 1.23.
  out.emit(metric_line("statTime", name, float_text(value), tags, n));
}
