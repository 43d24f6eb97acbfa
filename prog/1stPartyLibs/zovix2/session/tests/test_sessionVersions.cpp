// Package versions and manifests against the fake acting as package master and mirrors, over HTTPS and HTTP:
// the queries of each kind, the version body rule over the fallback hosts, the local manifest, and the
// checked manifest download with its ignore list.
#include "zv_sessionTestKit.h"
#include <loopbackServer/loopback_hostile.h>
#include <zovix2/zv_bencode.h>
#include <zovix2Session/izovix2_results.h>
#include <fstream>
#include <sys/stat.h>

using namespace sessiontest;

namespace
{
// The answer here is the bare version text. The other two paths answer with a hash line and a file
// URL line, and the manifest itself is fetched in a second step.
const char *const VERSION_PATH = "/zvitem/get_version.php";
const char *const ZVP_PATH = "/zvitem/get_zvp.php";
const char *const NEWER_PATH = "/zvitem/get_version_zvp.php";

// A failed encoding marks the test as failed but doesn't stop it, and whatever was written so far
// is returned.
std::string bencoded(const ZvParserVal &root)
{
  zv::string out;
  EXPECT_TRUE(ZvBencoder::bencode(root, out));
  return out;
}

// A manifest of the version, with a files dictionary the session never reads.
std::string manifest(const std::string &version)
{
  ZvParserVal root;
  // at() creates the dictionaries on the way, so the result is nested as zvp, then version.
  root.at("zvp").at("version").assign(zv::string(version));
  root.at("zvp").at("files").at("game.bin").assign(int64_t(1234));
  return bencoded(root);
}

// Copies by size and not up to the first zero, so manifests with zero bytes compare in full. Null
// and empty objects both give an empty string, and the caller still has to free the object.
std::string text_of(IZovix2Binary *b) { return b && b->size() ? std::string(b->data(), b->size()) : std::string(); }

// Every test runs twice, with the fake over HTTPS and over HTTP. The item interface is obtained
// from the session, so it is not freed on its own and must not be used after s->free().
class SessionVersions : public ServiceTest, public ::testing::WithParamInterface<bool>
{
protected:
  void SetUp() override
  {
    startFake(GetParam());
    s = newSession();
    if (fake.tls())
    {
      // The fallback host below is checked against its own name.
      const char *pairs[] = {"127.0.0.1", certs.caCert.c_str(), "localhost", certs.caCert.c_str()};
      s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pairs, 4);
    }
    item = s->item();
  }
  // Frees whatever s points to, so a test that frees the session early has to put a new one in its
  // place. The CA file of localhost is reset through ZvHttp::self(), as the session is gone by
  // then.
  void TearDown() override
  {
    s->free();
    ZvHttp::self()->setCaFile("localhost", ZvPath());
    ServiceTest::TearDown();
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // when the function returns. An existing file is replaced.
  void writeFile(const std::string &name, const std::string &bytes)
  {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  void withFallbackHost()
  {
    // Another name for the machine the fake runs on. The same server gets the request, and the
    // Host header tells which attempt it was.
    const char *hosts[] = {"localhost"};
    ASSERT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS, hosts, 1), 0u);
  }

  IZovix2Session *s = nullptr;
  IZovix2ItemProc *item = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Transports, SessionVersions, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "https" : "http"; });
} // namespace

TEST_P(SessionVersions, RemoteVersionQueries)
{
  fake.text(VERSION_PATH, "1.2.3");
  struct Case
  {
    const char *tag;
    wsfake::Pairs query;
  };
  // A null and an empty tag both leave the field out of the query. The checks against a local
  // manifest differ: they send an empty tag field.
  const Case cases[] = {{nullptr, {{"proj", "demo"}}}, {"", {{"proj", "demo"}}}, {"beta", {{"proj", "demo"}, {"tag", "beta"}}}};
  for (const Case &c : cases)
  {
    // Drops the recorded requests but keeps the route, so the version set before the loop is
    // served to every case.
    fake.clear();
    IZovix2String *v = nullptr;
    ASSERT_EQ(item->getRemoteVersionSync("demo", c.tag, &v), 0u);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->string(), "1.2.3");
    v->free();
    // The second overload fills a string and leaves no object to free. One call of each makes the
    // two requests expected below.
    zv::string text;
    ASSERT_EQ(item->getRemoteVersionSync("demo", c.tag, text), 0u);
    EXPECT_EQ(text, "1.2.3");
    const auto seen = fake.requestsTo(VERSION_PATH);
    ASSERT_EQ(seen.size(), 2u);
    for (const wsfake::Seen &r : seen)
    {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.tls, GetParam());
      EXPECT_EQ(r.query, c.query) << (c.tag ? c.tag : "null");
    }
  }
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(item->getRemoteVersionAsync("demo", "beta", &call), 0u);
  ASSERT_TRUE(rec.waitFor(1));
  const Message m = rec.all()[0];
  EXPECT_EQ(m.msg, ZOVIX2_MSG_REMOTE_VERSION);
  // The report carries the same handle that the start stored in the call record, which lets a
  // receiver match reports to calls.
  EXPECT_EQ(m.handle, call.action);
  EXPECT_EQ(m.status, 0);
  // The message holds a const void pointer, but the object belongs to the receiver, who casts it
  // back and frees it.
  auto *v = static_cast<IZovix2String *>(const_cast<void *>(m.result));
  EXPECT_STREQ(v->string(), "1.2.3");
  v->free();
}

TEST_P(SessionVersions, VersionBodyRuleOverTheFallbackHosts)
{
  withFallbackHost();
  const std::string printable32(32, 'v');
  struct Case
  {
    std::string body;
    bool accepted;
  };
  // The cases sit on both sides of the limits: 32 bytes pass, 33 and 0 fail; a space (0x20) and
  // 0x7f pass, while 0x80, line ends and a zero byte fail. The zero case needs its explicit
  // length, or the string would end before it.
  const Case cases[] = {{printable32, true}, {"1.0\x7f", true}, {" ", true}, {printable32 + "v", false}, {"", false},
    {"1.0\n", false}, {"1.0\x80", false}, {std::string("1\0", 2), false}, {"1.0\r", false}};
  for (const Case &c : cases)
  {
    fake.clear();
    fake.text(VERSION_PATH, c.body);
    zvtest::LogCapture log;
    IZovix2String *v = nullptr;
    const Zovix2Status st = item->getRemoteVersionSync("demo", nullptr, &v);
    const auto seen = fake.requestsTo(VERSION_PATH);
    if (c.accepted)
    {
      ASSERT_EQ(st, 0u);
      EXPECT_EQ(std::string(v->string(), v->length()), c.body);
      v->free();
      // An accepted body ends the search, so the fallback hosts are not asked.
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
    // A body that breaks the rule counts as a failed attempt like a dead host, so the next host is
    // tried. Here all of them serve the same body and the last failure is returned.
    EXPECT_EQ(st, ZOVIX2_FAILED) << c.body;
    EXPECT_EQ(v, nullptr);
    // The first URL, the fallback host, then the address with the first URL's name.
    ASSERT_EQ(seen.size(), 3u) << c.body;
    EXPECT_EQ(seen[0].header("Host"), fake.hostPort());
    EXPECT_EQ(seen[1].header("Host"), fake.hostPort("localhost"));
    EXPECT_EQ(seen[2].header("Host"), fake.hostPort());
    for (const wsfake::Seen &r : seen)
      EXPECT_EQ(r.query, (wsfake::Pairs{{"proj", "demo"}}));
    // Three attempts are two moves, and after the third there is nowhere left to go.
    EXPECT_EQ(log.count("doing fallback call"), 2u);
    EXPECT_TRUE(log.has("no fallback left"));
  }
  // Switched off, the address is left out.
  fake.clear();
  // The route still serves the last body, "1.0\r", so the first URL and localhost both fail and
  // the count stops at 2.
  s->setOptionIntSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK, 0);
  IZovix2String *v = nullptr;
  EXPECT_EQ(item->getRemoteVersionSync("demo", nullptr, &v), ZOVIX2_FAILED);
  EXPECT_EQ(fake.count(VERSION_PATH), 2u);
}

TEST_P(SessionVersions, PlainWordsOfTheVersionRequests)
{
  // The check needs a local manifest. Without one it would return ZOVIX2_NOT_FOUND before sending
  // anything, and the count of three requests would be wrong.
  writeFile("demo.zvp", manifest("1.0"));
  struct Case
  {
    const char *body;
    Zovix2Status status;
  };
  // Each of these words would also pass the body rule as a version, being short and printable.
  // They must be recognised first, or "NOITEM" would be returned as a version.
  const Case cases[] = {{"DONE", 0}, {"NOITEM", 5}, {"EMPTY", 5}, {"WRONG", 2}, {"ERROR", 0xFFFF}, {"FORBIDDEN", 8},
    {"LOGINERROR", 3}, {"FROZEN", 11}, {"ALREADY", 6}};
  for (const Case &c : cases)
  {
    fake.clear();
    fake.text(VERSION_PATH, c.body);
    // A non-null marker that is never followed. It shows whether the call wrote to the output or
    // left it alone.
    IZovix2String *v = reinterpret_cast<IZovix2String *>(&fake);
    EXPECT_EQ(item->getRemoteVersionSync("demo", nullptr, &v), c.status) << c.body;
    zv::string text = "kept";
    EXPECT_EQ(item->getRemoteVersionSync("demo", nullptr, text), c.status) << c.body;
    // The string overload leaves its output as it was in every case, even for "DONE", where the
    // object overload stores null.
    EXPECT_EQ(text, "kept");
    bool newer = true;
    EXPECT_EQ(item->checkVersionSync(dir.path.c_str(), "demo", &newer), c.status);
    if (c.status == 0)
    {
      EXPECT_EQ(v, nullptr) << "DONE stores a null version";
      EXPECT_FALSE(newer) << "DONE reports no newer version";
    }
    else
    {
      // On an error the outputs are not touched, so a caller must look at the status before using
      // them.
      EXPECT_EQ(v, reinterpret_cast<IZovix2String *>(&fake)) << c.body;
      EXPECT_TRUE(newer);
    }
    // Three calls, one request each. The address fallback is still on, so a retried word would
    // raise the count.
    EXPECT_EQ(fake.count(VERSION_PATH), 3u) << "plain words never move to a fallback host";
  }
}

TEST_P(SessionVersions, CheckAgainstTheLocalManifest)
{
  writeFile("demo.zvp", manifest("1.0"));
  // One answer per request, in order: two for the blocking checks and two for the asynchronous
  // ones further down.
  fake.route(VERSION_PATH, {wsfake::Answer::text("1.0"), wsfake::Answer::text("1.1"), wsfake::Answer::text("1.0"),
                             wsfake::Answer::text("1.1")});
  // Starts as true, so the false expected for equal versions must have been written by the call.
  bool newer = true;
  ASSERT_EQ(item->checkVersionSync(dir.path.c_str(), "demo", &newer), 0u);
  EXPECT_FALSE(newer);
  ASSERT_EQ(item->checkTagVersionSync(dir.path.c_str(), "demo", "beta", &newer), 0u);
  EXPECT_TRUE(newer);
  const auto seen = fake.requestsTo(VERSION_PATH);
  ASSERT_EQ(seen.size(), 2u);
  // The untagged check sends an empty tag field, where getRemoteVersionSync() without a tag leaves
  // the field out.
  EXPECT_EQ(seen[0].query, (wsfake::Pairs{{"proj", "demo"}, {"tag", ""}}));
  EXPECT_EQ(seen[1].query, (wsfake::Pairs{{"proj", "demo"}, {"tag", "beta"}}));

  // Asynchronously: null for equal versions, the non-null marker for different ones.
  for (bool tagged : {false, true})
  {
    Recorder rec;
    Zovix2AsyncCall call{&rec, nullptr};
    const Zovix2Status st = tagged ? item->checkTagVersionAsync(dir.path.c_str(), "demo", "beta", &call)
                                   : item->checkVersionAsync(dir.path.c_str(), "demo", &call);
    ASSERT_EQ(st, 0u);
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_EQ(rec.all()[0].msg, ZOVIX2_MSG_CHECK_VERSION);
    EXPECT_EQ(rec.all()[0].status, 0);
    // The result is a plain yes or no. The untagged round gets "1.0", equal to the manifest, and
    // reports null; the tagged round gets "1.1" and reports non-null. The marker is not an object
    // to free.
    EXPECT_EQ(rec.all()[0].result != nullptr, tagged);
    // Collected before the next start of the same kind.
    while (!static_cast<ZvSession::AsyncAction *>(call.action)->finished())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST_P(SessionVersions, LocalManifestsThatAreMissingOrBroken)
{
  fake.text(VERSION_PATH, "1.0");
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  bool newer = true;
  IZovix2Binary *bin = reinterpret_cast<IZovix2Binary *>(&fake);
  const char *folder = dir.path.c_str();
  // The folder is still empty here. A missing manifest stops all six calls before any request,
  // leaves the outputs alone and starts no action, so no report follows either.
  EXPECT_EQ(item->checkVersionSync(folder, "demo", &newer), ZOVIX2_NOT_FOUND);
  EXPECT_EQ(item->checkTagVersionSync(folder, "demo", "beta", &newer), ZOVIX2_NOT_FOUND);
  EXPECT_EQ(item->checkVersionAsync(folder, "demo", &call), ZOVIX2_NOT_FOUND);
  EXPECT_EQ(item->checkTagVersionAsync(folder, "demo", "beta", &call), ZOVIX2_NOT_FOUND);
  EXPECT_EQ(item->getLocalVersionSync(folder, "demo", &bin), ZOVIX2_NOT_FOUND);
  EXPECT_EQ(item->getLocalVersionAsync(folder, "demo", &call), ZOVIX2_NOT_FOUND);
  EXPECT_TRUE(newer);
  EXPECT_EQ(bin, reinterpret_cast<IZovix2Binary *>(&fake));
  EXPECT_EQ(call.action, nullptr);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(rec.all().empty());

  ZvParserVal zvpNoDict, versionNoString, noVersion;
  zvpNoDict.at("zvp").assign(zv::string("1.0"));
  versionNoString.at("zvp").at("version").assign(int64_t(1));
  noVersion.at("zvp").at("name").assign(zv::string("demo"));
  const std::string good = manifest("1.0");
  // The truncated one loses its last three bytes, among them the "e" that closes the outer
  // dictionary.
  const std::pair<const char *, std::string> broken[] = {{"truncated", good.substr(0, good.size() - 3)},
    {"zvp no dictionary", bencoded(zvpNoDict)}, {"no version", bencoded(noVersion)}, {"not bencode", "plain words"}, {"empty", ""}};
  for (const auto &b : broken)
  {
    writeFile("demo.zvp", b.second);
    // Reset for each case, so that true can only come from this call.
    newer = false;
    // A manifest that exists but can't be read differs from a missing one: the check succeeds and
    // reports a newer version, so a damaged package is offered for update. Asking for the local
    // version itself still gives ZOVIX2_NOT_FOUND.
    EXPECT_EQ(item->checkVersionSync(folder, "demo", &newer), 0u) << b.first;
    EXPECT_TRUE(newer) << b.first;
    EXPECT_EQ(item->getLocalVersionSync(folder, "demo", &bin), ZOVIX2_NOT_FOUND) << b.first;
  }
  // A version that is no string reads as the value's text, which differs from the server's.
  writeFile("demo.zvp", bencoded(versionNoString));
  ASSERT_EQ(item->getLocalVersionSync(folder, "demo", &bin), 0u);
  EXPECT_EQ(text_of(bin), "1");
  bin->free();
  EXPECT_EQ(item->checkVersionSync(folder, "demo", &newer), 0u);
  EXPECT_TRUE(newer);
}

TEST_P(SessionVersions, LocalVersionWithoutNetwork)
{
  writeFile("demo.zvp", manifest("2.5-beta"));
  IZovix2Binary *bin = nullptr;
  ASSERT_EQ(item->getLocalVersionSync(dir.path.c_str(), "demo", &bin), 0u);
  EXPECT_EQ(text_of(bin), "2.5-beta");
  // "2.5-beta" has 8 characters. The data must be read by size, since no zero follows the text.
  EXPECT_EQ(bin->size(), 8u) << "no terminating zero";
  bin->free();
  // The folder may end with "/".
  ASSERT_EQ(item->getLocalVersionSync((dir.path + "/").c_str(), "demo", &bin), 0u);
  bin->free();

  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  bool returned = false;
  void *handleInCallback = &rec;
  // No network is involved, so the report is made inside the start call. The flag is set right
  // after that call returns and must still be false here. A receiver has to cope with being called
  // before the start has returned.
  rec.then = [&](const Message &) {
    EXPECT_FALSE(returned) << "reported before the start returned";
    handleInCallback = call.action;
  };
  ASSERT_EQ(item->getLocalVersionAsync(dir.path.c_str(), "demo", &call), 0u);
  returned = true;
  // No waitFor(), because the report must already be there.
  ASSERT_EQ(rec.all().size(), 1u);
  const Message m = rec.all()[0];
  EXPECT_EQ(m.msg, ZOVIX2_MSG_LOCAL_VERSION);
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.handle, call.action);
  auto *b = static_cast<IZovix2Binary *>(const_cast<void *>(m.result));
  EXPECT_EQ(text_of(b), "2.5-beta");
  b->free();
  EXPECT_TRUE(fake.requests().empty());
}

TEST_P(SessionVersions, CurrentManifestThroughThePackageMaster)
{
  wsfake::PackageMaster master(fake, ZVP_PATH);
  // A zero byte and 0xff after the bencoded part would show any treatment of the file as text. The
  // length 2 is needed to keep the zero.
  const std::string file = manifest("3.0") + std::string("\0\xff", 2);
  master.file(file);
  master.mirror("/mirror/a.zvp");
  IZovix2Binary *bin = nullptr;
  ASSERT_EQ(item->getCurrentZvpSync("demo", &bin), 0u);
  EXPECT_EQ(text_of(bin), file) << "the bytes exactly as received";
  bin->free();
  ASSERT_EQ(item->getTagCurrentZvpSync("demo", "beta", &bin), 0u);
  bin->free();
  const auto queries = fake.requestsTo(ZVP_PATH);
  ASSERT_EQ(queries.size(), 2u);
  // The tag field is sent even without a tag, and the two forms differ in nothing but its value.
  EXPECT_EQ(queries[0].query, (wsfake::Pairs{{"consist", "1"}, {"proj", "demo"}, {"tag", ""}}));
  EXPECT_EQ(queries[1].query, (wsfake::Pairs{{"consist", "1"}, {"proj", "demo"}, {"tag", "beta"}}));
  // One download per query: the second call fetches the file again instead of reusing the first
  // result.
  EXPECT_EQ(fake.count("/mirror/a.zvp"), 2u);

  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(item->getTagCurrentZvpAsync("demo", "beta", &call), 0u);
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(rec.all()[0].msg, ZOVIX2_MSG_CURRENT_ZVP);
  EXPECT_EQ(rec.all()[0].status, 0);
  auto *b = static_cast<IZovix2Binary *>(const_cast<void *>(rec.all()[0].result));
  EXPECT_EQ(text_of(b), file);
  b->free();
  // The version and manifest requests decode no JSON.
  EXPECT_TRUE(s->answer(call.action)->empty());
}

TEST_P(SessionVersions, HostileManifestEndsInAnErrorWithoutAnotherAttempt)
{
  // The manifest's server, over the same transport as the service.
  loopback::Server files;
  loopback::route_hostile(files);
  ASSERT_TRUE(fake.tls() ? files.startTls(loopback::TlsOptions::serving(certs.serverCert, certs.serverKey)) : files.start())
    << files.lastError();
  // A manifest past its size is not fetched again; a drip ends with the fetch's time.
  for (const char *path : {"/endless-chunked", "/gzip", "/drip"})
  {
    const bool drip = strcmp(path, "/drip") == 0;
    // The drip gets 2 so that the time limit ends it soon. The others get 120, which leaves the
    // size limit to stop them.
    ASSERT_EQ(s->setOptionIntSync(Zovix2SessionOptions(ZOVIX2_OPT_ZVP_FETCH_TIMEOUT), drip ? 2 : 120), 0u);
    fake.clear();
    files.clearRequests();
    wsfake::PackageMaster master(fake, ZVP_PATH);
    // A well-formed answer, 32 hash digits and then the file URL, so the failure comes from the
    // download and not from the master's answer.
    master.answer(std::string(32, 'a') + "\n" + files.url(path) + "\n");
    IZovix2Binary *bin = nullptr;
    EXPECT_NE(item->getCurrentZvpSync("demo", &bin), 0u) << path;
    EXPECT_EQ(bin, nullptr) << path;
    // One query and one download: unlike a hash mismatch, these failures don't go back to the
    // master for another mirror.
    EXPECT_EQ(fake.requestsTo(ZVP_PATH).size(), 1u) << path;
    EXPECT_EQ(files.requestCount(), 1u) << path;
  }
  files.stop();
}

TEST_P(SessionVersions, HashMismatchAsksAgainWithTheIgnoreList)
{
  wsfake::PackageMaster master(fake, ZVP_PATH);
  const std::string file = manifest("3.0");
  master.file(file);
  // The wrong bytes come from the first mirror. Their MD5 doesn't match the master's hash, so the
  // master is asked again with this URL as ignore[0] and names the good mirror.
  master.mirror("/mirror/bad.zvp", "other bytes");
  master.mirror("/mirror/good.zvp");
  zvtest::LogCapture log;
  IZovix2Binary *bin = nullptr;
  ASSERT_EQ(item->getCurrentZvpSync("demo", &bin), 0u);
  EXPECT_EQ(text_of(bin), file);
  bin->free();
  const auto queries = fake.requestsTo(ZVP_PATH);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_FALSE(queries[0].hasField("ignore[0]"));
  EXPECT_EQ(queries[1].field("ignore[0]"), master.mirrorUrl("/mirror/bad.zvp"));
  // The second query repeats the original fields and adds the ignore list to them.
  EXPECT_EQ(queries[1].field("proj"), "demo");
  EXPECT_TRUE(log.has("doesn't match with " + wsfake::PackageMaster::md5(file)));

  // Every mirror wrong: the master runs out of mirrors and answers "NOITEM".
  fake.clear();
  wsfake::PackageMaster lying(fake, NEWER_PATH);
  lying.file(file);
  lying.mirror("/mirror/x.zvp", "x");
  lying.mirror("/mirror/y.zvp", "y");
  EXPECT_EQ(item->checkNewerZvpZvpSync(dir.path.c_str(), "demo", nullptr, &bin), ZOVIX2_NO_ITEM);
  // The first query leads to x, the second ignores x and leads to y, the third ignores both and
  // gets "NOITEM", which becomes ZOVIX2_NO_ITEM.
  EXPECT_EQ(lying.queries(), 3u);
}

TEST_P(SessionVersions, PackageMasterAnswersThatNameNoFile)
{
  withFallbackHost();
  wsfake::PackageMaster master(fake, ZVP_PATH);
  master.file("manifest");
  master.mirror("/m.zvp");
  struct Case
  {
    const char *what;
    std::string answer, hash;
    Zovix2Status status;
    size_t queries;
  };
  // "NOITEM" is a final word and takes one query. The malformed answers count as failed attempts
  // and go through the first URL, localhost and the address, hence 3.
  const Case cases[] = {{"NOITEM", "NOITEM", "", 5, 1},
    {"a 31-digit hash", "", std::string(31, 'a'), 0xFFFF, 3},
    {"a file URL of another scheme", std::string(32, 'a') + "\nftp://127.0.0.1/m.zvp\n", "", 0xFFFF, 3},
    {"one line", std::string(32, 'a'), "", 0xFFFF, 3}};
  for (const Case &c : cases)
  {
    fake.clear();
    master.answer(c.answer);
    master.hashText(c.hash);
    IZovix2Binary *bin = reinterpret_cast<IZovix2Binary *>(&fake);
    EXPECT_EQ(item->getCurrentZvpSync("demo", &bin), c.status) << c.what;
    EXPECT_EQ(bin, reinterpret_cast<IZovix2Binary *>(&fake));
    EXPECT_EQ(master.queries(), c.queries) << c.what;
    // The answer is checked as a whole before any download, so a usable URL beside a bad hash is
    // not fetched.
    EXPECT_EQ(fake.count("/m.zvp"), 0u) << c.what;
  }
}

TEST_P(SessionVersions, DownloadedFilesThatAreNoManifest)
{
  wsfake::PackageMaster master(fake, ZVP_PATH);
  struct Case
  {
    std::string file;
    Zovix2Status status;
  };
  // "DONE" names no manifest here: a failure, never success with nothing.
  const Case cases[] = {{"", 0xFFFF}, {"NOITEM", 5}, {"ERROR: gone", 0xFFFF}, {"DONE", 0xFFFF}, {"WRONG", 2}};
  for (const Case &c : cases)
  {
    fake.clear();
    master.file(c.file);
    fake.text("/m.zvp", c.file);
    master.mirror("/m.zvp", c.file);
    IZovix2Binary *bin = reinterpret_cast<IZovix2Binary *>(&fake);
    EXPECT_EQ(item->getCurrentZvpSync("demo", &bin), c.status) << c.file;
    EXPECT_EQ(bin, reinterpret_cast<IZovix2Binary *>(&fake)) << c.file;
  }
}

TEST_P(SessionVersions, NewerManifestSendsTheLocalVersion)
{
  wsfake::PackageMaster master(fake, NEWER_PATH);
  const std::string file = manifest("4.0");
  master.file(file);
  master.mirror("/m.zvp");
  IZovix2Binary *bin = nullptr;
  // No local manifest: "ver" is empty and the request still goes.
  ASSERT_EQ(item->checkNewerZvpZvpSync(dir.path.c_str(), "demo", nullptr, &bin), 0u);
  EXPECT_EQ(text_of(bin), file);
  bin->free();
  // From here on a local manifest exists, and the next two queries carry its version, 3.9.
  writeFile("demo.zvp", manifest("3.9"));
  // A null call record runs the blocking form.
  EXPECT_EQ(item->checkNewerZvpAsync(dir.path.c_str(), "demo", "beta", nullptr), 0u);
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(item->checkNewerZvpAsync(dir.path.c_str(), "demo", nullptr, &call), 0u);
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(rec.all()[0].msg, ZOVIX2_MSG_NEWER_ZVP);
  // The result of the asynchronous form belongs to the receiver too and has to be freed.
  static_cast<IZovix2Binary *>(const_cast<void *>(rec.all()[0].result))->free();
  const auto queries = fake.requestsTo(NEWER_PATH);
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0].query, (wsfake::Pairs{{"proj", "demo"}, {"tag", ""}, {"ver", ""}}));
  EXPECT_EQ(queries[1].query, (wsfake::Pairs{{"proj", "demo"}, {"tag", "beta"}, {"ver", "3.9"}}));
  EXPECT_EQ(queries[2].query, (wsfake::Pairs{{"proj", "demo"}, {"tag", ""}, {"ver", "3.9"}}));
}

TEST_P(SessionVersions, ProjectNamesThatCouldLeaveTheFolder)
{
  fake.text(VERSION_PATH, "1.0");
  // A valid manifest stands one folder above the one the calls get. If "../inner" were followed it
  // would be found, so a refusal can't be mistaken for a missing file.
  writeFile("inner.zvp", manifest("1.0"));
  bool newer = false;
  IZovix2Binary *bin = nullptr;
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  // A manifest one folder up would be found through "../".
  const std::string sub = dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  for (const char *name : {"../inner", ".", "..", "a/b", "/inner"})
  {
    // Status 2 and not ZOVIX2_NOT_FOUND: the name is refused as an argument before a file is
    // looked for.
    EXPECT_EQ(item->checkVersionSync(sub.c_str(), name, &newer), 2u) << name;
    EXPECT_EQ(item->checkTagVersionAsync(sub.c_str(), name, "t", &call), 2u) << name;
    EXPECT_EQ(item->getLocalVersionSync(sub.c_str(), name, &bin), 2u) << name;
    EXPECT_EQ(item->getLocalVersionAsync(sub.c_str(), name, &call), 2u) << name;
    EXPECT_EQ(item->checkNewerZvpZvpSync(sub.c_str(), name, nullptr, &bin), 2u) << name;
    EXPECT_EQ(item->checkNewerZvpAsync(sub.c_str(), name, nullptr, &call), 2u) << name;
    ZvPath path;
    // The path builder must refuse the same names when called directly.
    EXPECT_FALSE(ZvSession::getDescFilePath(ZvPath(zv::string(sub)), name, path)) << name;
  }
  // Refused names stop the calls before the network, also in the forms that would send a request.
  EXPECT_TRUE(fake.requests().empty());
  // The remote-only requests send the name as given.
  IZovix2String *v = nullptr;
  ASSERT_EQ(item->getRemoteVersionSync("a/b", nullptr, &v), 0u);
  v->free();
  EXPECT_EQ(fake.requestsTo(VERSION_PATH).at(0).field("proj"), "a/b");
}

TEST_P(SessionVersions, FreeDuringTheManifestDownload)
{
  wsfake::PackageMaster master(fake, ZVP_PATH);
  master.file("manifest bytes");
  master.mirror("/m.zvp");
  // The master answers at once and only the file is held, so free() comes in the second step, the
  // download.
  std::shared_ptr<wsfake::Gate> gate = fake.hold("/m.zvp", wsfake::Answer::text("manifest bytes"));
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(item->getCurrentZvpAsync("demo", &call), 0u);
  // Waits at most 1000 times 5 ms, about 5 seconds. The check below then fails the test instead of
  // letting it hang.
  for (int i = 0; i < 1000 && gate->arrived() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(gate->arrived(), 1);
  zvtest::LogCapture log;
  s->free();
  // TearDown() will free s, so it needs a live session. The item pointer still comes from the
  // freed one and must not be used after this line.
  s = newSession();
  // Read without waiting: free() delivers the report of the stopped action before it returns.
  ASSERT_EQ(rec.all().size(), 1u);
  EXPECT_EQ(rec.all()[0].status, int(ZOVIX2_FAILED));
  EXPECT_EQ(rec.all()[0].result, nullptr);
  EXPECT_TRUE(log.has("Action 4 is active, stop it"));
  EXPECT_EQ(master.queries(), 1u) << "a stopped fetch asks no mirror again";
  // Opened only after the checks, so the stop can't be owed to the download having finished.
  gate->release();
}
