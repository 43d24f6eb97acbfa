// What the scripts read and print: modules through the file manager, print output into the log.
#include "scriptHost.h"
#include "../launcherGlobals.h"
#include <fileManager.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <stdarg.h>
#include <string.h>

// Maps a requested module name to the file manager's hash link; a name without a link is kept as
// it was requested, and readFile later looks the path up.
void ScriptFileAccess::resolveFileName(const char *requested, const char *, std::string &out)
{
  G_ASSERT(file_manager);
  const ZvPath link = file_manager ? file_manager->createHashLink(ZvPath(requested)) : ZvPath();
  out = link.empty() ? std::string(requested) : link.str();
}

bool ScriptFileAccess::readFile(const std::string &path, const char *, std::vector<char> &buf, std::string &err)
{
  G_ASSERT(file_manager);
  MemGeneralLoadCB *file = file_manager ? file_manager->getFileHandle(ZvPath(path)) : nullptr;
  if (!file)
  {
    err = "file manager: file " + path + " doesn't exist";
    return false;
  }
  // The contents are appended to what buf already holds, with one extra byte for the terminating
  // zero: a 10-byte file adds 11 bytes.
  buf.reserve(buf.size() + size_t(file->size()) + 1);
  buf.insert(buf.end(), file->data(), file->data() + file->size());
  buf.push_back('\0');
  return true;
}

void sravodizPrintToLog(HSRAVODIZVM, const char *fmt, ...)
{
  // A print of a lone newline carries no text, so it is not logged.
  if (!fmt || strcmp(fmt, "\n") == 0)
    return;
  va_list ap;
  va_start(ap, fmt);
  cvlogmessage(LOGLEVEL_DEBUG, fmt, ap);
  va_end(ap);
}
