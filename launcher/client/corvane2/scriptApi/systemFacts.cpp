/*
 * Gathers facts about the machine, builds paths, reads resource files and starts programs for the
 * launcher's scripts. Composed texts are copied into ret_buf by put or stream_text, so the locals
 * and streams they came from may go on return, while the next composed text overwrites them. The
 * language, the log path and fixed empty answers bypass the buffer. A missing name or resource
 * gives an empty text or false.
 */
#include "systemFacts.h"
#include <fileManager.h>
#include <launcherGlobals.h>
#include <linux/linuxHelpers.h>
#include <localize.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_memIo.h>
#include <sqbind/sqbind.h>
#include <util/tmv_localization.h>
#include <zovix2/zv_fs.h>
#include <memory>
#include <set>
#include <string.h>

std::vector<char> launcher_system::ret_buf;

namespace
{
// Nothing on this platform fills the adapter record.
struct GpuInfo
{
  std::string name;
} gpu_info;

// The text must not point into ret_buf, because assign overwrites the storage it would be copying
// from.
const char *put(const char *text, size_t n)
{
  std::vector<char> &buf = launcher_system::ret_buf;
  buf.assign(text, text + n);
  buf.push_back('\0');
  return buf.data();
}
const char *put(const std::string &text) { return put(text.data(), text.size()); }

bool given(const char *text) { return text && *text; }

const char *stream_text(MemGeneralLoadCB *stream)
{
  if (!stream || stream->size() <= 0)
    return "";
  std::vector<char> &buf = launcher_system::ret_buf;
  // The extra zero byte ends the text: a 5-byte file takes 6 bytes here. Reading starts at the
  // front, wherever the stream stood.
  buf.assign(size_t(stream->size()) + 1, '\0');
  stream->seekto(0);
  stream->read(buf.data(), stream->size());
  return buf.data();
}

MemGeneralLoadCB *resource(const char *name)
{
  return file_manager && given(name) ? file_manager->getFileHandle(name) : nullptr;
}
} // namespace

std::vector<std::string> launcher_system::resolutions(int min_width, int min_height)
{
  // The set drops duplicate modes and sorts by number, width first, so 800 x 600 comes before 1024
  // x 768; sorted as texts they would be the other way round.
  std::set<std::pair<int, int>> modes;
  linux_get_resolutions(modes);
  std::vector<std::string> out;
  // Two ints of up to 11 characters and the 3 between them make 25 at most, so nothing is cut and
  // snprintf returns the text's true length.
  char text[32];
  for (const auto &[w, h] : modes)
    if (w >= min_width && h >= min_height)
      out.emplace_back(text, size_t(snprintf(text, sizeof(text), "%d x %d", w, h)));
  if (out.empty())
    out.emplace_back(text, size_t(snprintf(text, sizeof(text), "%d x %d", min_width, min_height)));
  return out;
}

SQInteger launcher_system::getResolutions(HSRAVODIZVM vm)
{
  SQInteger minWidth = 0, minHeight = 0;
  // Slot 1 holds the call's environment object, so the script's arguments start at 2.
  if (!Sqbind::detail::read_int(vm, 2, minWidth) || !Sqbind::detail::read_int(vm, 3, minHeight))
    return SQ_ERROR;
  const std::vector<std::string> list = resolutions(int(minWidth), int(minHeight));
  sq_newarray(vm, 0);
  for (const std::string &r : list)
  {
    sq_pushstring(vm, r.data(), SQInteger(r.size()));
    // The append pops the pushed string, which leaves the array on top for the next round and for
    // the return.
    sq_arrayappend(vm, -2);
  }
  return 1;
}

const char *launcher_system::getGpuNameUnderscore()
{
  if (gpu_info.name.empty())
    gpu_info.name = "unknown";
  put(gpu_info.name);
  // Edits the copy, so gpu_info.name keeps its spelling. Each byte outside the allowed set becomes
  // one underscore: "A-1 (x)" gives "A_1__x_".
  for (char *c = ret_buf.data(); *c; c++)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_'))
      *c = '_';
  return ret_buf.data();
}

const char *launcher_system::getSystemLocation()
{
  const zv::string code = linux_get_location();
  return put(code.data(), code.size());
}

const char *launcher_system::getGameDir()
{
  const ZvPath dir = ZvFs::getCurrentExePath().base();
  return put(dir.str().data(), dir.length());
}

const char *launcher_system::makeFullPath(const char *base, const char *relative)
{
  // One part may be missing; the other is then simplified alone.
  if (!given(base) && !given(relative))
    return put("", 0);
  ZvPath path(given(base) ? base : "");
  if (given(relative))
    path.append(relative);
  path.simplify();
  return put(path.str().data(), path.length());
}

bool launcher_system::isFullPath(const char *path) { return ZvPath(path ? path : "").full(); }

int64_t launcher_system::getFreeDisk(const char *path)
{
  return int64_t(ZvFs::getFreeDiskSpace(ZvPath(path ? path : "")));
}

bool launcher_system::shellExecute(const char *file, const char *params, const char *folder, int show_mode)
{
  return shell_execute(file, params, folder, unsigned(show_mode), false);
}

bool launcher_system::shellExecuteAdministrator(const char *file, const char *params, const char *folder, int show_mode)
{
  return shell_execute(file, params, folder, unsigned(show_mode), false);
}

bool launcher_system::executeProcess(const char *, const char *, const char *, int) { return false; }

const char *launcher_system::getResource(const char *name) { return stream_text(resource(name)); }

const char *launcher_system::getResourceLocalized(const char *name)
{
  MemGeneralLoadCB *stream = resource(name);
  if (!stream || stream->size() <= 0)
    return "";
  // The localised stream is owned here: stream_text copies its text before it is freed, and turns
  // a null result into an empty text.
  std::unique_ptr<InPlaceMemLoadCB> localized(localize_mem(stream, false));
  return stream_text(localized.get());
}

bool launcher_system::doesResourceExist(const char *name)
{
  MemGeneralLoadCB *stream = resource(name);
  // An empty file counts as absent, in line with getResource, which gives "" for both.
  return stream && stream->size() > 0;
}

bool launcher_system::addLocalizationWithLang(const char *csv_name, const char *lang)
{
  if (!given(csv_name))
    return false;
  logmessage(LOGLEVEL_DEBUG, "going to add localizations from csv file: %s, for lang: %s", csv_name, lang);
  MemGeneralLoadCB *stream = resource(csv_name);
  if (!stream)
  {
    logmessage(LOGLEVEL_DEBUG, "no csv file found: %s", csv_name);
    return false;
  }
  logmessage(LOGLEVEL_DEBUG, "localization loaded from csv file: %s, lang: %s", csv_name, lang);
  return load_localization_table_from_csv_V2(stream, lang, nullptr);
}

const char *launcher_system::getDefaultLanguage() { return get_default_lang(); }

const char *launcher_system::getLauncherLogPath()
{
  const char *path = get_log_filename();
  return path ? path : "";
}

bool shell_execute(const char *file, const char *params, const char *, unsigned, bool)
{
  if (!given(file))
    return false;
  return linux_shell_execute(ZvPath(file).c_str(), params ? params : "");
}
