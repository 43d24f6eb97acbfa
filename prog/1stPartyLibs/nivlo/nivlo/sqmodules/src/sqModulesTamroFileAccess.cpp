// The engine's file access for script modules: names resolved relative to the requiring script, files read
// through the file layer (base paths, mounted read-only file systems, named mounts).
#include <debug/tmv_log.h>
#include <limits.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <sqmodules/sqModulesFileAccess.h>
#include <sqmodules/sqmFormat.h>
#include <stdlib.h>
#include <string.h>

// One switch for all instances, read by both fileExists and readFile, so name resolution and
// reading agree: when it is false, neither sees loose files, only mounted images.
bool SqModulesTamroFileAccess::tryOpenFilesFromRealFS = true;
SqModulesTamroFileAccess sq_modules_tamro_file_access;

namespace
{
constexpr size_t EXT_LEN = sizeof(SCRIPT_MODULE_FILE_EXT) - 1;

bool is_script_name(const char *name)
{
  // The length is tested first so that the pointer cannot start before the name. A name that is
  // nothing but the extension counts as a script name.
  const size_t len = strlen(name);
  return len >= EXT_LEN && strcmp(name + len - EXT_LEN, SCRIPT_MODULE_FILE_EXT) == 0;
}

// Replaces name by the file layer's absolute name of it, when that is another text. A normalised absolute
// name is its own absolute name: the file layer is not asked again.
void make_absolute(std::string &name)
{
  if (name[0] == '/')
    return;
  // A null answer keeps the name as it is, so a name the file layer cannot place stays in its
  // normalised, possibly relative form.
  const char *abs = df_get_abs_fname(name.c_str());
  if (abs && strcmp(abs, name.c_str()) != 0)
    name = abs;
}
} // namespace

SqModulesTamroFileAccess::SqModulesTamroFileAccess(bool deleteOnDestroy_, SqModulesConfigBits bits) :
  configBits(bits), deleteOnDestroy(deleteOnDestroy_)
{}

void SqModulesTamroFileAccess::destroy()
{
  // Nothing may touch the object after this. Instances with static storage must keep the flag
  // false.
  if (deleteOnDestroy)
    delete this;
}

void SqModulesTamroFileAccess::getSearchTargets(const char *name, bool &searchNative, bool &searchScript)
{
  // With the config bit set both searches stay on. Otherwise exactly one does: "a.nut" is searched
  // as a script, "os" and "mod.txt" as native modules.
  searchNative = searchScript = true;
  if (anyFileNameIsScript())
    return;
  if (strlen(name) < EXT_LEN)
    searchScript = false;
  else if (is_script_name(name))
    searchNative = false;
  else
    searchScript = false;
}

bool SqModulesTamroFileAccess::fileExists(const char *name) const
{
  return tryOpenFilesFromRealFS ? dd_file_exist(name) : bool(vromfs_get_file_data(name));
}

std::string SqModulesTamroFileAccess::makeRelativeFilename(const char *curFile, const char *requestedFn)
{
  const size_t curLen = strlen(curFile), reqLen = strlen(requestedFn);
  // The buffer is a member reused by resolveFileName; the 2 extra bytes are for the slash and the
  // terminator. For "x/y/a.nut" and "../b.nut" the joined text "x/y/../b.nut" is simplified in
  // place to "x/b.nut".
  scratch.assign(curLen + reqLen + 2, '\0');
  dd_get_fname_location(scratch.data(), curFile);
  dd_append_slash_c(scratch.data());
  strcat(scratch.data(), requestedFn);
  dd_simplify_fname_c(scratch.data());
  // Built from the C string, since the buffer is longer than its text and would bring trailing
  // zeros along.
  return std::string(scratch.data());
}

void SqModulesTamroFileAccess::resolveFileName(const char *requestedFn, const char *runningScript, std::string &result)
{
  result.clear();
  const bool scriptName = is_script_name(requestedFn);
  // A leading '%' names a mount, so joining such a name to the script's folder would make no
  // sense.
  if (runningScript && (scriptName || anyFileNameIsScript()) && requestedFn[0] != '%')
  {
    std::string candidate = makeRelativeFilename(runningScript, requestedFn);
    // A name without the extension must not be a folder.
    if (dd_check_named_mount_in_path_valid(candidate.c_str()) && fileExists(candidate.c_str()) &&
        (scriptName || !dd_dir_exist(candidate.c_str())))
    {
      make_absolute(candidate);
      result = std::move(candidate);
    }
  }
  // Reached when no relative candidate was accepted. If the mount in the name is not valid either,
  // the result stays empty, and readFile then reports the file as not found.
  if (result.empty() && dd_check_named_mount_in_path_valid(requestedFn))
  {
    scratch.assign(requestedFn, requestedFn + strlen(requestedFn) + 1);
    dd_simplify_fname_c(scratch.data());
    result = scratch.data();
    make_absolute(result);
  }
  if (useRealPath && !result.empty())
  {
    char canonical[4096];
    // On failure, as for a file that exists only in a mounted image, the resolved name is kept.
    if (realpath(result.c_str(), canonical))
      result = canonical;
  }
}

bool SqModulesTamroFileAccess::readFile(const std::string &resolvedFn, const char *requestedFn,
  std::vector<char> &buffer, std::string &errorMessage)
{
  buffer.clear();
  const int flags = DF_READ | DF_NO_MISSING_HOOK | (tryOpenFilesFromRealFS ? 0 : DF_VROM_ONLY);
  df_handle h = df_open(resolvedFn.c_str(), flags);
  if (!h)
  {
    errorMessage = sqm::format_string("Script file %s (%s) not found", requestedFn, resolvedFn.c_str());
    return false;
  }
  const int length = df_length(h);
  if (length >= 0 && length < INT_MAX)
  {
    buffer.assign(size_t(length) + 1, '\0');
    // An empty file succeeds without a read, while a short read is a failure. On success the
    // buffer holds one byte more than the file, a terminating zero: "abc" gives 4 bytes.
    if ((length == 0 ? 0 : df_read(h, buffer.data(), length)) == length)
    {
      df_close(h);
      return true;
    }
  }
  // Drops partly read data. Unlike a file that does not open, a failed read is also logged.
  buffer.clear();
  logerr("Failed to read script file %s (%s)", requestedFn, resolvedFn.c_str());
  errorMessage = sqm::format_string("Failed to read script file %s (%s)", requestedFn, resolvedFn.c_str());
  df_close(h);
  return false;
}
