// The status server on 127.0.0.1 with a file manager over a temporary folder and a registry of two fake
// downloader projects; this thread is the main thread and runs the delayed actions while a client waits.
#include "statWebServer.h"
#include "requestOrigin.h"
#include "statClient.h"
#include <fileManager.h>
#include <osApiWrappers/tmv_threads.h>
#include <util/tmv_delayedAction.h>
#include <zovix2/zv_debug.h>
#include <civetweb.h>
#include <json/json.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using stattest::WebSocketClient;
using stattest::connect_to;
using stattest::free_port;
using stattest::pump_until;

namespace
{
// Follows the ownership that take_peers has to respect: each list is made with new and deletes
// itself in free(). The counter belongs to the project and outlives the list, so a test can
// compare it with peerListsGiven and notice a list that was never returned.
class FakePeers final : public IZovix2DownloaderPeers
{
public:
  explicit FakePeers(std::vector<Zovix2DownloaderPeerInfo> list, int *freed) : peers(std::move(list)), freed(freed) {}
  unsigned count() override { return unsigned(peers.size()); }
  const Zovix2DownloaderPeerInfo *at(unsigned i) override { return i < peers.size() ? &peers[i] : nullptr; }
  void free() override
  {
    ++*freed;
    delete this;
  }

private:
  std::vector<Zovix2DownloaderPeerInfo> peers;
  int *freed;
};

// A project whose answers are plain fields a test can set. take_project_status calls getState,
// getNetStatus and getPeersInfo, so these three carry data; the other overrides exist to make the
// class complete and do nothing.
class FakeProject final : public IZovix2DownloaderProject
{
public:
  int state = 0;
  Zovix2DownloaderNetStatus net{};
  // False makes getPeersInfo return null, which is not the same as an empty list: nothing is
  // handed out and nothing has to be freed.
  bool hasPeerList = true;
  std::vector<Zovix2DownloaderPeerInfo> peers;
  // Mutable because getPeersInfo is const, yet it counts the lists and passes on the address of
  // the freed counter.
  mutable int peerListsFreed = 0, peerListsGiven = 0;

  int getState() const override { return state; }
  bool getNetStatus(Zovix2DownloaderNetStatus *out) const override
  {
    *out = net;
    return true;
  }
  IZovix2DownloaderPeers *getPeersInfo() const override
  {
    if (!hasPeerList)
      return nullptr;
    peerListsGiven++;
    return new FakePeers(peers, &peerListsFreed);
  }
  // Here and below, {} becomes a null pointer, false or zero according to the return type.
  IZovix2Zvp *getZvp() override { return {}; }
  const char *getZvpPath() const override { return {}; }
  bool poll() override { return {}; }
  void stop() override {}
  void shutdown() override {}
  bool pause() override { return {}; }
  bool resume() override { return {}; }
  bool isPaused() const override { return {}; }
  void checkFilesFast() override {}
  void download() override {}
  bool downloadFiles(const char *const *, unsigned) override { return {}; }
  void update() override {}
  void seed() override {}
  void uninstall() override {}
  void purify(const char **, unsigned) override {}
  void purifyEx(const char **, unsigned, const char **, unsigned) override {}
  void confirmDownload() override {}
  void setCacheFolder(const char *) override {}
  void setPacksFolder(const char *) override {}
  void enablePack(const char *) override {}
  void enableTag(const char *) override {}
  void enableAllPacks() override {}
  void setPackPriority(const char *, unsigned) override {}
  int64_t getPackFilesSize(const char *) override { return {}; }
  int64_t getPacksFilesSize(const char **, unsigned) override { return {}; }
  void downloadOnlyChangedFiles() override {}
  void downloadOnlyPackFiles() override {}
  void setFileTimeInFastCheck(FastCheckFileTime) override {}
  void forceWin32Platform() override {}
  void disableSparseMode() override {}
  void addUnpackPlatform(const char *) override {}
  void resetFastCheckResult() override {}
  void needDownloadConfirmation() override {}
  void setOldZvpPath(const char *) override {}
  void ignoreRunningProcess(const char *) override {}
  void useSamePacks(IZovix2DownloaderProject *) override {}
  void addCleanupMask(const char *) override {}
  void addCleanupIgnoreMask(const char *) override {}
  const char *getErrorDesc() override { return {}; }
  void getFilesToResPatch() override {}
  bool stopCurrentAction() override { return {}; }
};

// Returns its entries by value and owns none of the projects. A test may change the entries
// between two messages: the server asks for them on the main thread, which is the test's own.
class FakeRegistry final : public IStatProjects
{
public:
  std::vector<IZovix2DownloaderProject *> entries;
  std::vector<IZovix2DownloaderProject *> downloaderProjects() override { return entries; }
};

// Guards the log lines, because the server's handlers log on their own threads while the test
// counts on this one. Nothing empties the list between tests, so an expected count covers the
// whole process, and a message expected once must come from one test alone.
std::mutex sdk_mutex;
std::vector<std::string> sdk_lines;
void sdk_sink(const char *text)
{
  std::lock_guard<std::mutex> g(sdk_mutex);
  // A line end that arrives as a text of its own is not kept as a line.
  if (strcmp(text, "\n") != 0)
    sdk_lines.push_back(text);
}
int sdk_count(const std::string &line)
{
  std::lock_guard<std::mutex> g(sdk_mutex);
  int n = 0;
  // Counts the lines that contain the text anywhere, so whatever the logger puts around it does
  // not matter; each match adds true, which is 1.
  for (const std::string &l : sdk_lines)
    n += l.find(line) != std::string::npos;
  return n;
}

// Every flag starts as false, which is not neutral in the JSON: such a peer reads as "UNCHOKED
// R-UNCHOKED INCOMING " until choked, remoteChoked or localConnection is set.
Zovix2DownloaderPeerInfo peer(const char *address, uint32_t port, int kind)
{
  Zovix2DownloaderPeerInfo p{};
  snprintf(p.address, sizeof(p.address), "%s", address);
  p.port = port;
  p.connectionKind = kind;
  snprintf(p.client, sizeof(p.client), "%s", "libtorrent/2.0.8");
  return p;
}

// Gives each test a temporary folder with both pages, two fake projects and this thread as the
// main thread. The handlers use the file manager, the registry and the projects, all of them
// members here, so the destructor stops the server first and lets the members go afterwards.
class StatServer : public testing::Test
{
protected:
  StatServer() : files(false, true)
  {
    init_main_thread_id();
    ZvDebug::redirectDebug(sdk_sink);
    std::string tmpl = "/tmp/statweb" + std::string(6, 'X'); // mkdtemp's pattern
    // mkdtemp replaces the six X in place, hence the writable buffer, which then holds the
    // folder's real name.
    folder = mkdtemp(tmpl.data());
    put("webui.html", "<html>web ui</html>");
    put("launcher-status.html", "<html>status</html>");
    files.addFolder("", ZvPath(folder));

    // Project a exercises the figures. Its size of 5000000000 does not fit in 32 bits, so a
    // narrowed value would show; 3000000000 to download is 4000000000 wanted less 1000000000
    // downloaded; the eta of -1 checks that the number stays signed.
    a.state = IZovix2DownloaderProject::ZV2_STATE_DOWNLOADING;
    a.net = Zovix2DownloaderNetStatus{.progress = 0.25f, .paused = false, .torrentSize = 5000000000,
      .rest = 3000000000, .total = 4000000000, .downloaded = 1000000000, .uploaded = 7, .numPeers = 2, .p2pPeers = 11,
      .webSeeds = 3, .uploadSpeed = 100, .p2pSpeed = 2000, .webSpeed = 300, .eta = -1, .activeTime = 60,
      .finishedTime = 0, .seedingTime = 0};
    Zovix2DownloaderPeerInfo ours = peer("10.0.0.5", 6881, 0);
    ours.downloadSpeed = 512;
    ours.uploadSpeed = 64;
    ours.totalDownloaded = 6000000000;
    ours.totalUploaded = 9;
    ours.fromTracker = ours.fromPex = ours.fromResumeData = true;
    ours.localConnection = true;
    // Takes "R-UNCHOKED " out of the state text, while choked stays false and keeps "UNCHOKED ".
    ours.remoteChoked = true;
    ours.seed = true;
    ours.rtt = 12;
    ours.failCount = 1;
    ours.sendQuota = 4096;
    ours.downloadRatePeak = 900;
    Zovix2DownloaderPeerInfo theirs = peer("192.168.1.9", 51413, 1);
    // The opposite of the first peer: choked here but not remotely, and not opened from this side.
    // With a round-trip time of 0 it becomes the "N/A" case.
    theirs.choked = true;
    theirs.fromDht = theirs.fromLsd = true;
    theirs.handshake = theirs.connecting = theirs.queued = theirs.onParole = theirs.snubbed = theirs.holepunched = true;
    Zovix2DownloaderPeerInfo webSeed = peer("cdn.example", 443, 2), httpSeed = peer("cdn2.example", 80, 3);
    webSeed.localConnection = httpSeed.localConnection = true;
    webSeed.connecting = true;
    webSeed.rtt = 5; // connecting, and not 0: no round-trip member
    // Kind 9 lies outside the four that protocol() names. Being an established connection from
    // this side, the peer reports a round-trip time of 0 as a number.
    Zovix2DownloaderPeerInfo odd = peer("10.0.0.7", 1, 9);
    odd.localConnection = true;
    a.peers = {ours, theirs, webSeed, httpSeed, odd};

    // Project b covers the null peer list, for which the JSON has total_peers 0 and no peers
    // member.
    b.state = IZovix2DownloaderProject::ZV2_STATE_SEEDING;
    b.hasPeerList = false;
    b.net.progress = 1.f;
    b.net.eta = 0;
    registry.entries = {&a, &b};
    // The server's pointer is static and outlives the fixture; the destructor puts it back so that
    // other tests in the process see the launcher's registry.
    launcherRegistry = StatWebServer::projects;
    StatWebServer::projects = &registry;
  }
  ~StatServer() override
  {
    StatWebServer::stop();
    StatWebServer::projects = launcherRegistry;
    ZvDebug::redirectDebug(nullptr);
    std::string cmd = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  void put(const std::string &name, const std::string &content)
  {
    FILE *f = fopen((folder + "/" + name).c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  void startLocal(FileManager *fm)
  {
    port = free_port();
    StatWebServer::start(fm, port, true);
    ASSERT_TRUE(StatWebServer::pContext);
  }

  // One request on a plain socket, its whole answer read while this thread pumps the main thread's work.
  std::string http(const std::string &request) const
  {
    // The request needs a thread of its own: a page handler waits for an action that this thread
    // has to run, so reading the answer here would block both sides.
    auto answer = std::async(std::launch::async, [request, p = port] {
      const int fd = connect_to(p);
      std::string out;
      if (fd < 0)
        return out;
      // Longer than the server's own request timeout of 10000 ms, so the server can end a stuck
      // request before the client gives up.
      timeval tv{15, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      if (write(fd, request.data(), request.size()) >= 0)
      {
        char buf[4096];
        // Reads until the server closes, without looking at Content-Length; this is why get asks
        // for "Connection: close".
        for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
          out.append(buf, size_t(n));
      }
      close(fd);
      return out;
    });
    // The zero wait merely asks whether the answer is ready, leaving the time to the delayed
    // actions. If ten seconds pass first, get() below still waits for the thread to end.
    pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
  }
  std::string get(const std::string &path, const std::string &headers = "Host: 127.0.0.1\r\n") const
  {
    return http("GET " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
  }
  // An answer without a line end comes back whole, and an empty one stays empty, so a comparison
  // fails with what was really received.
  static std::string status_line(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }

  std::string folder;
  FileManager files;
  FakeProject a, b;
  FakeRegistry registry;
  IStatProjects *launcherRegistry = nullptr;
  int port = 0;
};

const std::string PAGE_HEADER = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
} // namespace

// Compares whole answers, header and body. Both pages happen to be 19 bytes long: 6 for the
// opening tag, 6 for the text and 7 for the closing tag. The 12 of "Windows only" shows that the
// array's zero byte is not sent.
TEST_F(StatServer, PagesOfTheTableWithTheirExactHeader)
{
  startLocal(&files);
  EXPECT_EQ(get("/"), PAGE_HEADER + "19\r\n\r\n<html>web ui</html>");
  EXPECT_EQ(get("/launcher-status"), PAGE_HEADER + "19\r\n\r\n<html>status</html>");
  EXPECT_EQ(get("/launcher-ui"),
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 12\r\n\r\nWindows only");
}

TEST_F(StatServer, EveryOtherPathIsNotFoundAndTheWorkingFolderIsNeverServed)
{
  // The working folder holds a file that a document root "." would give away.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // The file is placed by its absolute folder, so the change of directory matters to the server
  // alone. The test goes back before the fixture removes the folder.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  put("secret.txt", "password");
  startLocal(&files);
  // Covers a query on "/", files that exist but have no path of their own, plain and encoded
  // parent folders, and near misses that the exact comparison refuses, such as a trailing slash or
  // capitals. The last long one would be a valid path with a shorter query, since only "/" refuses
  // queries.
  const std::string paths[] = {"/?x=1", "/secret.txt", "/webui.html", "/../secret.txt", "/%2e%2e/secret.txt",
    "/..%2fsecret.txt", "/launcher-status/", "/LAUNCHER-UI", "/launcher-ui/../secret.txt", "/" + std::string(20000, 'a'),
    "/launcher-ui?" + std::string(20000, 'q'), "/nowhere/"};
  for (const std::string &p : paths)
  {
    SCOPED_TRACE(p.substr(0, 40));
    const std::string answer = get(p);
    EXPECT_EQ(answer.find("password"), std::string::npos);
    EXPECT_EQ(answer.find("web ui"), std::string::npos);
    // What does not fit the request buffer is refused by the library itself.
    const std::string status = status_line(answer);
    // Picks out the two long requests, of 20001 and 20013 characters. The library chooses their
    // status code, so the test asks just for a 4xx: the two characters from position 8 of
    // "HTTP/1.1 4xx" are the space and the first digit.
    if (p.size() > 10000)
      EXPECT_TRUE(status.rfind("HTTP/1.", 0) == 0 && status.substr(8, 2) == " 4") << answer;
    else
      EXPECT_EQ(status, "HTTP/1.1 404 Not Found") << answer;
  }
  EXPECT_EQ(chdir(cwd), 0);
  // The server goes on after all of them.
  EXPECT_EQ(status_line(get("/launcher-ui")), "HTTP/1.1 200 OK");
}

TEST_F(StatServer, MissingFileManagerOrPageLeavesOnlyTheTextPath)
{
  startLocal(nullptr);
  EXPECT_EQ(sdk_count("StatWebServer warning: FileManager was not provided"), 1);
  EXPECT_EQ(status_line(get("/")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(status_line(get("/launcher-status")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(status_line(get("/launcher-ui")), "HTTP/1.1 200 OK");
  // Needed before the second start, which would return at once while the server is active.
  StatWebServer::stop();

  // This manager exists but has no folder, so the request gets past the null check and fails at
  // the lookup instead, with the same 404.
  FileManager empty(false, true);
  startLocal(&empty);
  EXPECT_EQ(status_line(get("/")), "HTTP/1.1 404 Not Found");
}

TEST_F(StatServer, HostsAndOriginsOfOtherSitesAreForbidden)
{
  startLocal(&files);
  struct Case
  {
    const char *headers;
    const char *status;
  } cases[] = {
    {"Host: 127.0.0.1:1\r\n", "HTTP/1.1 200 OK"},
    {"Host: localhost\r\nOrigin: http://localhost:8080\r\n", "HTTP/1.1 200 OK"},
    {"Host: [::1]:55444\r\nOrigin: http://127.0.0.2\r\n", "HTTP/1.1 200 OK"},
    {"", "HTTP/1.1 200 OK"},
    {"Host: evil.example\r\n", "HTTP/1.1 403 Forbidden"},
    {"Host: 127.0.0.1.evil.example\r\n", "HTTP/1.1 403 Forbidden"},
    {"Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
    {"Host: 127.0.0.1\r\nOrigin: null\r\n", "HTTP/1.1 403 Forbidden"},
    {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1@evil.example\r\n", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.headers);
    // HTTP/1.1 demands a Host header, so the case without headers is sent as HTTP/1.0.
    const std::string answer =
      http(std::string("GET /launcher-ui HTTP/1.") + (*c.headers ? "1" : "0") + "\r\n" + c.headers + "\r\n");
    // Cuts the nine characters of the version from both sides and compares the code and its text.
    EXPECT_EQ(status_line(answer).substr(std::string("HTTP/1.1 ").size()),
      std::string(c.status).substr(std::string("HTTP/1.1 ").size()))
      << answer;
  }
  // A WebSocket from a page elsewhere is refused before its handshake.
  WebSocketClient foreign(port, "http://evil.example");
  // onRequestBegin checks the origin before it looks for an upgrade, so the 403 replaces the
  // handshake and the client gets no connection.
  EXPECT_FALSE(foreign.connected());
}

TEST(StatServerHosts, EveryAddressAddsThisMachinesNamesOnly)
{
  // The argument is true for a server on every address, as start passes the opposite of
  // local_only. The machine's own name is accepted in that case alone.
  const AllowedHosts local = AllowedHosts::ofThisMachine(false), every = AllowedHosts::ofThisMachine(true);
  char name[256] = "";
  // One byte less than the buffer, so that the name is ended even when gethostname has to cut it.
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  EXPECT_FALSE(local.allowsHost(name));
  EXPECT_TRUE(every.allowsHost(std::string(name) + ":55444"));
  EXPECT_TRUE(every.allowsHost("127.0.0.1"));
  // Besides foreign hosts these are malformed ones: no name, a port alone, a bracket never closed
  // and an IPv6 address without brackets.
  for (const char *bad : {"", ":80", "[::1", "::1", "8.8.8.8", "evil.example"})
    EXPECT_FALSE(every.allowsHost(bad)) << bad;
}

TEST_F(StatServer, WebSocketMessageGetsEveryProjectAsCompactJson)
{
  startLocal(&files);
  WebSocketClient ws(port);
  ASSERT_TRUE(ws.connected()) << ws.connectError;
  // The content does not matter, because the handler never reads the message's bytes.
  ws.send("status?");
  const std::string frame = ws.next();
  // The whole frame: compact, members in the writer's order, no line end.
  const std::string pinned =
    "[{\"active_time\":60,\"downloaded\":1000000000,\"eta\":-1,\"finished_time\":0,\"http_download_speed\":300,"
    "\"http_peers_available\":3,\"p2p_download_speed\":2000,\"p2p_peers_available\":11,"
    "\"peers\":[{\"peer_client\":\"libtorrent/2.0.8\",\"peer_download_rate_peak\":900,\"peer_download_speed\":512,"
    "\"peer_downloaded\":6000000000,\"peer_failcount\":1,\"peer_ip\":\"10.0.0.5:6881\",\"peer_protocol\":\"TCP\","
    "\"peer_round_trip_time\":12,\"peer_send_quota\":4096,\"peer_source\":\"TRACKER PEX RESUMED \","
    "\"peer_state\":\"UNCHOKED SEED \",\"peer_upload_speed\":64,\"peer_uploaded\":9},"
    "{\"peer_client\":\"libtorrent/2.0.8\",\"peer_download_rate_peak\":0,\"peer_download_speed\":0,"
    "\"peer_downloaded\":0,\"peer_failcount\":0,\"peer_ip\":\"192.168.1.9:51413\",\"peer_protocol\":\"UTP\","
    "\"peer_round_trip_time\":\"N/A\",\"peer_send_quota\":0,\"peer_source\":\"DHT LSD \","
    "\"peer_state\":\"R-UNCHOKED INCOMING HANDSHAKE CONNECTING QUEUED ON-PAROLE SNUBBED NAT \","
    "\"peer_upload_speed\":0,\"peer_uploaded\":0},{\"peer_client\":\"libtorrent/2.0.8\","
    "\"peer_download_rate_peak\":0,\"peer_download_speed\":0,\"peer_downloaded\":0,\"peer_failcount\":0,"
    "\"peer_ip\":\"cdn.example:443\",\"peer_protocol\":\"HTTP BEP19\",\"peer_send_quota\":0,\"peer_source\":\"\","
    "\"peer_state\":\"UNCHOKED R-UNCHOKED CONNECTING \",\"peer_upload_speed\":0,\"peer_uploaded\":0},"
    "{\"peer_client\":\"libtorrent/2.0.8\",\"peer_download_rate_peak\":0,\"peer_download_speed\":0,"
    "\"peer_downloaded\":0,\"peer_failcount\":0,\"peer_ip\":\"cdn2.example:80\",\"peer_protocol\":\"HTTP BEP17\","
    "\"peer_round_trip_time\":0,\"peer_send_quota\":0,\"peer_source\":\"\",\"peer_state\":\"UNCHOKED R-UNCHOKED \","
    "\"peer_upload_speed\":0,\"peer_uploaded\":0},{\"peer_client\":\"libtorrent/2.0.8\","
    "\"peer_download_rate_peak\":0,\"peer_download_speed\":0,\"peer_downloaded\":0,\"peer_failcount\":0,"
    "\"peer_ip\":\"10.0.0.7:1\",\"peer_protocol\":\"\",\"peer_round_trip_time\":0,\"peer_send_quota\":0,"
    "\"peer_source\":\"\",\"peer_state\":\"UNCHOKED R-UNCHOKED \",\"peer_upload_speed\":0,\"peer_uploaded\":0}],"
    "\"progress\":0.25,\"project_size\":5000000000,\"state\":\"Downloading\",\"to_download\":3000000000,"
    "\"total_peers\":5,\"total_peers_used\":2,\"upload_speed\":100,\"uploaded\":7,\"wanted\":4000000000},"
    "{\"active_time\":0,\"downloaded\":0,\"eta\":0,\"finished_time\":0,\"http_download_speed\":0,"
    "\"http_peers_available\":0,\"p2p_download_speed\":0,\"p2p_peers_available\":0,\"progress\":1.0,"
    "\"project_size\":0,\"state\":\"Seeding\",\"to_download\":0,\"total_peers\":0,\"total_peers_used\":0,"
    "\"upload_speed\":0,\"uploaded\":0,\"wanted\":0}]";
  // Pins names, order and number format at once. The checks after it read the same values one by
  // one, so that a failure names the member that changed.
  EXPECT_EQ(frame, pinned);
  Json::Value root;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(reader.newCharReader());
  ASSERT_TRUE(r->parse(frame.data(), frame.data() + frame.size(), &root, &errors)) << frame;
  ASSERT_TRUE(root.isArray());
  ASSERT_EQ(root.size(), 2u);

  const Json::Value &pa = root[0];
  EXPECT_EQ(pa["state"].asString(), "Downloading");
  EXPECT_EQ(pa["progress"].asDouble(), 0.25);
  struct Member
  {
    const char *name;
    int64_t value;
  } members[] = {{"project_size", 5000000000}, {"wanted", 4000000000}, {"downloaded", 1000000000},
    {"to_download", 3000000000}, {"uploaded", 7}, {"upload_speed", 100}, {"p2p_download_speed", 2000},
    {"http_download_speed", 300}, {"p2p_peers_available", 11}, {"http_peers_available", 3}, {"total_peers", 5},
    {"total_peers_used", 2}, {"active_time", 60}, {"finished_time", 0}, {"eta", -1}};
  for (const Member &m : members)
    EXPECT_EQ(pa[m.name].asInt64(), m.value) << m.name;
  // state and progress, the 15 numbers of the table and peers make 18 members; one added to the
  // JSON but not to the table fails here.
  EXPECT_EQ(pa.size(), 1u + 1u + sizeof(members) / sizeof(members[0]) + 1u);
  ASSERT_EQ(pa["peers"].size(), 5u);

  const Json::Value &ours = pa["peers"][0];
  EXPECT_EQ(ours["peer_ip"].asString(), "10.0.0.5:6881");
  EXPECT_EQ(ours["peer_download_speed"].asInt(), 512);
  EXPECT_EQ(ours["peer_upload_speed"].asInt(), 64);
  EXPECT_EQ(ours["peer_downloaded"].asUInt64(), 6000000000u);
  EXPECT_EQ(ours["peer_uploaded"].asUInt64(), 9u);
  EXPECT_EQ(ours["peer_source"].asString(), "TRACKER PEX RESUMED ");
  EXPECT_EQ(ours["peer_state"].asString(), "UNCHOKED SEED ");
  EXPECT_EQ(ours["peer_protocol"].asString(), "TCP");
  EXPECT_EQ(ours["peer_failcount"].asInt(), 1);
  EXPECT_EQ(ours["peer_client"].asString(), "libtorrent/2.0.8");
  EXPECT_EQ(ours["peer_send_quota"].asInt(), 4096);
  EXPECT_EQ(ours["peer_download_rate_peak"].asInt(), 900);
  EXPECT_EQ(ours["peer_round_trip_time"].asInt(), 12);
  // All 13 members, the round-trip time included; the connecting web seed has one fewer.
  EXPECT_EQ(ours.size(), 13u);

  const Json::Value &theirs = pa["peers"][1];
  EXPECT_EQ(theirs["peer_source"].asString(), "DHT LSD ");
  EXPECT_EQ(theirs["peer_state"].asString(),
    "R-UNCHOKED INCOMING HANDSHAKE CONNECTING QUEUED ON-PAROLE SNUBBED NAT ");
  EXPECT_EQ(theirs["peer_protocol"].asString(), "UTP");
  // Together with the third and fourth peers this walks through the round-trip rules: an incoming
  // peer with 0 gives "N/A", a connecting one with 5 gives no member, and an established one with
  // 0 gives the number.
  EXPECT_EQ(theirs["peer_round_trip_time"].asString(), "N/A");
  EXPECT_EQ(pa["peers"][2]["peer_protocol"].asString(), "HTTP BEP19");
  EXPECT_FALSE(pa["peers"][2].isMember("peer_round_trip_time"));
  EXPECT_EQ(pa["peers"][3]["peer_protocol"].asString(), "HTTP BEP17");
  EXPECT_EQ(pa["peers"][3]["peer_round_trip_time"].asInt(), 0);
  EXPECT_EQ(pa["peers"][4]["peer_protocol"].asString(), "");

  // Each list that getPeersInfo made for the first message has been returned.
  EXPECT_EQ(a.peerListsFreed, a.peerListsGiven);

  // A checking project is its state alone; every message is answered afresh.
  a.state = IZovix2DownloaderProject::ZV2_STATE_CHECKING;
  // A message of 1048576 bytes, to show that its size does not change the answer or break the
  // connection.
  ws.send(std::string(1 << 20, 'm'));
  const std::string checking = ws.next();
  // The 23 characters run to the opening brace of the next project, so nothing can follow the
  // state in the first one.
  EXPECT_EQ(checking.substr(0, 23), "[{\"state\":\"Checking\"},{") << checking.substr(0, 80);
  // One list for each of the two messages: the peers are taken and returned even for a checking
  // project, whose JSON leaves them out.
  EXPECT_EQ(a.peerListsFreed, 2);
}

TEST_F(StatServer, ProjectWithoutDownloaderProjectSendsNothing)
{
  startLocal(&files);
  // The null comes second on purpose: a's peer list has already been taken when the snapshot
  // fails, and must still have been returned.
  registry.entries = {&a, nullptr};
  WebSocketClient ws(port);
  ASSERT_TRUE(ws.connected()) << ws.connectError;
  ws.send("x");
  // No frame is sent in this case, so the log line is the sign that the message was handled.
  EXPECT_TRUE(pump_until([] { return sdk_count("StatWebServer: Couldn't get project info") == 1; }));
  EXPECT_EQ(a.peerListsFreed, a.peerListsGiven);
  // An empty registry is a complete snapshot and gets "[]", unlike one with a null entry. The
  // answer also shows that the connection survived the failure.
  registry.entries = {};
  ws.send("x");
  EXPECT_EQ(ws.next(), "[]");
}

TEST_F(StatServer, MainThreadThatDoesNotAnswerGivesAnEmptyArray)
{
  startLocal(&files);
  WebSocketClient ws(port);
  ASSERT_TRUE(ws.connected()) << ws.connectError;
  // Nothing runs the delayed actions meanwhile: this thread only sleeps.
  ws.send("x");
  // 2500 ms, in microseconds: longer than the 2000 ms the handler waits, so it has given up before
  // this thread runs any action again.
  usleep((StatWebServer::MAIN_THREAD_WAIT_MS + 500) * 1000);
  const std::string late = ws.next();
  EXPECT_EQ(late, "[]");
  // The abandoned snapshot ran later and changed nothing; the next message is answered in full.
  ws.send("x");
  // The 22 characters reach into the second member of project a, enough to tell a full answer from
  // an empty array.
  EXPECT_EQ(ws.next().substr(0, 22), "[{\"active_time\":60,\"do");
}

namespace
{
// Has a loopback Host and no Origin, so onRequestBegin lets it through to the WebSocket handler.
const std::string HANDSHAKE = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A WebSocket on a plain socket after its handshake, or -1.
int open_raw_websocket(int port)
{
  const int fd = connect_to(port);
  if (fd < 0)
    return -1;
  // The answer's header, to its end and not a byte further.
  std::string header;
  char c;
  bool sent = write(fd, HANDSHAKE.data(), HANDSHAKE.size()) > 0;
  // A larger read could take in the first bytes of a frame, which raw_websocket would then miss.
  while (sent && header.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1)
    header += c;
  // Anything but "101 Switching Protocols" means the server refused the upgrade, and the socket is
  // of no use to the caller.
  if (!sent || header.rfind("HTTP/1.1 101", 0) != 0)
  {
    close(fd);
    return -1;
  }
  return fd;
}

// A WebSocket on a plain socket: the handshake, then the given bytes; the opcodes of the frames that come back
// within a second of silence. Runs on its own thread while the test's thread pumps the main thread's work.
std::vector<int> raw_websocket(int port, const std::vector<unsigned char> &frames, bool close_at_once)
{
  std::vector<int> opcodes;
  const int fd = open_raw_websocket(port);
  if (fd < 0 || write(fd, frames.data(), frames.size()) <= 0)
  {
    if (fd >= 0)
      close(fd);
    // Stands for a failed handshake or write, to tell it from an empty result, which means that no
    // frame came back.
    return {-1};
  }
  char buf[65536];
  if (!close_at_once)
  {
    // The limit applies to each read anew, so the loop ends one second after the last bytes and
    // not one second after the start.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string in;
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
      in.append(buf, size_t(n));
    // Frames from the server are not masked.
    const auto byte = [&](size_t i) { return size_t((unsigned char)in[i]); };
    for (size_t pos = 0; pos + 2 <= in.size();)
    {
      // The low seven bits give the length; 126 means that the next two bytes hold it, high byte
      // first. For 1000 these are 3 and 232: 3 * 256 + 232. This covers payloads up to 65535
      // bytes.
      size_t len = byte(pos + 1) & 0x7f, head = 2;
      if (len == 126 && pos + 4 <= in.size())
      {
        len = byte(pos + 2) << 8 | byte(pos + 3);
        head = 4;
      }
      opcodes.push_back(int(byte(pos) & 0x0f));
      // Steps over the header and the payload, so a frame that arrived incomplete ends the loop
      // after its opcode is noted.
      pos += head + len;
    }
  }
  close(fd);
  return opcodes;
}

// Builds a client frame with the fixed mask 1, 2, 3, 4. The second byte is the mask bit plus the
// length, so the payload may have at most 125 bytes. For 0x01 and "sta" the result is 01 83 01 02
// 03 04 72 76 62, where 72 is 's' (0x73) xor 1.
std::vector<unsigned char> masked_frame(unsigned char first, const std::string &payload)
{
  std::vector<unsigned char> f = {first, (unsigned char)(0x80 | payload.size()), 1, 2, 3, 4};
  for (size_t i = 0; i < payload.size(); i++)
    f.push_back((unsigned char)(payload[i] ^ f[2 + i % 4]));
  return f;
}
} // namespace

TEST_F(StatServer, ClientClosingMidFrameLeavesTheServerRunning)
{
  startLocal(&files);
  // A masked text frame that announces 1000 bytes and brings 3.
  const std::vector<unsigned char> partial = {0x81, 0xfe, 0x03, 0xe8, 1, 2, 3, 4, 'a', 'b', 'c'};
  // The socket closes right after the write, while the server still expects 997 of the announced
  // bytes.
  auto done = std::async(std::launch::async, [p = port, &partial] { return raw_websocket(p, partial, true); });
  EXPECT_TRUE(pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // Empty and not -1: the handshake and the write succeeded, so the server did get the partial
  // frame.
  EXPECT_TRUE(done.get().empty());
  WebSocketClient ws(port);
  ASSERT_TRUE(ws.connected()) << ws.connectError;
  ws.send("x");
  EXPECT_EQ(ws.next().front(), '[');
}

TEST_F(StatServer, MessageInFragmentsGetsOneAnswer)
{
  startLocal(&files);
  std::vector<unsigned char> frames = masked_frame(0x01, "sta"); // text, more to come
  const std::vector<unsigned char> last = masked_frame(0x80, "tus"); // continuation, the last
  // Both frames go out in one write, so the server may find the second already in its buffer when
  // it handles the first.
  frames.insert(frames.end(), last.begin(), last.end());
  auto answer = std::async(std::launch::async, [p = port, &frames] { return raw_websocket(p, frames, false); });
  EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // Exactly one text frame: the handler passes over the first fragment, which lacks the last-frame
  // bit, and answers at the continuation. An answer for each fragment would give two entries.
  EXPECT_EQ(answer.get(), std::vector<int>{MG_WEBSOCKET_OPCODE_TEXT});
}

TEST_F(StatServer, SilentAndGarbageClientsLeaveTheOthersServed)
{
  startLocal(&files);
  std::string noise(4096, 0);
  // A fixed seed makes the noise the same in every run, so a failure can be repeated. The bytes
  // are taken from bit 16 upwards, since the low bits of such a generator repeat after short
  // periods.
  unsigned seed = 12345;
  for (char &c : noise)
    c = char((seed = seed * 1103515245u + 12345u) >> 16);
  const auto bytes = [](const std::string &text) { return std::vector<unsigned char>(text.begin(), text.end()); };
  struct Case
  {
    const char *name;
    bool websocket; // the bytes follow a completed handshake
    std::vector<unsigned char> sent;
  } cases[] = {
    {"a socket that sends nothing", false, {}},
    {"half a request", false, bytes("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")},
    {"not HTTP", false, bytes("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + noise)},
    {"a WebSocket that sends nothing", true, {}},
    {"an unmasked frame", true, {0x81, 0x03, 'a', 'b', 'c'}},
    {"a reserved opcode", true, masked_frame(0x83, "abc")},
    {"a close frame with half a code", true, masked_frame(0x88, "\x03")},
    {"a frame of 2^63 bytes", true, {0x82, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 'x'}},
    {"noise", true, bytes(noise)},
  };
  // All of them stay connected while another client asks.
  std::vector<int> sockets;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The handshake can run on this thread without pumping, because onRequestBegin lets an upgrade
    // through before it would ask the main thread for a page.
    const int fd = c.websocket ? open_raw_websocket(port) : connect_to(port);
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
    if (!c.sent.empty())
    {
      // MSG_NOSIGNAL turns a connection the server has already closed into an error result;
      // otherwise SIGPIPE could end the whole test process.
      EXPECT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size()));
    }
  }
  {
    WebSocketClient ws(port);
    ASSERT_TRUE(ws.connected()) << ws.connectError;
    ws.send("x");
    EXPECT_EQ(ws.next().substr(0, 22), "[{\"active_time\":60,\"do");
  }
  EXPECT_EQ(status_line(get("/launcher-ui")), "HTTP/1.1 200 OK");
  for (int fd : sockets)
    close(fd);
  // And once they are gone.
  WebSocketClient after(port);
  ASSERT_TRUE(after.connected()) << after.connectError;
  after.send("x");
  EXPECT_EQ(after.next().substr(0, 22), "[{\"active_time\":60,\"do");
  // None of the bad clients caused a peer list to be taken without being returned.
  EXPECT_EQ(a.peerListsFreed, a.peerListsGiven);
}

TEST_F(StatServer, StartStopAndAPortInUse)
{
  startLocal(&files);
  mg_context *first = StatWebServer::pContext;
  StatWebServer::start(&files, port, true); // while running: nothing changes
  EXPECT_EQ(StatWebServer::pContext, first);

  // A second server on the same port: it logs, counts as running without a context, and stops quietly.
  mg_context *holder = StatWebServer::pContext;
  // Hides the running server from the statics without stopping it: it keeps the port, and start
  // believes that none is active.
  StatWebServer::pContext = nullptr;
  StatWebServer::active = false;
  StatWebServer::start(&files, port, true);
  EXPECT_TRUE(StatWebServer::active);
  EXPECT_EQ(StatWebServer::pContext, nullptr);
  EXPECT_EQ(sdk_count("StatWebServer: couldn't listen on 127.0.0.1:" + std::to_string(port)), 1);
  // Without a context there is nothing to pass to mg_stop; the call just clears the active flag.
  StatWebServer::stop();
  EXPECT_FALSE(StatWebServer::active);
  // Gives the first server back to the statics, so that the next stop really ends it and frees the
  // port.
  StatWebServer::pContext = holder;
  StatWebServer::active = true;
  StatWebServer::stop();
  EXPECT_EQ(StatWebServer::pContext, nullptr);
  // A second stop returns at once, because active is already false.
  StatWebServer::stop();

  // On every address: the port alone, reachable on loopback too.
  port = free_port();
  // Without local_only the option is the bare port number, and the host list gains this machine's
  // own names.
  StatWebServer::start(&files, port, false);
  ASSERT_TRUE(StatWebServer::pContext);
  EXPECT_EQ(status_line(get("/launcher-ui")), "HTTP/1.1 200 OK");
}

TEST(StatServerStates, NamesCutToTheBufferAndAlwaysEnded)
{
  // States 8 and -1 lie just outside the table. The small sizes try the cut: 5 bytes hold "Down"
  // and the zero byte, 1 holds the zero byte alone, and 9 fit the eight letters of "Finished"
  // exactly.
  struct Case
  {
    int state;
    int size;
    const char *name;
  } cases[] = {{0, 64, "Idle"}, {1, 64, "Checking"}, {2, 64, "Preparing"}, {3, 64, "Copying"}, {4, 64, "Downloading"},
    {5, 64, "Finished"}, {6, 64, "Seeding"}, {7, 64, "Other"}, {8, 64, ""}, {-1, 64, ""}, {4, 5, "Down"}, {0, 1, ""},
    {5, 9, "Finished"}};
  for (const Case &c : cases)
  {
    char buf[64];
    // Filled with letters, so a missing zero byte would show as extra x in the comparison.
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(StatWebServer::zvloadStateToString(c.state, buf, c.size), buf);
    EXPECT_STREQ(buf, c.name) << c.state << " in " << c.size;
  }
  // With size 0 there is no room even for the zero byte, so the buffer must come back unwritten.
  char untouched = 'x';
  EXPECT_EQ(StatWebServer::zvloadStateToString(4, &untouched, 0), &untouched);
  EXPECT_EQ(untouched, 'x');
}
