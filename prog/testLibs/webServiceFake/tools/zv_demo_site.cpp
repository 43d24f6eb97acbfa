// zv_demo_site: the maker's site for the launcher's demonstration run, on 127.0.0.1 over HTTPS with a CA made
// for the run. It answers the game's version and manifest (the package master and its mirror), the
// content-delivery set-up naming the run's HTTP seed, the launcher's own version (no update offered) and a
// news page.
//   zv_demo_site --certs DIR --zvp FILE --project NAME --version V --http-seed URL [--launcher-version V]
//                [--news FILE]
// DIR is made when missing. Prints "ca <file>" (the CA to trust) and "url https://127.0.0.1:<port>", then serves until SIGINT or
// SIGTERM and prints "served <n> requests". Exits 2 for bad arguments, 1 when it cannot start.
#include <loopbackServer/loopback_server.h>
#include <webServiceFake/web_service_fake.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <string>

namespace
{
const char *const USAGE = "usage: zv_demo_site --certs DIR --zvp FILE --project NAME --version V --http-seed URL "
                          "[--launcher-version V] [--news FILE]\n";

struct Args
{
  std::string certs, zvp, project, version, httpSeed, launcherVersion, news;
};

bool parse(int argc, char **argv, Args &a)
{
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string k = argv[i], v = argv[i + 1];
    std::string *slot = k == "--certs" ? &a.certs
                        : k == "--zvp" ? &a.zvp
                        : k == "--project" ? &a.project
                        : k == "--version" ? &a.version
                        : k == "--http-seed" ? &a.httpSeed
                        : k == "--launcher-version" ? &a.launcherVersion
                        : k == "--news" ? &a.news
                                        : nullptr;
    if (!slot)
      return false;
    *slot = v;
  }
  return argc % 2 == 1 && !a.certs.empty() && !a.zvp.empty() && !a.project.empty() && !a.version.empty() &&
         !a.httpSeed.empty();
}

std::string json_text(const std::string &s)
{
  std::string out = "\"";
  for (char c : s)
  {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

const char *const DEFAULT_NEWS = "<html><body><h3>Season two is here</h3><p>New maps, new gear and a faster "
                                 "launcher.</p></body></html>";

} // namespace

int main(int argc, char **argv)
{
  Args args;
  if (!parse(argc, argv, args))
  {
    fputs(USAGE, stderr);
    return 2;
  }
  const std::string manifest = loopback::TestCerts::readFile(args.zvp);
  if (manifest.empty())
  {
    fprintf(stderr, "zv_demo_site: cannot read %s\n", args.zvp.c_str());
    return 1;
  }
  std::string news = DEFAULT_NEWS;
  if (!args.news.empty() && (news = loopback::TestCerts::readFile(args.news)).empty())
  {
    fprintf(stderr, "zv_demo_site: cannot read %s\n", args.news.c_str());
    return 1;
  }

  // The server's threads inherit the blocked signals, so only the wait below takes them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  loopback::TestCerts certs;
  wsfake::Fake fake;
  mkdir(args.certs.c_str(), 0700);
  if (!certs.make(args.certs) || !fake.startTls(certs.serverCert, certs.serverKey))
  {
    fprintf(stderr, "zv_demo_site: cannot start: %s%s\n", certs.error.c_str(), fake.lastError().c_str());
    return 1;
  }

  fake.text("/zvitem/get_version.php", args.version);
  wsfake::PackageMaster master(fake, "/zvitem/get_zvp.php");
  master.file(manifest);
  master.mirror("/mirror/" + args.project + ".zvp");
  fake.json("/launcher/cdn_conf.php", "{\"status\":\"OK\",\"country\":\"DE\",\"ip\":\"127.0.0.1\",\"trackers\":[],"
                                      "\"seeds\":[{\"url\":" +
                                        json_text(args.httpSeed) +
                                        ",\"tier\":0,\"https\":0}],\"speed_min\":0,\"speed_good\":0,\"hb_check\":0}");
  if (!args.launcherVersion.empty())
    fake.text("/launcher/version.php", args.launcherVersion);
  wsfake::Answer page = wsfake::Answer::text(news);
  page.contentType = "text/html";
  fake.route("/news.html", {page});

  printf("ca %s\nurl %s\n", certs.caCert.c_str(), fake.url("").c_str());
  fflush(stdout);
  int sig = 0;
  sigwait(&stops, &sig);
  const size_t n = fake.requests().size();
  fake.stop();
  printf("served %zu requests\n", n);
  return 0;
}
