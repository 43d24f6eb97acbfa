// The real downloader behind a recorder: every setter call is logged as one line, then forwarded.
#pragma once
#include <zvd_downloader.h>
#include <mutex>
#include <string>
#include <vector>

namespace zvpmtest
{
// Stands between the code under test and a real downloader, passing each call on with its
// arguments unchanged. Some overrides first build a line from the method name and its arguments,
// separated by spaces, and hand it to note(); the others, such as addPeer or setDHT, only forward,
// so a call missing from the log may still have happened. Tests read the shared log through
// calls() and has(), and clear() starts a new phase. One mutex guards the log and nothing else, so
// the forwarded call runs without it.
class RecordingDownloader : public IZovix2Downloader
{
public:
  // The inner real is the parameter and the outer one the member. The pointer is kept but never
  // deleted here, so the wrapped object has to stay valid while calls are forwarded.
  explicit RecordingDownloader(IZovix2Downloader *real) : real(real) {}
  // The copy is made under the lock, so the caller can walk through it while other threads still
  // append.
  std::vector<std::string> calls()
  {
    std::lock_guard<std::mutex> g(m);
    return log;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(m);
    log.clear();
  }
  // Compares whole lines: after setBalancerSpeeds(10, 20) the line "setBalancerSpeeds 10 20" is
  // found, but "setBalancerSpeeds 10" is not.
  bool has(const std::string &line)
  {
    std::lock_guard<std::mutex> g(m);
    for (const std::string &l : log)
      if (l == line)
        return true;
    return false;
  }

  // Only the wrapped object gets the call. The recorder is not deleted, so its log stays readable
  // afterwards.
  void free() override { real->free(); }
  bool getStats(Zovix2DownloaderStats *out) override { return real->getStats(out); }
  void enableStatsd(IZovix2DownloaderStats *sink) override { real->enableStatsd(sink); }
  void addHttpSeed(const char *url, int tier) override
  {
    // The line is logged before the real call starts, so it is there even while that call is still
    // running. The url must not be null, because a std::string is built from it.
    note("addHttpSeed " + std::string(url) + " " + std::to_string(tier));
    real->addHttpSeed(url, tier);
  }
  void addHighbandHttpSeed(const char *url) override
  {
    note("addHighbandHttpSeed " + std::string(url));
    real->addHighbandHttpSeed(url);
  }
  void forceHttpSeed(const char *url) override
  {
    note("forceHttpSeed " + std::string(url));
    real->forceHttpSeed(url);
  }
  void setLookupPorts(uint16_t from, uint16_t to) override { real->setLookupPorts(from, to); }
  void setTrackers(const char **urls, unsigned count) override
  {
    note(list("setTrackers", urls, count));
    real->setTrackers(urls, count);
  }
  void setLocalTrackers(const char **urls, unsigned count) override
  {
    note(list("setLocalTrackers", urls, count));
    real->setLocalTrackers(urls, count);
  }
  void setSeedTrackers(const char **urls, unsigned count) override
  {
    note(list("setSeedTrackers", urls, count));
    real->setSeedTrackers(urls, count);
  }
  void setBalancerSpeeds(unsigned minSpeed, unsigned goodSpeed) override
  {
    note("setBalancerSpeeds " + std::to_string(minSpeed) + " " + std::to_string(goodSpeed));
    real->setBalancerSpeeds(minSpeed, goodSpeed);
  }
  void setBalancerForeignCdnTimeout(unsigned seconds) override { real->setBalancerForeignCdnTimeout(seconds); }
  void setBalancerFirstForeignCheckTimeout(unsigned seconds) override
  {
    note("setBalancerFirstForeignCheckTimeout " + std::to_string(seconds));
    real->setBalancerFirstForeignCheckTimeout(seconds);
  }
  void setSilentMode(bool on) override { real->setSilentMode(on); }
  void setSilentModeSettings(unsigned downloadLimit, unsigned connections) override
  {
    note("setSilentModeSettings " + std::to_string(downloadLimit) + " " + std::to_string(connections));
    real->setSilentModeSettings(downloadLimit, connections);
  }
  void addPeer(const char *host, int port) override { real->addPeer(host, port); }
  void setDHT(bool on) override { real->setDHT(on); }
  void setLSD(bool on) override { real->setLSD(on); }
  void setPeerExchange(bool on) override { real->setPeerExchange(on); }
  void setTorrentExchange(bool on) override { real->setTorrentExchange(on); }
  void setTrackerExchange(bool on) override { real->setTrackerExchange(on); }
  void setUTP(bool on) override { real->setUTP(on); }
  void setIncomingEncryption(bool on) override { real->setIncomingEncryption(on); }
  void setOutcomingEncryption(bool on) override { real->setOutcomingEncryption(on); }
  void setEncryptionLevel(int level) override { real->setEncryptionLevel(level); }
  void setPreferRc4(bool on) override { real->setPreferRc4(on); }
  void setDownloadLimit(unsigned bytesPerSecond) override { real->setDownloadLimit(bytesPerSecond); }
  void setUploadLimit(unsigned bytesPerSecond) override { real->setUploadLimit(bytesPerSecond); }
  IZovix2DownloaderProject *registerProject(const char *name, const char *folder, IZovix2DownloaderProjectCB *cb) override
  {
    return real->registerProject(name, folder, cb);
  }

private:
  // Joins the name and the urls with single spaces: two urls "a" and "b" give "setTrackers a b",
  // and a count of 0 gives the bare name. The first count entries must be non-null strings.
  static std::string list(const char *name, const char **urls, unsigned count)
  {
    std::string s = name;
    for (unsigned i = 0; i < count; i++)
      s += std::string(" ") + urls[i];
    return s;
  }
  void note(const std::string &line)
  {
    std::lock_guard<std::mutex> g(m);
    log.push_back(line);
  }
  IZovix2Downloader *real;
  std::mutex m;
  std::vector<std::string> log;
};
} // namespace zvpmtest
