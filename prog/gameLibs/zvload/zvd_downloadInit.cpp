// The download action's start: the manifest as a torrent, its layout under the game folder, the files by pack,
// and where each file lives.
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include "zvd_packs.h"
#include <zovix2/zv_debug.h>
#include <algorithm>
#include <mutex>
#include <system_error>

namespace lt = libtorrent;
using Guard = std::lock_guard<const ZvCriticalSection>;

// Turns the project's manifest into a libtorrent torrent and decides where its files live on disk.
// init() has to succeed before anything else here is of use: it checks the parsed model, lets
// libtorrent parse the same file again, builds torrentLayout under the game folder's name and
// sorts the file indices by pack. The path helpers then choose between the game and cache folders
// and map paths back to manifest indices. The constructors set the confirmation event in advance
// when the host need not confirm, so the later wait is skipped.
ZvdProject::Download::Download(ZvdProject &project, const zv::string &name, bool needConfirmation) :
  Action(project, name)
{
  if (!needConfirmation)
    confirmationEvent.set();
}

ZvdProject::Download::Download(ZvdProject &project, bool needConfirmation) :
  Download(project, "Files download", needConfirmation)
{}

bool ZvdProject::Download::init()
{
  if (!Action::init())
    return false;
  const ZvPath zvpPath(project.getZvpPath());
  {
    Guard g(project.getLock());
    const ZvdZvp &zvp = project.getModel();
    if (zvp.project.empty() || zvp.version.empty())
    {
      ZvDebug::out("Couldn't get project or version from %s", zvpPath.c_str());
      return false;
    }
    if (zvp.pieceLength <= 0 || int64_t(zvp.pieceLength) > MAX_PIECE_LENGTH)
    {
      ZvDebug::out("Wrong piece length %d in %s", int(zvp.pieceLength), zvpPath.c_str());
      return false;
    }
  }
  zv::bytes bytes;
  if (!ZvFs::loadFile(zvpPath, bytes))
  {
    ZvDebug::out("Couldn't read file %s", zvpPath.c_str());
    return false;
  }
  // Manifests of 100,000 files outgrow libtorrent's default limits; these stay bounded.
  lt::load_torrent_limits limits;
  limits.max_buffer_size = 1 << 30;
  limits.max_decode_tokens = 100000000;
  try
  {
    torrentInfo = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), limits,
      lt::from_span);
  }
  catch (const std::system_error &e)
  {
    ZvDebug::out("LT error: %s", e.code().message().c_str());
    // libtorrent's constructor reports malformed data or exceeded limits by throwing; the pointer
    // is emptied so that code testing torrentInfo sees no torrent.
    torrentInfo.reset();
    return false;
  }
  initTorrentStorage();
  // After this, files() gives the game folder layout while orig_files() still gives the manifest's
  // own paths; the layout check below gets the remapped one.
  torrentInfo->remap_files(torrentLayout);
  // The storage takes only the padded layout; any other manifest is refused here, before a check or a
  // start writes anything for it.
  {
    Guard g(project.getLock());
    if (!zvd_check_padded_layout(project.getModel(), torrentInfo->files()))
    {
      torrentInfo.reset();
      return false;
    }
  }
  fillPackFiles();
  return true;
}

// Swaps the leading element of each torrent path for the game folder's name. Sizes, flags, order
// and piece numbers are carried over unchanged, so hashes still fit and pad files are still
// recognised by their flag.
void ZvdProject::Download::initTorrentStorage()
{
  const lt::file_storage &orig = torrentInfo->orig_files();
  torrentLayout = lt::file_storage();
  torrentLayout.set_piece_length(orig.piece_length());
  torrentLayout.set_num_pieces(orig.num_pieces());
  const zv::string root = ZvPath(project.getGameFolder()).file().str();
  for (int i = 0; i < orig.num_files(); ++i)
  {
    const lt::file_index_t f(i);
    ZvPath path(root);
    path.append(ZvPath(orig.file_path(f)).shift().str());
    torrentLayout.add_file(path.str(), orig.file_size(f), orig.file_flags(f), std::time_t(orig.mtime(f)));
  }
  torrentLayout.set_name(root);
}

// Files outside packs go under the key "-". A file with tags of two packs is listed under both,
// and tags without a pack name are passed over. The values are manifest indices, which
// onPackPriorityChanged converts to layout indices.
void ZvdProject::Download::fillPackFiles()
{
  Guard g(project.getLock());
  const ZvdZvp &zvp = project.getModel();
  packFiles.clear();
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    const ZvdZvp::File &f = zvp.files[i];
    if (!f.inPack)
    {
      packFiles["-"].push_back(i);
      continue;
    }
    for (const zv::string &tag : f.tags)
      if (const char *pack = get_pack_name(tag))
        packFiles[pack].push_back(i);
  }
}

// Also creates the cache folder when it is missing. A failed creation is logged and the cache path
// is returned all the same, so the caller can't tell from the result.
const ZvPath &ZvdProject::Download::getTorrentFolder() const
{
  const ZvPath &cache = project.getCacheFolder();
  if (cache.empty() || seeding)
    return project.getGameFolder();
  if (!ZvFs::dirExists(cache) && !ZvFs::createDir(cache))
    ZvDebug::out("Couldn't create folder %s", cache.c_str());
  return cache;
}

ZvPath ZvdProject::Download::getFilePathInGameOrCache(const ZvPath &manifestPath) const
{
  bool inCache = false;
  return getFilePathInGameOrCache(manifestPath, inCache);
}

ZvPath ZvdProject::Download::getFilePathInGameOrCache(const ZvPath &manifestPath, bool &inCache) const
{
  return get_file_path_in_game_or_cache(project.getGameFolder(), project.getCacheFolder(), manifestPath, &inCache);
}

// Accepts a full path, made relative to the game folder first, or a manifest path as it stands.
// The search is linear and takes the project lock itself; NO_FILE means no match.
uint64_t ZvdProject::Download::getFileIdxByPath(const ZvPath &path) const
{
  const ZvPath relative = path.full() ? ZvPath::relative(path, project.getGameFolder()) : path;
  Guard g(project.getLock());
  const ZvdZvp &zvp = project.getModel();
  for (size_t i = 0; i < zvp.files.size(); ++i)
    if (zvp.files[i].path == relative)
      return i;
  ZvDebug::out("File %s not found in %s", path.c_str(), project.getZvpPath());
  return NO_FILE;
}

bool ZvdProject::Download::getFileIdxToAdd(ZvdBitset &added) const
{
  size_t count;
  {
    // The lock is held for the count alone and released before getFileIdxByPath takes it again
    // below.
    Guard g(project.getLock());
    count = project.getModel().files.size();
  }
  // Bits that exist keep their value.
  ZvdBitset grown;
  grown.reset(count);
  for (size_t i = 0; i < std::min(count, added.size()); ++i)
    grown.set(i, added.test(i));
  added = grown;
  bool found = false;
  for (const ZvPath &path : project.getAdditionalFiles())
  {
    const uint64_t i = getFileIdxByPath(path);
    // Files already of interest don't count, so true means that at least one requested file is new
    // to this download.
    if (i != NO_FILE && !filesOfInterest.test(size_t(i)))
    {
      added.set(size_t(i));
      found = true;
    }
  }
  return found;
}
