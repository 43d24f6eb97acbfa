// How the module manager finds and reads script files. The manager never touches files itself: it asks its
// file access to turn a requested module name into the resolved name that identifies the module, to read a
// resolved file, and whether a name may denote a native module, a script file or both.
//
// SqModulesTamroFileAccess is the engine's own implementation: names are resolved relative to the requiring
// script and read through the engine's file layer with its base paths, mounted read-only file systems and
// named mounts ("%name/..."). An instance keeps a scratch buffer: one instance per VM thread.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

class ISqModulesFileAccess
{
public:
  virtual ~ISqModulesFileAccess() = default;
  // Called by the manager's destructor; the implementation decides whether that frees it.
  virtual void destroy() = 0;
  // The resolved name used as the module's identity; runningScript is the resolved name of the requiring
  // script, null at the top level.
  virtual void resolveFileName(const char *requestedFn, const char *runningScript, std::string &result) = 0;
  // On success buffer holds the file's bytes followed by one zero byte; on failure errorMessage says why.
  virtual bool readFile(const std::string &resolvedFn, const char *requestedFn, std::vector<char> &buffer,
    std::string &errorMessage) = 0;
  // Both flags arrive true; the default leaves them so (native modules first, then scripts).
  virtual void getSearchTargets(const char *name, bool &searchNative, bool &searchScript)
  {
    (void)name;
    (void)searchNative;
    (void)searchScript;
  }
};

enum class SqModulesConfigBits : uint32_t
{
  None = 0,
  // Names without the ".nut" extension may also be script files.
  AnyFileNameIsScript = 1u << 0,
};

#define SCRIPT_MODULE_FILE_EXT ".nut"

class SqModulesTamroFileAccess : public ISqModulesFileAccess
{
public:
  explicit SqModulesTamroFileAccess(bool deleteOnDestroy = false, SqModulesConfigBits bits = SqModulesConfigBits::None);
  ~SqModulesTamroFileAccess() override = default;

  // Deletes the object when it was made with deleteOnDestroy.
  void destroy() override;
  // "os" and "mod.txt": native only; "a.nut": script only; with AnyFileNameIsScript: both, for any name.
  void getSearchTargets(const char *name, bool &searchNative, bool &searchScript) override;
  // A script name (or any name with AnyFileNameIsScript) is tried first relative to the requiring script's
  // folder (never a "%mount/" name), then as requested; a name the file layer finds becomes its absolute
  // name. A name whose named mount is not registered resolves to "".
  void resolveFileName(const char *requestedFn, const char *runningScript, std::string &result) override;
  // Through df_open (only the mounted images when tryOpenFilesFromRealFS is false): "Script file %s (%s) not
  // found" with the requested and the resolved name, or, after a short read, "Failed to read script file
  // %s (%s)", which is also logged.
  bool readFile(const std::string &resolvedFn, const char *requestedFn, std::vector<char> &buffer,
    std::string &errorMessage) override;

  // The folder of curFile (with its "/") followed by requestedFn, normalised ("./", "../" and doubled
  // slashes resolved, backslashes turned into slashes).
  std::string makeRelativeFilename(const char *curFile, const char *requestedFn);

  SqModulesConfigBits configBits;
  // Every resolved name is finally replaced by the canonical absolute path when realpath finds it.
  bool useRealPath = false;
  bool deleteOnDestroy;

  // Process-wide: when false only the mounted read-only file systems are searched and read. Set by the
  // host before scripts run.
  static bool tryOpenFilesFromRealFS;

private:
  bool anyFileNameIsScript() const { return (uint32_t(configBits) & uint32_t(SqModulesConfigBits::AnyFileNameIsScript)) != 0; }
  bool fileExists(const char *name) const;

  std::vector<char> scratch;
};

// The engine's instance (no deletion on destroy, no configuration bits), for hosts that want its behaviour.
extern SqModulesTamroFileAccess sq_modules_tamro_file_access;
