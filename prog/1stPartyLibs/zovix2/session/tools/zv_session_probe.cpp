// zv_session_probe: starts the web-service fake on 127.0.0.1 over HTTPS (a CA made in a temporary folder) as the
// package master of a sample project, points a session at it and prints what the session answers.
//   zv_session_probe [--project NAME] [--tag TAG] [--folder DIR] [--verbose]
// --folder adds the version of DIR/NAME.zvp and the answer of checkVersionSync; --verbose turns on the
// session's redacted transfer log. Nothing leaves the machine. Exits with the failing status (or 2 for bad
// arguments, 1 when the fake cannot start).
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_debug.h>
#include <loopbackServer/loopback_server.h>
#include <webServiceFake/web_service_fake.h>
#include <zovix2Session/izovix2_itemProc.h>
#include <zovix2Session/izovix2_results.h>
#include <zovix2Session/izovix2_session.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{
const char *const USAGE = "usage: zv_session_probe [--project NAME] [--tag TAG] [--folder DIR] [--verbose]\n";
// These paths are used twice in main, once as the fake's routes and once in the URLs given to the
// session, so both sides must take them from here.
const char *const VERSION_PATH = "/zvitem/get_version.php";
const char *const ZVP_PATH = "/zvitem/get_zvp.php";
const char *const MIRROR_PATH = "/mirror/sample.zvp";

// An empty tag selects the untagged calls and an empty folder skips the local version steps.
struct Args
{
  std::string project = "demo", tag, folder;
  bool verbose = false;
};

// A flag with a value takes the next argument whatever it looks like, so "--tag --verbose" sets
// the tag to "--verbose". A value flag in last place, an unknown word or an empty project name
// gives false, which main turns into the usage text and exit code 2.
bool parse(int argc, char **argv, Args &a)
{
  for (int i = 1; i < argc; i++)
  {
    const std::string k = argv[i];
    const bool hasValue = i + 1 < argc;
    if (k == "--verbose")
      a.verbose = true;
    else if (k == "--project" && hasValue)
      a.project = argv[++i];
    else if (k == "--tag" && hasValue)
      a.tag = argv[++i];
    else if (k == "--folder" && hasValue)
      a.folder = argv[++i];
    else
      return false;
  }
  return !a.project.empty();
}

// One unprintable byte is enough to replace the whole string by its length, so a raw 20-byte
// digest shows as <20 bytes> and cannot upset the terminal.
std::string shown(const ZvParserVal &v)
{
  if (v.isInt())
    return std::to_string(v.i());
  const zv::string s = v.s();
  for (char c : s)
    if (!isprint((unsigned char)c))
      return "<" + std::to_string(s.size()) + " bytes>";
  return "\"" + std::string(s) + "\"";
}

// Walks nested dictionaries and lists by recursion, two spaces per depth. Scalars are printed by
// the level that holds them, so a scalar passed in directly prints nothing.
void dump(const ZvParserVal &v, int depth)
{
  const std::string pad(size_t(depth) * 2, ' ');
  if (v.isDict())
  {
    for (const auto &m : v.d())
    {
      if (m.second.isDict() || m.second.isList())
      {
        printf("%s%s:\n", pad.c_str(), m.first.c_str());
        dump(m.second, depth + 1);
      }
      else
        printf("%s%s: %s\n", pad.c_str(), m.first.c_str(), shown(m.second).c_str());
    }
  }
  else if (v.isList())
  {
    for (const ZvParserVal &e : v.l())
      if (e.isDict() || e.isList())
      {
        printf("%s-\n", pad.c_str());
        dump(e, depth + 1);
      }
      else
        printf("%s- %s\n", pad.c_str(), shown(e).c_str());
  }
}

// The sample manifest the fake's package master hands out.
std::string sample_manifest(const std::string &project, const std::string &version)
{
  ZvParserVal root;
  ZvParserVal &zvp = root.at("zvp");
  zvp.at("version").assign(zv::string(version));
  zvp.at("project").assign(zv::string(project));
  zvp.at("files").at("game.bin").at("size").assign(int64_t(1048576));
  zvp.at("files").at("readme.txt").at("size").assign(int64_t(42));
  zv::string out;
  ZvBencoder::bencode(root, out);
  return out;
}

int fail(const char *what, Zovix2Status status)
{
  fprintf(stderr, "zv_session_probe: %s failed with status %u\n", what, status);
  // Exit codes keep the low byte of the status (0xFFFF gives 255).
  const int code = int(status & 0xFF);
  // A status whose low byte is zero, such as 0x0100, would look like success to the shell, so it
  // becomes 1.
  return code ? code : 1;
}

// Owns the folder for the certificates and removes it with its contents. The path stays empty when
// mkdtemp fails, which main checks before using it.
class TempFolder
{
public:
  TempFolder()
  {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zv_session_probe.XXXXXX";
    if (mkdtemp(tmpl))
      path = tmpl;
  }
  ~TempFolder()
  {
    // The name comes from mkdtemp: no quote can be in it.
    if (!path.empty())
      (void)!system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};
} // namespace

int main(int argc, char **argv)
{
  Args args;
  if (!parse(argc, argv, args))
  {
    fputs(USAGE, stderr);
    return 2;
  }
  // Declared before certs and fake so that it is destroyed after them, and the certificate files
  // outlast both.
  TempFolder temp;
  loopback::TestCerts certs;
  wsfake::Fake fake;
  // The order matters: the certificates need the folder and the TLS start needs the certificates.
  // The first failing step stops the chain.
  if (temp.path.empty() || !certs.make(temp.path) || !fake.startTls(certs.serverCert, certs.serverKey))
  {
    fprintf(stderr, "zv_session_probe: cannot start the fake: %s%s\n", certs.error.c_str(), fake.lastError().c_str());
    return 1;
  }
  // No tag serves 1.4.0, while the tag "beta" serves 1.5.0-beta. The same text goes into the
  // manifest and the version reply, so the two agree.
  const std::string version = args.tag.empty() ? "1.4.0" : "1.5.0-" + args.tag;
  const std::string manifest = sample_manifest(args.project, version);
  fake.text(VERSION_PATH, version);
  wsfake::PackageMaster master(fake, ZVP_PATH);
  master.file(manifest);
  master.mirror(MIRROR_PATH);

  IZovix2Session *s = zovix2_create_session("zv_session_probe");
  s->setOptionStringSync(ZOVIX2_OPT_VERSION_URL, fake.url(VERSION_PATH).c_str());
  s->setOptionStringSync(ZOVIX2_OPT_ZVP_URL, fake.url(ZVP_PATH).c_str());
  // A pair of host and CA file: the session has to accept the throw-away CA for this host before
  // its first HTTPS request.
  const char *ca[] = {"127.0.0.1", certs.caCert.c_str()};
  s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, ca, 2);
  s->setOptionIntSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK, 0);
  if (args.verbose)
  {
    // The session's log, with the transfer log it adds, goes to stderr.
    ZvDebug::appendNewLine = true;
    // A lambda without captures converts to the plain function pointer that a sink is. Using
    // stderr keeps the log apart from the answers on stdout.
    ZvDebug::redirectDebug([](const char *text) { fputs(text, stderr); });
    s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 1);
  }
  const char *tag = args.tag.empty() ? nullptr : args.tag.c_str();
  IZovix2ItemProc *item = s->item();
  int rc = 0;

  zv::string remote;
  Zovix2Status st = item->getRemoteVersionSync(args.project.c_str(), tag, remote);
  if (st)
    rc = fail("getRemoteVersionSync", st);
  else
    printf("remote version: %s\n", remote.c_str());

  // Stays null when the version request failed, which also skips the manifest block below.
  IZovix2Binary *zvp = nullptr;
  if (!rc)
  {
    st = tag ? item->getTagCurrentZvpSync(args.project.c_str(), tag, &zvp) : item->getCurrentZvpSync(args.project.c_str(), &zvp);
    if (st)
      rc = fail(tag ? "getTagCurrentZvpSync" : "getCurrentZvpSync", st);
  }
  if (zvp)
  {
    // Copied out because the binary is released on the next line, while the bytes are still needed
    // for the digest and the decoding.
    const std::string bytes(zvp->data(), zvp->size());
    zvp->free();
    printf("manifest: %zu bytes, md5 %s\n", bytes.size(), wsfake::PackageMaster::md5(bytes).c_str());
    ZvBencode decoded;
    if (decoded.decode(zv::string(bytes)) && decoded.root.at("zvp").isDict())
    {
      printf("zvp:\n");
      dump(decoded.root.at("zvp"), 1);
    }
    else
      printf("zvp: not a dictionary\n");
  }

  // Runs only while rc is still 0, so the exit code is that of the first failure.
  if (!rc && !args.folder.empty())
  {
    IZovix2Binary *local = nullptr;
    st = item->getLocalVersionSync(args.folder.c_str(), args.project.c_str(), &local);
    if (st)
      rc = fail("getLocalVersionSync", st);
    else
    {
      // The length is passed explicitly, so the data need not end in a null byte.
      printf("local version: %.*s\n", int(local->size()), local->data());
      local->free();
      bool newer = false;
      st = tag ? item->checkTagVersionSync(args.folder.c_str(), args.project.c_str(), tag, &newer)
               : item->checkVersionSync(args.folder.c_str(), args.project.c_str(), &newer);
      if (st)
        rc = fail("checkVersionSync", st);
      else
        printf("newer version on the server: %s\n", newer ? "yes" : "no");
    }
  }

  // Printed after failures too, since the list then shows how far the session got.
  printf("requests the fake saw:\n");
  for (const wsfake::Seen &r : fake.requests())
  {
    std::string query;
    // Joins the pairs as in a URL, for example a=1&b=2, with no separator before the first.
    for (const auto &q : r.query)
      query += (query.empty() ? "" : "&") + q.first + "=" + q.second;
    printf("  %s %s%s%s (%s)\n", r.method.c_str(), r.path.c_str(), query.empty() ? "" : "?", query.c_str(),
      r.tls ? "https" : "http");
  }
  // The session goes first, while the server it talks to is still up; the fake then stops while
  // master still exists.
  s->free();
  fake.stop();
  return rc;
}
