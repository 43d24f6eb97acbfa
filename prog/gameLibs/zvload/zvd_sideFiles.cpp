// Side files of a project: resume data, the update list, older manifests and the ".obsolete" folder.
#include "zvd_constants.h"
#include "zvd_downloader.h"
#include "zvd_fileUtils.h"
#include "zvd_steps.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <time.h>

ZvPath zvd_get_resume_file_path(const ZvPath &manifest) { return ZvPath(manifest.str() + ".resume"); }

ZvPath zvd_get_update_file_path(const ZvPath &manifest) { return ZvPath(manifest.str() + ".update"); }

ZvPath zvd_get_old_zvp_path(const ZvPath &manifest)
{
  ZvPath old(manifest.noExt().str() + "_old");
  old.setExt(".zvp");
  return old;
}

bool zvd_update_file_exists(const ZvPath &manifest) { return ZvFs::fileExists(zvd_get_update_file_path(manifest)); }

bool zvd_save_file_list(const ZvPath &manifest, ZvdStrings &list)
{
  const unsigned n = list.count();
  if (n == 0)
    return true;
  zv::string bytes = "l";
  for (unsigned i = 0; i < n; i++)
  {
    const char *entry = list.get(i);
    const zv::string s = entry ? entry : "";
    bytes += std::to_string(s.size());
    bytes += ':';
    bytes += s;
  }
  bytes += 'e';
  return ZvFs::saveFile(zvd_get_update_file_path(manifest), bytes);
}

ZvdStrings *zvd_load_file_list(const ZvPath &manifest)
{
  ZvBencode decoder;
  if (!decoder.decode(zvd_get_update_file_path(manifest)))
    return nullptr;
  ZvdStrings *list = new ZvdStrings;
  for (const ZvParserVal &v : decoder.root.a())
    list->add(v.isString() ? v.s() : zv::string());
  return list;
}

bool zvd_remove_file_list(const ZvPath &manifest)
{
  const ZvPath path = zvd_get_update_file_path(manifest);
  return !ZvFs::fileExists(path) || ZvFs::removeFile(path);
}

ZvPath zvd_get_unfinished_file_path(const ZvPath &manifest) { return ZvPath(manifest.str() + ".unfinished"); }

// The record's words: an install, a new manifest over an installed game, and an action over the files of the
// current manifest (a repair, an update asked again); the host hears of the last two as an update.
static const char *const UNFINISHED_INSTALL = "install";
static const char *const UNFINISHED_UPDATE = "update";
static const char *const UNFINISHED_REPAIR = "repair";

static zv::string unfinished_word(const ZvPath &manifest)
{
  const ZvPath path = zvd_get_unfinished_file_path(manifest);
  zv::bytes text;
  if (ZvFs::fileExists(path) && ZvFs::loadFile(path, text))
    // Any other text still says that something was under way: the safer reading is an update.
    return text.empty() ? zv::string(UNFINISHED_UPDATE) : zv::string(text.begin(), text.end());
  // Folders written before the record existed: an update list alone says an update was left unfinished.
  return zvd_update_file_exists(manifest) ? UNFINISHED_UPDATE : "";
}

// What the host hears of a record's word.
static int unfinished_action_of(const zv::string &word)
{
  return word.empty() ? ZV2_UNFINISHED_NONE : word == UNFINISHED_INSTALL ? ZV2_UNFINISHED_INSTALL : ZV2_UNFINISHED_UPDATE;
}

static const char *unfinished_word_of(int what)
{
  return what == ZV2_UNFINISHED_INSTALL ? UNFINISHED_INSTALL
         : what == ZVD_UNFINISHED_REPAIR ? UNFINISHED_REPAIR
                                         : UNFINISHED_UPDATE;
}

int zvd_load_unfinished(const ZvPath &manifest) { return unfinished_action_of(unfinished_word(manifest)); }

bool zvd_save_unfinished(const ZvPath &manifest, int what)
{
  const ZvPath path = zvd_get_unfinished_file_path(manifest);
  if (!ZvFs::saveFile(path, zv::string(unfinished_word_of(what))))
  {
    ZvDebug::out("Couldn't save file %s", path.c_str());
    return false;
  }
  return true;
}

bool zvd_remove_unfinished(const ZvPath &manifest)
{
  const ZvPath path = zvd_get_unfinished_file_path(manifest);
  return !ZvFs::fileExists(path) || ZvFs::removeFile(path);
}

int zovix2_unfinished_action(const char *zvpPath) { return zvpPath ? zvd_load_unfinished(ZvPath(zvpPath)) : 0; }

bool zvd_save_new_zvp(const ZvPath &manifest, const zv::bytes &bytes, bool *unchanged)
{
  zv::bytes current;
  const bool had = ZvFs::fileExists(manifest) && ZvFs::loadFile(manifest, current);
  if (unchanged)
    *unchanged = had && current == bytes;
  if (had && current == bytes)
  {
    // Saved again (a restart of the same update): the older manifest stays the one the update compares with.
    ZvDebug::out("File %s is unchanged", manifest.c_str());
    return true;
  }
  const ZvPath old = zvd_get_old_zvp_path(manifest);
  // Read once: only the older manifests are written before the record.
  const zv::string word = unfinished_word(manifest);
  const int pending = unfinished_action_of(word);
  // An update to a new manifest left unfinished keeps its older manifest: it names what the disk may still
  // hold. Otherwise the current manifest becomes the older one (the previous older one kept under a stamped
  // name), each file replaced whole, so that every moment leaves both on disk.
  if (had && !(word == UNFINISHED_UPDATE && ZvFs::fileExists(old)))
  {
    if (ZvFs::fileExists(old))
    {
      char stamp[32];
      snprintf(stamp, sizeof(stamp), ".%lld", (long long)::time(nullptr));
      const ZvPath stamped(old.str() + stamp);
      if (ZvFs::copyFile(old, stamped, true))
        ZvDebug::out("File %s copied to %s", old.c_str(), stamped.c_str());
      zvd_step("older manifest stamped");
    }
    if (!ZvFs::saveFile(old, current))
      return false;
    ZvDebug::out("File %s copied to %s", manifest.c_str(), old.c_str());
    zvd_step("older manifest saved");
  }
  const int what = had && pending != ZV2_UNFINISHED_INSTALL ? ZV2_UNFINISHED_UPDATE : ZV2_UNFINISHED_INSTALL;
  if (word != unfinished_word_of(what) && !zvd_save_unfinished(manifest, what))
    return false;
  zvd_step("unfinished recorded");
  const bool ok = ZvFs::saveFile(manifest, bytes);
  if (ok)
  {
    ZvDebug::out("New .zvp saved to %s", manifest.c_str());
    zvd_step("new manifest saved");
  }
  return ok;
}

void zvd_remove_stale_temp_files(const ZvPath &manifest)
{
  const zv::string names[] = {manifest.file().str(), zvd_get_old_zvp_path(manifest).file().str(),
    zvd_get_update_file_path(manifest).file().str(), zvd_get_resume_file_path(manifest).file().str(),
    zvd_get_unfinished_file_path(manifest).file().str()};
  for (const ZvPath &p : ZvFs::findFilesNoFollow(manifest.base(), ".*", false))
  {
    const zv::string entry = p.file().str();
    bool ours = false;
    for (const zv::string &name : names)
      ours = ours || ZvFs::isSaveTempOf(entry, name);
    struct stat st;
    // Only plain files: a link or anything else of that name is not one this code made.
    if (ours && lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ZvFs::removeFile(p))
      ZvDebug::out("Stale temporary file %s removed", p.c_str());
  }
}

void zvd_clean_old_zvps(const ZvPath &manifest)
{
  const ZvPath old = zvd_get_old_zvp_path(manifest);
  for (const ZvPath &p : ZvFs::findFiles(manifest.base(), old.file().str() + ".*", false))
    if (!(p == old) && ZvFs::removeFile(p))
      ZvDebug::out("Removed obsolete %s", p.c_str());
}

bool zvd_move_to_obsolete(const ZvPath &file, const ZvPath &folder, ZvPath &movedTo)
{
  const ZvPath obsolete = ZvPath::combine(folder, ZVD_OBSOLETE_FOLDER);
  if (!ZvFs::dirExists(obsolete) && !ZvFs::createTree(obsolete))
  {
    ZvDebug::out("Couldn't create folder %s", obsolete.c_str());
    return false;
  }
  const zv::string name = file.file().str();
  do
  {
    char n[24];
    snprintf(n, sizeof(n), ".%d", rand());
    movedTo = ZvPath::combine(obsolete, name + n);
  } while (ZvFs::fileExists(movedTo) || ZvFs::isSymlink(movedTo));
  if (!ZvFs::moveFile(file, movedTo, true))
  {
    ZvDebug::out("Couldn't rename %s to %s", file.c_str(), movedTo.c_str());
    return false;
  }
  ZvDebug::out("%s renamed to %s", file.c_str(), movedTo.c_str());
  return true;
}

bool zvd_move_to_obsolete(const ZvPath &file, const ZvPath &folder)
{
  ZvPath movedTo;
  return zvd_move_to_obsolete(file, folder, movedTo);
}

bool zvd_clear_obsolete(const ZvPath &folder, const ZvEvent *stop)
{
  const ZvPath obsolete = ZvPath::combine(folder, ZVD_OBSOLETE_FOLDER);
  // A link in place of the folder may lead anywhere: it is not emptied.
  if (ZvFs::isSymlink(obsolete))
  {
    ZvDebug::out("Folder %s is a symbolic link, left alone", obsolete.c_str());
    return true;
  }
  const ZvPathSet files = ZvFs::findFilesNoFollow(obsolete, "*", true);
  if (stop && stop->check())
    return false;
  bool ok = true;
  for (const ZvPath &p : files)
  {
    if (ZvFs::removeFile(p))
      ZvDebug::out("Obsolete %s removed", p.c_str());
    else
      ok = false;
    if (stop && stop->check())
      return false;
  }
  return ok;
}
