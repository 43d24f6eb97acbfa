/*
 * Checks a loopback server's folder route, file answers, served-bytes count and rate limit with
 * real files and a real socket. Folder puts the files on disk, and Client writes raw requests and
 * cuts each answer out of its receive buffer by Content-Length, so the next answer on the same
 * connection starts at the right byte. Each test starts the server before it makes the Client,
 * since the port is known only then.
 */
#include <loopbackServer/loopback_server.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A folder of files for the route, removed with everything in it.
struct Folder
{
  std::string root;
  Folder()
  {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/loopfolder.XXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "";
  }
  ~Folder() { (void)!system(("rm -rf '" + root + "'").c_str()); }
  // The name may hold slashes: its parent folders are made first because fopen does not create
  // them. The quotes keep a name with a space, such as "b c.bin", one word for the shell.
  void write(const std::string &name, const std::string &data) const
  {
    const std::string full = root + "/" + name;
    (void)!system(("mkdir -p \"$(dirname '" + full + "')\"").c_str());
    FILE *f = fopen(full.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
};

// The i / 251 term keeps the bytes from repeating every 256: index 0 gives 0, index 256 gives
// (1792 + 1) & 0xFF = 1. A slice read 256 bytes off therefore compares unequal.
std::string pattern(size_t n)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

struct Answer
{
  int status = 0;
  std::string head, body;
  // The leading line break makes only a whole header name match, case-sensitively. The value
  // starts name.size() + 4 further on: two bytes of line break, two of ": ". An absent header
  // gives an empty string.
  std::string header(const std::string &name) const
  {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
      return "";
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

// One kept-alive connection that sends requests one after the other.
class Client
{
public:
  explicit Client(uint16_t port)
  {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  }
  ~Client() { close(fd); }

  // A failure returns what was parsed so far: status 0 when no complete head came, or the status
  // and head with an empty body when the connection ended inside the body.
  Answer ask(const std::string &method, const std::string &target, const std::string &range = "")
  {
    Answer a;
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.empty())
      req += "Range: " + range + "\r\n";
    req += "\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into a failed send; otherwise SIGPIPE
    // could end the test process.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
      return a;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!more())
        return a;
    // The head keeps the line break of its last header, which header() needs to find that value's
    // end; the erase below also drops the blank line.
    a.head = buf.substr(0, end + 2);
    buf.erase(0, end + 4);
    // "HTTP/1.1 " is nine characters, so the status digits start at offset 9.
    a.status = atoi(a.head.c_str() + 9);
    // A HEAD answer announces a length but sends no body, so waiting for those bytes would stall.
    // A missing Content-Length parses as 0.
    const size_t length = method == "HEAD" ? 0 : size_t(strtoull(a.header("Content-Length").c_str(), nullptr, 10));
    while (buf.size() < length)
      if (!more())
        return a;
    a.body = buf.substr(0, length);
    // Bytes beyond this body stay buffered for the next call.
    buf.erase(0, length);
    return a;
  }
  bool connected = false;

private:
  bool more()
  {
    char tmp[65536];
    const ssize_t n = recv(fd, tmp, sizeof(tmp), 0);
    // Zero means the server closed the connection, a negative value an error; both end the answer.
    if (n <= 0)
      return false;
    buf.append(tmp, size_t(n));
    return true;
  }
  int fd = -1;
  std::string buf;
};

// Waits up to 5 s for the served-bytes count to reach n; false when it did not, or went beyond.
bool counts_up_to(const loopback::Server &s, uint64_t n)
{
  for (int i = 0; i < 500 && s.bytesServed() < n; i++)
    usleep(10000);
  return s.bytesServed() == n;
}
} // namespace

TEST(LoopbackFolder, ServesFilesWithRangesOverOneConnection)
{
  Folder f;
  const std::string a = pattern(1000), big = pattern(3 * 1024 * 1024 + 17), spaced = "x y";
  f.write("game/a.bin", a);
  f.write("game/sub/big.bin", big);
  f.write("game/sub/b c.bin", spaced);
  f.write("game/empty.bin", "");
  f.write("outside.txt", "secret");
  // The link lies inside the served folder but points out of it; the request for it must get a
  // 404.
  ASSERT_EQ(symlink((f.root + "/outside.txt").c_str(), (f.root + "/game/link.txt").c_str()), 0);

  loopback::Server s;
  ASSERT_TRUE(s.start()) << s.lastError();
  s.routeFolder("/seed/", f.root + "/game");
  // This path also falls under the folder route registered before it; the exact route is expected
  // to win.
  s.route("/seed/exact", [](const loopback::Request &) { return loopback::Response::text(200, "exact"); });
  Client c(s.port());
  ASSERT_TRUE(c.connected);

  struct Case
  {
    const char *method, *target, *range;
    int status;
    std::string body;
    const char *length, *contentRange;
  };
  const std::string across = big.substr(262140, 10); // over the server's read step
  // Range ends are inclusive: 10-19 is ten bytes, and -5 of 1000 starts at 995. The parent-folder
  // paths come both plain and percent-encoded, and "%4" is an escape cut short.
  const Case cases[] = {
    {"GET", "/seed/a.bin", "", 200, a, "1000", ""},
    {"HEAD", "/seed/a.bin", "", 200, "", "1000", ""},
    {"GET", "/seed/a.bin", "bytes=10-19", 206, a.substr(10, 10), "10", "bytes 10-19/1000"},
    {"HEAD", "/seed/a.bin", "bytes=990-", 206, "", "10", "bytes 990-999/1000"},
    {"GET", "/seed/a.bin", "bytes=-5", 206, a.substr(995), "5", "bytes 995-999/1000"},
    {"GET", "/seed/a.bin", "bytes=1000-", 416, "", "0", "bytes */1000"},
    {"GET", "/seed/sub/big.bin", "", 200, big, "3145745", ""},
    {"GET", "/seed/sub/big.bin", "bytes=262140-262149", 206, across, "10", "bytes 262140-262149/3145745"},
    {"GET", "/seed/sub/b%20c.bin", "", 200, spaced, "3", ""},
    {"GET", "/seed/empty.bin", "", 200, "", "0", ""},
    {"GET", "/seed/exact", "", 200, "exact", "5", ""},
    {"GET", "/seed/missing.bin", "", 404, "not found", "9", ""},
    {"GET", "/seed/sub", "", 404, "not found", "9", ""},
    {"GET", "/seed/../outside.txt", "", 404, "not found", "9", ""},
    {"GET", "/seed/%2e%2e/outside.txt", "", 404, "not found", "9", ""},
    {"GET", "/seed/sub/%2E%2E/%2e%2e/outside.txt", "", 404, "not found", "9", ""},
    {"GET", "/seed/link.txt", "", 404, "not found", "9", ""},
    {"GET", "/seed/a.bin%00", "", 404, "not found", "9", ""},
    {"GET", "/seed/a.bin%4", "", 404, "not found", "9", ""},
    {"GET", "/other/a.bin", "", 404, "not found", "9", ""},
    {"DELETE", "/seed/a.bin", "", 405, "only GET and HEAD", "17", ""},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(std::string(k.method) + " " + k.target + " " + k.range);
    const Answer r = c.ask(k.method, k.target, k.range);
    EXPECT_EQ(r.status, k.status);
    EXPECT_TRUE(r.body == k.body) << r.body.size() << " bytes";
    EXPECT_EQ(r.header("Content-Length"), k.length);
    EXPECT_EQ(r.header("Content-Range"), k.contentRange);
    if (k.status == 200 || k.status == 206)
    {
      EXPECT_EQ(r.header("Accept-Ranges"), k.target == std::string("/seed/exact") ? "" : "bytes");
    }
  }
  // Error answers must leave the connection open too, or a later case would fail.
  EXPECT_EQ(s.connectionCount(), 1u);
}

TEST(LoopbackFolder, CountsTheBodyBytesItServed)
{
  Folder f;
  f.write("a.bin", pattern(5000));
  loopback::Server s;
  ASSERT_TRUE(s.start()) << s.lastError();
  s.routeFolder("/", f.root);
  Client c(s.port());
  EXPECT_EQ(c.ask("GET", "/a.bin").status, 200);
  EXPECT_EQ(c.ask("HEAD", "/a.bin").status, 200);
  EXPECT_EQ(c.ask("GET", "/a.bin", "bytes=100-199").status, 206);
  // The count grows once a write returned, which may be just after the client has the bytes.
  EXPECT_TRUE(counts_up_to(s, 5100)) << s.bytesServed();
  // The wait above comes first so that a late count from the earlier answers cannot land after the
  // reset.
  s.resetBytesServed();
  EXPECT_EQ(c.ask("GET", "/nothing").status, 404);
  EXPECT_TRUE(counts_up_to(s, 9)) << s.bytesServed(); // the 404's own text
}

TEST(LoopbackFolder, AFileThatVanishedBeforeItsBodyClosesTheConnection)
{
  // Declared before the server, so the handler's reference to it stays valid until the server is
  // destroyed.
  Folder f;
  f.write("a.bin", pattern(10));
  loopback::Server s;
  ASSERT_TRUE(s.start()) << s.lastError();
  s.route("/gone", [&](const loopback::Request &q) {
    loopback::Response r = loopback::Response::file(q, f.root + "/a.bin");
    unlink((f.root + "/a.bin").c_str());
    return r;
  });
  Client c(s.port());
  const Answer r = c.ask("GET", "/gone");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

TEST(LoopbackFolder, AThrottledFileStillArrivesWhole)
{
  Folder f;
  const std::string data = pattern(100000);
  f.write("a.bin", data);
  loopback::Server s;
  ASSERT_TRUE(s.start()) << s.lastError();
  s.routeFolder("/", f.root);
  s.setFileRate(4 * 1024 * 1024);
  Client c(s.port());
  // Leaves out the first and last of the 100000 bytes, so the throttled body must also start and
  // stop at the right offsets.
  const Answer r = c.ask("GET", "/a.bin", "bytes=1-99998");
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == data.substr(1, 99998));
}
