/*
 * Builds the module manager that the tests run against and feeds it scripts from memory, from a
 * temporary folder or from a mounted image. Each use function drops the former manager and
 * sources, puts the new files in place and makes the manager last, since it reads through a file
 * access owned by the fixture. The require helpers then load modules, check that the stacks are
 * back where they were and turn exports or errors into text. The source, folder and mount path
 * remembered here decide what "{root}" means in expected texts.
 */
#include "modules_fixture.h"
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_vromfsLoad.h>
#include <ioSys/tmv_vromfsWrite.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdroot.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace sqmtest
{
void MemoryFileAccess::resolveFileName(const char *requestedFn, const char *, std::string &result)
{
  // The requested name is the key itself and the requiring script is ignored, so "b.nut" means the
  // same file from every module.
  result = requestedFn;
}

bool MemoryFileAccess::readFile(const std::string &resolvedFn, const char *requestedFn, std::vector<char> &buffer,
  std::string &errorMessage)
{
  const auto it = files.find(resolvedFn);
  if (it == files.end())
  {
    errorMessage = sqm::format_string("Script file %s (%s) not found", requestedFn, resolvedFn.c_str());
    return false;
  }
  buffer.assign(it->second.begin(), it->second.end());
  // The buffer ends with an extra zero, so it is one longer than the text and an empty file gives
  // a single zero. Zero bytes inside the text are copied as they are.
  buffer.push_back(0);
  return true;
}
} // namespace sqmtest

using namespace sqmtest;

void ModulesFixture::SetUp()
{
  ScriptFixture::SetUp();
  recordPrints();
  sqstd_seterrorhandlers(v);
  sqstd_register_root_libraries(v);
}

void ModulesFixture::TearDown()
{
  // The manager goes first, because destroying it runs unload handlers, which need a working VM.
  dropManager();
  dropSources();
  ScriptFixture::TearDown();
}

void ModulesFixture::dropManager()
{
  mods.reset();
}

void ModulesFixture::dropSources()
{
  memoryAccess.files.clear();
  if (image)
  {
    remove_vromfs(image);
    release_vromfs(image, nullptr);
  }
  if (!namedMount.empty())
    dd_set_named_mount_path(namedMount.c_str(), nullptr);
  namedMount.clear();
  vromfsMount.clear();
  dd_clear_base_paths();
  if (!folder.empty())
  {
    // With an error code, remove_all() reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    folder.clear();
  }
  // This switch is static and the access settings below outlive a manager, so values changed by
  // one test are put back for the next.
  SqModulesTamroFileAccess::tryOpenFilesFromRealFS = true;
  tamroAccess.configBits = SqModulesConfigBits::None;
  tamroAccess.useRealPath = false;
}

SqModules &ModulesFixture::useMemory(const FileList &files)
{
  dropManager();
  dropSources();
  source = Source::Memory;
  // If a name occurs twice, the later text wins.
  for (const auto &f : files)
    memoryAccess.files[f.first] = f.second;
  mods = std::make_unique<SqModules>(v, &memoryAccess);
  return *mods;
}

SqModules &ModulesFixture::useFolder(const FileList &files)
{
  dropManager();
  dropSources();
  source = Source::Folder;
  // mkdtemp's template ends in six X.
  std::string templ = (std::filesystem::temp_directory_path() / ("sqmodules." + std::string(6, 'X'))).string();
  // mkdtemp() replaces the six X in place, so templ holds the real folder name afterwards.
  EXPECT_NE(mkdtemp(templ.data()), nullptr);
  // The slash at the end lets root() go straight before a file name, as in "{root}a.nut".
  folder = templ + "/";
  for (const auto &f : files)
  {
    const std::filesystem::path p = folder + f.first;
    // A name such as "sub/x.nut" needs its folder first, since ofstream does not create one.
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps marks, zero bytes and line ends as given. The temporary stream closes at
    // the end of the statement, so the file is complete before a manager reads it.
    std::ofstream(p, std::ios::binary) << f.second;
  }
  EXPECT_TRUE(dd_add_base_path(folder.c_str()));
  mods = std::make_unique<SqModules>(v, &tamroAccess);
  return *mods;
}

SqModules &ModulesFixture::useVromfs(const FileList &files, const char *mountPath, const char *named)
{
  dropManager();
  dropSources();
  source = Source::Vromfs;
  std::vector<VromfsDumpEntry> entries;
  for (const auto &f : files)
    entries.push_back({f.first.c_str(), {f.second.data(), f.second.size()}});
  DynamicMemGeneralSaveCB dump(tmpmem);
  EXPECT_TRUE(write_vromfs_dump(dump, {entries.data(), entries.size()}, VromfsDumpWriteOptions{}));
  image = load_vromfs_dump_from_mem({dump.data(), size_t(dump.size())}, nullptr);
  EXPECT_NE(image, nullptr);
  vromfsMount = mountPath ? mountPath : "";
  // A copy ending in zero, kept as a member so that the pointer passed to add_vromfs() stays valid
  // after this function returns.
  mountPathStorage.assign(vromfsMount.begin(), vromfsMount.end());
  mountPathStorage.push_back(0);
  if (image)
    add_vromfs(image, false, vromfsMount.empty() ? nullptr : mountPathStorage.data());
  if (named)
  {
    namedMount = named;
    dd_set_named_mount_path(named, vromfsMount.empty() ? "." : vromfsMount.c_str());
  }
  mods = std::make_unique<SqModules>(v, &tamroAccess);
  return *mods;
}

SqModules &ModulesFixture::use(Source s, const FileList &files)
{
  switch (s)
  {
    case Source::Folder: return useFolder(files);
    case Source::Vromfs: return useVromfs(files);
    case Source::Memory: break;
  }
  return useMemory(files);
}

std::string ModulesFixture::root() const
{
  switch (source)
  {
    case Source::Folder: return folder;
    case Source::Vromfs: return vromfsMount;
    case Source::Memory: break;
  }
  return "";
}

std::string ModulesFixture::expand(const std::string &text) const
{
  std::string out = text;
  const std::string r = root();
  // at moves past the inserted text, so it is not searched again; with an empty root the search
  // goes on from the same place. The 6 is the length of "{root}".
  for (size_t at = 0; (at = out.find("{root}", at)) != std::string::npos; at += r.size())
    out.replace(at, 6, r);
  return out;
}

void ModulesFixture::checkStacksRestored(SQInteger top, const char *what)
{
  EXPECT_EQ(sq_gettop(v), top) << "stack top after " << what;
  // Both lists must be empty after an outermost require, so this check is not for use while a
  // module is running.
  EXPECT_TRUE(mods->runningScripts.empty()) << "require stack after " << what;
  EXPECT_TRUE(mods->runningClosures.empty()) << "running closures after " << what;
}

bool ModulesFixture::require(const char *name, Sqbind::Object &exports, std::string &err, bool mustExist,
  const char *moduleName)
{
  const SQInteger top = sq_gettop(v);
  const bool ok = mods->requireModule(name, mustExist, moduleName, exports, err);
  // Runs before the result is looked at, so failed loads are checked as well.
  checkStacksRestored(top, name);
  return ok;
}

std::string ModulesFixture::require(const char *name, bool mustExist, const char *moduleName)
{
  Sqbind::Object exports(v);
  std::string err;
  // A string export is rendered in quotes, so it cannot be mistaken for this prefix.
  if (!require(name, exports, err, mustExist, moduleName))
    return "error: " + err;
  return render_value(SQObjectPtr(exports.GetObject()));
}

void ModulesFixture::runCases(const std::vector<ModuleCase> &cases, Source s)
{
  for (const ModuleCase &c : cases)
  {
    use(s, c.files);
    EXPECT_EQ(require(c.entry), expand(c.expect)) << c.what;
    // Each case ends with its manager gone, so loaded modules do not carry over to the next.
    dropManager();
  }
  // The cases compare returned messages only, so what the handlers recorded meanwhile is
  // discarded.
  takeErrors();
}

std::string ModulesFixture::takeErrors()
{
  const std::string text = PrintRecord::errorText();
  // Clearing after the copy means that each call returns just the errors recorded since the last
  // one.
  PrintRecord::errors.clear();
  return text;
}

SQObjectPtr ModulesFixture::callExport(const char *module, const char *fn, const std::vector<std::string> &args,
  std::string *err)
{
  const Sqbind::Object *exports = mods ? mods->findNativeModule(module) : nullptr;
  EXPECT_NE(exports, nullptr) << module;
  if (!exports)
    return SQObjectPtr();
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, exports->GetObject());
  sq_pushstring(v, fn, -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << fn;
  // The exports are pushed a second time, as the 'this' of the call. That is why sq_call() below
  // counts one more than the arguments: 3 for two strings.
  sq_pushobj(v, exports->GetObject());
  for (const std::string &a : args)
    sq_pushstring(v, a.data(), SQInteger(a.size()));
  // Holds its own reference, so the value survives when the stack is cut back below.
  SQObjectPtr result;
  if (SQ_SUCCEEDED(sq_call(v, SQInteger(args.size()) + 1, SQTrue, SQFalse)))
    result = v->GetUp(-1);
  else if (err)
  {
    // The call does not invoke the error handler, so the error is fetched here; one that is not a
    // string is given as "?".
    sq_getlasterror(v);
    const char *s = nullptr;
    *err = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "?";
  }
  sq_settop(v, top);
  return result;
}

std::string sqmtest::run_command(const std::string &command, const std::string &input)
{
  std::string path = "/tmp/sqmtest_" + std::string(6, 'X'); // mkstemp's template ends in six X
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, input.data(), input.size()), ssize_t(input.size()));
  // Closed before the command starts, which then opens the file by its name.
  close(fd);
  std::string cmd = command;
  // Each "{}" becomes the path of the input file: "cat {}" turns into "cat /tmp/sqmtest_" plus the
  // six characters chosen. The path contains no "{}", so the loop ends.
  for (size_t at; (at = cmd.find("{}")) != std::string::npos;)
    cmd.replace(at, 2, path);
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
      out.append(buf, n);
    // pclose() waits for the command and gives its exit status; anything but 0 fails the test,
    // though the output is still returned.
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  unlink(path.c_str());
  return out;
}
