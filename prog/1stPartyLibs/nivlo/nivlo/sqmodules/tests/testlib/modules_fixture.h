// The module-manager fixture: a VM with the standard error handlers printing into the print record, and one
// SqModules over script files from one of three sources:
//  - memory: an in-memory file access, name to text (names are used as they are requested);
//  - folder: the files written into a temporary folder that is the file layer's only base path, read
//    through SqModulesTamroFileAccess (resolved names are absolute, below root());
//  - vromfs: the files packed with write_vromfs_dump into an image mounted under a mount path, optionally
//    with a named mount ("%name/") for that path, read through SqModulesTamroFileAccess.
// Cases are tables of (files, entry name, rendered exports or exact error); "{root}" in an expectation stands
// for root(). After every require the stack top, the require stack and the running closures must be as
// before. The file layer (base paths, images, named mounts, tryOpenFilesFromRealFS) and the compiler's
// diagnostic switches (which the manager changes process-wide) are restored at the end of each test, and any
// assertion report left unclaimed fails the test.
#pragma once
#include <script_fixture.h>
#include <sqmodules/sqmodules.h>
#include <testlib/diagRecorder.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class VirtualRomFsData;

namespace sqmtest
{
using FileList = std::vector<std::pair<std::string, std::string>>;

// Script files held in memory. Names resolve to themselves.
class MemoryFileAccess : public ISqModulesFileAccess
{
public:
  void destroy() override { destroyCalls++; }
  void resolveFileName(const char *requestedFn, const char *runningScript, std::string &result) override;
  bool readFile(const std::string &resolvedFn, const char *requestedFn, std::vector<char> &buffer,
    std::string &errorMessage) override;

  std::map<std::string, std::string> files;
  int destroyCalls = 0;
};

enum class Source
{
  Memory,
  Folder,
  Vromfs,
};

struct ModuleCase
{
  const char *what;
  FileList files;
  const char *entry;
  // The exports rendered (render_value), or "error: " and the exact message.
  std::string expect;
};

// What a shell command line writes to its standard output, "{}" in it standing for a file that holds input
// (a non-zero exit fails the test).
std::string run_command(const std::string &command, const std::string &input);
} // namespace sqmtest

class ModulesFixture : public ScriptFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  // A new manager over the files (the previous manager and its files are gone first).
  SqModules &useMemory(const sqmtest::FileList &files);
  SqModules &useFolder(const sqmtest::FileList &files);
  // mountPath: the image's mount folder ("" for the root, else ending in "/"); namedMount: a name set for
  // that folder, or null.
  SqModules &useVromfs(const sqmtest::FileList &files, const char *mountPath = "", const char *namedMount = nullptr);
  SqModules &use(sqmtest::Source source, const sqmtest::FileList &files);
  // Destroys the manager (unload handlers run with is_app_closing true).
  void dropManager();
  SqModules &manager() { return *mods; }
  bool hasManager() const { return bool(mods); }

  // Resolved names start with this: the folder (with its "/"), the image's mount path, or "".
  std::string root() const;
  // text with every "{root}" replaced by root().
  std::string expand(const std::string &text) const;

  // requireModule from the host: the exports rendered, or "error: " and the message. The stack top, the
  // require stack and the running closures are checked to be as they were.
  std::string require(const char *name, bool mustExist = true, const char *moduleName = SqModules::__main__);
  // The same, keeping the exports.
  bool require(const char *name, Sqbind::Object &exports, std::string &err, bool mustExist = true,
    const char *moduleName = SqModules::__main__);
  // Calls the function fn of a registered native module with string arguments: its result, or null with
  // the error text in err. The stack top is left as found.
  SQObjectPtr callExport(const char *module, const char *fn, const std::vector<std::string> &args,
    std::string *err = nullptr);
  // Each case with a fresh manager over its files from the source.
  void runCases(const std::vector<sqmtest::ModuleCase> &cases, sqmtest::Source source);

  // What the VM's error print function wrote since the last call (and forgets it).
  std::string takeErrors();

  sqmtest::MemoryFileAccess memoryAccess;
  SqModulesTamroFileAccess tamroAccess;

private:
  void dropSources();
  void checkStacksRestored(SQInteger top, const char *what);

  // The manager switches syntax warnings off for the process: the switches come back after the test.
  sqtest::DisabledFlagsGuard flagsGuard;
  std::unique_ptr<SqModules> mods;
  sqmtest::Source source = sqmtest::Source::Memory;
  std::string folder;
  std::vector<char> mountPathStorage;
  std::string vromfsMount, namedMount;
  VirtualRomFsData *image = nullptr;
};
