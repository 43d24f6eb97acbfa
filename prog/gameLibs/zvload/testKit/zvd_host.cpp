/*
 * Runs one downloader command given on a command line and turns what happens into an exit code.
 * zvd_host_main first collects the options as steps, then applies those for the downloader,
 * registers the project, applies those for the project and starts the command. Callbacks come back
 * as lines of a ZvdCallbackPrinter, which are printed and judged by Outcome; its first verdict
 * ends the wait loop. The code is 0 for success, 1 for failure, 2 for bad usage or a refused
 * registration and 3 for a timeout. The log stream and the kill step are shared by the whole
 * process, so runs must not overlap.
 */
#include "zvd_host.h"
#include "zvd_callbackPrinter.h"
#include "zvd_fileUtils.h"
#include "zvd_loader.h"
#include "zvd_steps.h"
#include "zvd_zvpPrint.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <signal.h>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Args = std::vector<std::string>;

// The log sink and the step hook are plain functions without a context argument, so they find
// their stream here. zvd_host_main points it at its err for the run and back to stderr at the end.
FILE *log_stream = stderr;

// --kill-at: the process dies at the named step as a kill would end it there, with nothing flushed.
std::string kill_step;
void kill_at_step(const char *step)
{
  if (kill_step == step)
  {
    fprintf(log_stream, "zvd_host: killed at %s\n", step);
    // SIGKILL leaves no chance for exit handlers or a stdio flush, so this message has to be
    // pushed out before the signal is raised.
    fflush(log_stream);
    raise(SIGKILL);
  }
}
void log_sink(const char *text)
{
  size_t n = strlen(text);
  // Takes off the whole run of trailing CR and LF characters, because the print below adds one
  // line end of its own. "text" and "text\r\n" come out the same.
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r'))
    n--;
  if (n == 0)
    return; // the log's own line end comes as a text of its own
  fprintf(log_stream, "%.*s\n", int(n), text);
  fflush(log_stream);
}

bool parse_uint(const std::string &s, unsigned long long max, unsigned long long &v)
{
  // An empty string has to be refused here, since strtoull would read it as 0 and leave end at the
  // terminator. The largest 64-bit value has 20 digits, which sets the length limit.
  if (s.empty() || s.size() > 20)
    return false;
  char *end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  v = strtoull(s.c_str(), &end, 10);
  // strtoull accepts a minus sign and wraps the value, so a leading one is refused by hand. v has
  // been written even when the result is false.
  return errno == 0 && *end == 0 && s[0] != '-' && v <= max;
}

bool parse_int(const std::string &s, long long &v)
{
  if (s.empty())
    return false;
  char *end = nullptr;
  errno = 0;
  v = strtoll(s.c_str(), &end, 10);
  // Accepts the full range of long long. Callers that need an int compare with INT32_MIN and
  // INT32_MAX before they narrow the value.
  return errno == 0 && *end == 0;
}

bool parse_bool(const std::string &s, bool &v)
{
  if (s != "0" && s != "1")
    return false;
  v = s == "1";
  return true;
}

bool parse_u(const std::string &s, unsigned &v)
{
  unsigned long long x;
  if (!parse_uint(s, 0xFFFFFFFFull, x))
    return false;
  // Written only on success, unlike v in parse_uint. The limit above makes the narrowing exact.
  v = unsigned(x);
  return true;
}

bool parse_port(const std::string &s, uint16_t &v)
{
  unsigned long long x;
  // 65535 passes and 65536 fails. 0 is accepted too, and zvd_host_main itself uses 0 for both
  // lookup ports.
  if (!parse_uint(s, 65535, x))
    return false;
  v = uint16_t(x);
  return true;
}

// One option: its argument count and the call it makes; false for a malformed argument.
struct Option
{
  // Must equal the number of arguments that run reads: zvd_host_main collects exactly this many,
  // and run indexes them without looking at the size.
  int argc;
  bool project; // acts on the project (after registerProject), else on the downloader
  // The project pointer is null when the option acts on the downloader.
  std::function<bool(ZvdLoader &, IZovix2DownloaderProject *, const Args &)> run;
};

using D = ZvdLoader &;
using P = IZovix2DownloaderProject *;

// Wraps a setter that takes a bool. The setter returns nothing, so the comma operator turns the
// call into true, and && skips the call when the argument is neither 0 nor 1.
Option loader_bool(void (IZovix2Downloader::*setter)(bool))
{
  return {1, false, [setter](D l, P, const Args &a) {
            bool b;
            return parse_bool(a[0], b) && ((l.*setter)(b), true);
          }};
}

// The same pattern for a 32-bit number: 4294967295 is the largest value taken, and a negative one
// is refused before the setter runs.
Option loader_u(void (IZovix2Downloader::*setter)(unsigned))
{
  return {1, false, [setter](D l, P, const Args &a) {
            unsigned v;
            return parse_u(a[0], v) && ((l.*setter)(v), true);
          }};
}

Option loader_url(void (IZovix2Downloader::*setter)(const char *))
{
  // There is nothing to parse, so this does not fail. The text belongs to the step's arguments,
  // which zvd_host_main keeps until after the loader has been freed.
  return {1, false, [setter](D l, P, const Args &a) { return (l.*setter)(a[0].c_str()), true; }};
}

Option loader_list(void (IZovix2Downloader::*setter)(const char **, unsigned))
{
  // Hands over a list of one entry. The array is a local and ends with the call, while the text it
  // points to lives as long as the steps.
  return {1, false, [setter](D l, P, const Args &a) {
            const char *item = a[0].c_str();
            return (l.*setter)(&item, 1), true;
          }};
}

Option project_text(void (IZovix2DownloaderProject::*op)(const char *))
{
  // The project is not null here, because steps marked as project steps run only after a
  // successful registration.
  return {1, true, [op](D, P p, const Args &a) { return (p->*op)(a[0].c_str()), true; }};
}

Option project_none(void (IZovix2DownloaderProject::*op)())
{
  return {0, true, [op](D, P p, const Args &) { return (p->*op)(), true; }};
}

const std::map<std::string, Option> &options()
{
  using DL = IZovix2Downloader;
  using PR = IZovix2DownloaderProject;
  // Built on the first call and not changed afterwards. The collected steps keep pointers to its
  // entries, so it has to stay alive and unmodified for the whole run.
  static const std::map<std::string, Option> table = {
    {"--add-http-seed", {2, false, [](D l, P, const Args &a) {
                           long long tier;
                           // The tier may be negative, so it is read as a signed number and
                           // checked against the int range before the cast. The seed is added only
                           // if both checks pass.
                           return parse_int(a[1], tier) && tier >= INT32_MIN && tier <= INT32_MAX &&
                                  (l.addHttpSeed(a[0].c_str(), int(tier)), true);
                         }}},
    {"--add-highband-http-seed", loader_url(&DL::addHighbandHttpSeed)},
    {"--force-http-seed", loader_url(&DL::forceHttpSeed)},
    {"--set-lookup-ports", {2, false, [](D l, P, const Args &a) {
                              uint16_t from, to;
                              // Both ports are parsed before the setter is called, so one bad
                              // value leaves the downloader's setting untouched.
                              return parse_port(a[0], from) && parse_port(a[1], to) && (l.setLookupPorts(from, to), true);
                            }}},
    {"--set-trackers", loader_list(&DL::setTrackers)},
    {"--set-local-trackers", loader_list(&DL::setLocalTrackers)},
    {"--set-seed-trackers", loader_list(&DL::setSeedTrackers)},
    {"--set-balancer-speeds", {2, false, [](D l, P, const Args &a) {
                                 unsigned lo, good;
                                 return parse_u(a[0], lo) && parse_u(a[1], good) && (l.setBalancerSpeeds(lo, good), true);
                               }}},
    {"--set-balancer-foreign-cdn-timeout", loader_u(&DL::setBalancerForeignCdnTimeout)},
    {"--set-balancer-first-foreign-check-timeout", loader_u(&DL::setBalancerFirstForeignCheckTimeout)},
    {"--set-silent-mode", loader_bool(&DL::setSilentMode)},
    {"--set-silent-mode-settings", {2, false, [](D l, P, const Args &a) {
                                      unsigned lim, conn;
                                      return parse_u(a[0], lim) && parse_u(a[1], conn) &&
                                             (l.setSilentModeSettings(lim, conn), true);
                                    }}},
    {"--add-peer", {2, false, [](D l, P, const Args &a) {
                      uint16_t port;
                      return parse_port(a[1], port) && (l.addPeer(a[0].c_str(), port), true);
                    }}},
    {"--set-dht", loader_bool(&DL::setDHT)},
    {"--set-lsd", loader_bool(&DL::setLSD)},
    {"--set-peer-exchange", loader_bool(&DL::setPeerExchange)},
    {"--set-torrent-exchange", loader_bool(&DL::setTorrentExchange)},
    {"--set-tracker-exchange", loader_bool(&DL::setTrackerExchange)},
    {"--set-utp", loader_bool(&DL::setUTP)},
    {"--set-incoming-encryption", loader_bool(&DL::setIncomingEncryption)},
    {"--set-outcoming-encryption", loader_bool(&DL::setOutcomingEncryption)},
    {"--set-encryption-level", {1, false, [](D l, P, const Args &a) {
                                  long long v;
                                  return parse_int(a[0], v) && v >= INT32_MIN && v <= INT32_MAX &&
                                         (l.setEncryptionLevel(int(v)), true);
                                }}},
    {"--set-prefer-rc4", loader_bool(&DL::setPreferRc4)},
    {"--set-download-limit", loader_u(&DL::setDownloadLimit)},
    {"--set-upload-limit", loader_u(&DL::setUploadLimit)},

    {"--set-cache-folder", project_text(&PR::setCacheFolder)},
    {"--set-packs-folder", project_text(&PR::setPacksFolder)},
    {"--enable-pack", project_text(&PR::enablePack)},
    {"--enable-tag", project_text(&PR::enableTag)},
    {"--enable-all-packs", project_none(&PR::enableAllPacks)},
    {"--set-pack-priority", {2, true, [](D, P p, const Args &a) {
                               unsigned v;
                               return parse_u(a[1], v) && (p->setPackPriority(a[0].c_str(), v), true);
                             }}},
    {"--download-only-changed-files", project_none(&PR::downloadOnlyChangedFiles)},
    {"--download-only-pack-files", project_none(&PR::downloadOnlyPackFiles)},
    {"--set-file-time-in-fast-check", {1, true, [](D, P p, const Args &a) {
                                         static const char *const names[] = {"check", "ignore", "force"};
                                         // The position of a name becomes the enum value, so
                                         // "check" is 0, "ignore" is 1 and "force" is 2, and the
                                         // order of the names matters.
                                         long long v = -1;
                                         for (int i = 0; i < 3; i++)
                                           if (a[0] == names[i])
                                             v = i;
                                         // An argument that is none of the names is taken as a
                                         // number. Anything in the int range is passed on, so a
                                         // value without a name can be set too, while another word
                                         // is refused.
                                         if (v < 0 && (!parse_int(a[0], v) || v < INT32_MIN || v > INT32_MAX))
                                           return false;
                                         p->setFileTimeInFastCheck(PR::FastCheckFileTime(int(v)));
                                         return true;
                                       }}},
    {"--force-win32-platform", project_none(&PR::forceWin32Platform)},
    {"--disable-sparse-mode", project_none(&PR::disableSparseMode)},
    {"--add-unpack-platform", project_text(&PR::addUnpackPlatform)},
    {"--reset-fast-check-result", project_none(&PR::resetFastCheckResult)},
    {"--need-download-confirmation", project_none(&PR::needDownloadConfirmation)},
    {"--set-old-zvp-path", project_text(&PR::setOldZvpPath)},
    {"--ignore-running-process", project_text(&PR::ignoreRunningProcess)},
    {"--add-cleanup-mask", project_text(&PR::addCleanupMask)},
    {"--add-cleanup-ignore-mask", project_text(&PR::addCleanupIgnoreMask)},
  };
  return table;
}

struct HostOptions
{
  bool poll = false, confirm = false, stats = false, progress = false, net = false, portsSet = false, printZvp = false;
  std::string saveZvp;
  std::string until;
  // Both are in seconds. Without the options the run gives up after ten minutes and ends as soon
  // as there is a verdict.
  double linger = 0, timeout = 600;
};

const char *const USAGE = "usage: zvd_host [options] <command> <project> <folder> [arguments]\n"
                          "commands: register, zvp, check, compare, download, update, seed, files path..., uninstall,\n"
                          "  purify [path...], purifyex [mask...] [-- ignore-mask...]\n";

// What ends the run: the first success or failure line of the command, or the --until line.
class Outcome
{
public:
  void onLine(const std::string &line)
  {
    // The callback's name ends at the first space. A line without arguments has none, and substr
    // then takes the whole line.
    const std::string name = line.substr(0, line.find(' '));
    int code = -1;
    if (!until.empty())
    {
      // Without a colon the name alone decides. With one, the arguments count as well:
      // "onProjectState:3" is compared as "onProjectState 3" and matches "onProjectState 3 2", but
      // not "onProjectState 30 2", because a space or the end of the line must follow.
      if (until.find(':') == std::string::npos ? name == until : line.compare(0, untilLine.size(), untilLine) == 0 &&
                                                                  (line.size() == untilLine.size() || line[untilLine.size()] == ' '))
        code = 0;
    }
    // These end the run with 1 even while another line is awaited. The awaited line has been
    // tested first, so "--until onError" makes an error the success.
    if (code < 0 && (name == "onBrokenFiles" || name == "onActionTerminated" || name == "onError"))
      code = 1;
    // The usual closing lines count only without --until. Otherwise a finished check would end a
    // run that waits for something later.
    if (code < 0 && until.empty() &&
        (name == "onFilesCheckDone" || name == "onDownloadDone" || name == "onPurifyDone" || name == "onUninstallDone" ||
          name == "onOldZvpUpdateFiles"))
      code = 0;
    if (code >= 0)
      finish(code);
  }
  void finish(int code)
  {
    std::lock_guard<std::mutex> g(mutex);
    // The first verdict stays. Callbacks that come later, for instance during the linger time,
    // cannot change the exit code.
    if (result < 0)
      result = code;
    cond.notify_all();
  }
  // The exit code, or -1 while running after ms.
  int wait(int ms)
  {
    std::unique_lock<std::mutex> g(mutex);
    // The condition is tested before waiting, so a verdict given earlier, as for "register", is
    // returned at once.
    cond.wait_for(g, std::chrono::milliseconds(ms), [&] { return result >= 0; });
    return result;
  }
  void setUntil(const std::string &u)
  {
    until = u;
    untilLine = u;
    const size_t colon = untilLine.find(':');
    // Only the first colon is replaced. Further arguments are written as in the output, with
    // spaces: "onProjectState:3 2".
    if (colon != std::string::npos)
      untilLine[colon] = ' ';
  }

private:
  // onLine reads both strings without the mutex, so setUntil has to be called before callbacks can
  // arrive. zvd_host_main does it before the printer exists.
  std::string until, untilLine;
  std::mutex mutex;
  std::condition_variable cond;
  int result = -1;
};

// update, seed, uninstall; files: the manifest paths to fetch; purify: the host's paths to keep; purifyex: cleanup masks, then after "--" the ignore masks.
void run_project_action(IZovix2DownloaderProject &p, const std::string &command, const Args &extra)
{
  // The pointers refer to the strings in extra, which the caller keeps until the run is over.
  std::vector<const char *> first, second;
  bool ignore = false;
  for (const std::string &a : extra)
  {
    // Only the first "--" of purifyex separates the lists: "a b -- c" gives a and b as masks and c
    // as an ignore mask. A second one is taken as an ignore mask itself, and for the other
    // commands it is an ordinary path.
    if (command == "purifyex" && a == "--" && !ignore)
      ignore = true;
    else
      (ignore ? second : first).push_back(a.c_str());
  }
  // The last branch takes any other name as purifyex, which relies on the caller having checked
  // the command.
  if (command == "uninstall")
    p.uninstall();
  else if (command == "update")
    p.update();
  else if (command == "seed")
    p.seed();
  else if (command == "files")
    p.downloadFiles(first.data(), unsigned(first.size()));
  else if (command == "purify")
    p.purify(first.data(), unsigned(first.size()));
  else
    p.purifyEx(first.data(), unsigned(first.size()), second.data(), unsigned(second.size()));
}

bool parse_seconds(const std::string &s, double &v)
{
  char *end = nullptr;
  v = strtod(s.c_str(), &end);
  // The two comparisons also refuse "nan" and "inf", which strtod accepts. The upper limit keeps
  // the later conversion to milliseconds far inside int64_t.
  return !s.empty() && *end == 0 && v >= 0 && v < 1e7;
}
} // namespace

int zvd_host_main(int argc, const char *const *argv, FILE *out, FILE *err)
{
  struct Step
  {
    const Option *opt;
    Args args;
  };
  // Options are checked here for name and argument count and run later, because neither the loader
  // nor the project exists yet. Their order on the command line is kept within each of the two
  // groups.
  std::vector<Step> steps;
  HostOptions host;
  int i = 1;
  // Gives back the exit code instead of leaving, so it serves both for an early return and, once
  // the loader exists, for setting the code while the cleanup still runs.
  auto usage = [&](const std::string &why) {
    fprintf(err, "zvd_host: %s\n%s", why.c_str(), USAGE);
    return 2;
  };
  // The options end at the first argument that does not begin with "--". One that comes after the
  // command, such as the separator of purifyex, stays among the command's arguments.
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++)
  {
    const std::string name = argv[i];
    // True when n more arguments follow the current one: with argc 5 and i 3, one fits and two do
    // not.
    auto need = [&](int n) { return i + n < argc; };
    if (name == "--poll")
      host.poll = true;
    else if (name == "--confirm")
      host.confirm = true;
    else if (name == "--stats")
      host.stats = true;
    else if (name == "--progress")
      host.progress = true;
    else if (name == "--net")
      host.net = true;
    else if (name == "--print-zvp")
      host.printZvp = true;
    else if (name == "--save-zvp" || name == "--until" || name == "--linger" || name == "--timeout" ||
             name == "--kill-at")
    {
      if (!need(1))
        return usage("option " + name + " needs an argument");
      // Moves on to the option's argument, and the loop's own increment then passes it.
      const std::string v = argv[++i];
      if (name == "--save-zvp")
        host.saveZvp = v;
      else if (name == "--kill-at")
        kill_step = v;
      else if (name == "--until")
      {
        // An empty value would mean that nothing is awaited, and a leading colon leaves no
        // callback name to match.
        if (v.empty() || v[0] == ':')
          return usage("bad --until " + v);
        host.until = v;
      }
      else if (!parse_seconds(v, name == "--linger" ? host.linger : host.timeout))
        return usage("bad number of seconds " + v);
    }
    else
    {
      auto it = options().find(name);
      if (it == options().end())
        return usage("unknown option " + name);
      if (!need(it->second.argc))
        return usage("option " + name + " needs " + std::to_string(it->second.argc) + " argument(s)");
      Step s{&it->second, {}};
      for (int k = 0; k < it->second.argc; k++)
        s.args.push_back(argv[++i]);
      // Remembered so that the default ports set further down are not applied over a choice made
      // on the command line.
      if (name == "--set-lookup-ports")
        host.portsSet = true;
      steps.push_back(std::move(s));
    }
  }
  if (argc - i < 3)
    return usage("a command, a project and a folder are needed");
  const std::string command = argv[i], project = argv[i + 1], folder = argv[i + 2];
  // Empty when nothing follows the folder, since both ends of the range are then the same.
  const Args extra(argv + i + 3, argv + argc);
  const bool projectAction = command == "purify" || command == "purifyex" || command == "uninstall" || command == "seed" ||
                             command == "update" || command == "files";
  if (command != "register" && command != "zvp" && command != "check" && command != "compare" && command != "download" &&
      !projectAction)
    return usage("unknown command " + command);
  if (!extra.empty() && command != "purify" && command != "purifyex" && command != "files")
    return usage(command + " takes no arguments");

  // The returns for bad usage all lie above, so they leave the log as it was. From here on,
  // control runs down to the end of the function, where the loader is freed and the log restored.
  log_stream = err;
  if (!kill_step.empty())
    zvd_set_step_hook(&kill_at_step);
  // Redirected before the loader is created, so that what it logs while starting is caught as
  // well.
  ZvDebug::Sink prevLog = ZvDebug::redirectDebug(&log_sink);
  // The printer's callback holds a reference to this, and the loader may call the printer until it
  // is freed. Both therefore have to outlive the loader.
  Outcome outcome;
  outcome.setUntil(host.until);
  ZvdCallbackPrinter printer(
    [&](const std::string &line) {
      fprintf(out, "%s\n", line.c_str());
      // Flushed line by line, so a reader on a pipe sees each callback as it happens and nothing
      // printed is lost when --kill-at ends the process.
      fflush(out);
      // 11 is the length of "onProgress " with its space, so "onProgress 42.50" is echoed as
      // "progress 42.50%".
      if (host.progress && line.compare(0, 11, "onProgress ") == 0)
        fprintf(err, "progress %s%%\n", line.c_str() + 11);
      outcome.onLine(line);
    },
    host.poll);
  ZvdStatsPrinter stats(printer);

  // The cast is right only as long as zovix2_create_downloader makes a ZvdLoader.
  ZvdLoader *loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
  // Unless --net is given, peer discovery and port mapping are off and the listening address is
  // loopback. This comes before the steps, so an option such as "--set-dht 1" can still turn a
  // single feature back on.
  if (!host.net)
  {
    loader->setDHT(false);
    loader->setLSD(false);
    loader->setPortMapping(false);
    loader->setListenAddress("127.0.0.1");
    if (!host.portsSet)
      loader->setLookupPorts(0, 0);
  }
  if (host.stats)
    loader->enableStatsd(&stats);
  int code = -1;
  // The downloader's options are applied in their given order before the project is registered.
  // The first bad argument ends the loop, and registration is then skipped.
  for (const Step &s : steps)
    if (!s.opt->project && !s.opt->run(*loader, nullptr, s.args))
    {
      code = usage("bad argument for an option");
      break;
    }
  IZovix2DownloaderProject *p = nullptr;
  if (code < 0)
  {
    p = loader->registerProject(project.c_str(), folder.c_str(), &printer);
    if (!p)
      code = usage("the project cannot be registered");
  }
  // Possible only now that the project exists, and needed before the command starts, because
  // onFilesToDownload looks at this pointer when it fires.
  if (p && host.confirm)
    printer.confirmProject = p;
  // A code that is already set skips the remaining steps, so one bad argument prints the usage
  // once.
  for (const Step &s : steps)
    if (code < 0 && s.opt->project && !s.opt->run(*loader, p, s.args))
      code = usage("bad argument for an option");
  // The file's bytes are stored at the project's manifest path before the command starts, so the
  // command works with that manifest. If reading or storing fails, the code is 1 and the command
  // does not start.
  if (code < 0 && !host.saveZvp.empty())
  {
    zv::bytes bytes;
    if (!ZvFs::loadFile(ZvPath(host.saveZvp), bytes) || !zvd_save_new_zvp(ZvPath(p->getZvpPath()), bytes))
      code = 1;
  }
  // Prints the project's manifest snapshot; false when the manifest does not load.
  auto printZvp = [&]() {
    IZovix2Zvp *zvp = p->getZvp();
    if (!zvp)
      return false;
    zvd_print_zvp(*zvp, [&](const std::string &line) {
      fprintf(out, "%s\n", line.c_str());
      fflush(out);
    });
    // The snapshot has to be released here, after the printing that reads from it.
    zvp->free();
    return true;
  };
  // This command also reaches the last branch of the chain below, which finishes with 0. That does
  // no harm to a failure, since Outcome keeps the first verdict.
  if (code < 0 && command == "zvp")
    outcome.finish(printZvp() ? 0 : 1);
  // Apart from "zvp" and "register", the verdict comes from the callbacks. "register" falls
  // through to the last branch: it ends with 0 at once, or, with --until, goes on until that line
  // arrives.
  if (code < 0 && command == "check")
    p->checkFilesFast();
  else if (code < 0 && command == "compare")
    p->getFilesToResPatch();
  else if (code < 0 && command == "download")
    p->download();
  else if (code < 0 && projectAction)
    run_project_action(*p, command, extra);
  else if (code < 0 && host.until.empty())
    outcome.finish(0); // registered
  if (code < 0)
  {
    // Taken from the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(host.timeout * 1000));
    for (;;)
    {
      // With --poll this thread does the project's polling, repeating poll() until it returns
      // false. The wait below then lasts 50 ms at most, so polling is taken up again soon.
      if (host.poll)
        while (p->poll())
          ;
      code = outcome.wait(50);
      if (code >= 0)
        break;
      // Tested after the wait, so a verdict that is already there wins over the timeout, and even
      // "--timeout 0" gets one full pass.
      if (std::chrono::steady_clock::now() >= deadline)
      {
        fprintf(err, "zvd_host: timed out after %g seconds\n", host.timeout);
        code = 3;
        break;
      }
    }
    // Keeps the project running for a while after the verdict, whether success or failure.
    // Callbacks are still printed, but the code is settled. After a timeout this is skipped.
    if (code != 3 && host.linger > 0)
    {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(host.linger * 1000));
      while (std::chrono::steady_clock::now() < end)
      {
        // Polling has to go on here too, as in the wait loop.
        if (host.poll)
          while (p->poll())
            ;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  // Shows the manifest as the command left it, so it must come before the loader is freed. The
  // result is ignored: a manifest that does not load leaves the exit code as it is.
  if (p && host.printZvp && code != 2)
    printZvp();
  // Freed before the log is restored, so that what the loader logs while closing still goes to
  // err.
  loader->free();
  ZvDebug::redirectDebug(prevLog);
  log_stream = stderr;
  return code;
}
