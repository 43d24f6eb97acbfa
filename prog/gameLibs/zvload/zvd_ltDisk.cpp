/*
 * Ties the torrent's storage files to the manifest's files and keeps a fixed pool of slots for
 * open files. init checks the layout and builds the tables when there are none; dropTables empties
 * them, which makes the next init build again. getFile finds or opens a file's slot at the path
 * getFilePath picks, and reports failures by storage index. The tables and slots share one lock,
 * which methods take again while already holding it, so it has to be recursive.
 */
#include "zvd_ltDisk.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <mutex>
#include <time.h>

namespace lt = libtorrent;
using Guard = std::lock_guard<ZvCriticalSection>;

// The zeroed openedAt puts an empty slot before the open ones when getFile looks for the oldest.
// Clearing sized makes the next file's size be checked again.
void LtDisk::File::reset()
{
  handle.reset();
  id = ZVD_NO_INDEX;
  path = ZvPath();
  openedAt = 0;
  openSeq = 0;
  sized = false;
}

// The arguments are kept as references: they must outlive the storage, and a later change to a
// folder or flag is seen at its next use.
LtDisk::LtDisk(const ZvdZvp &zvp, const ZvPath &gameFolder, const ZvPath &cacheFolder, const bool &sparse,
  const bool &fat32) :
  zvp(zvp), gameFolder(gameFolder), cacheFolder(cacheFolder), fat32(fat32), sparse(sparse)
{}

LtDisk::~LtDisk()
{
  for (File *f : files)
    delete f;
}

bool LtDisk::init(uint32_t slots, const lt::file_storage &layout, ZvdDiskEvents *queue)
{
  Guard g(lock);
  if (!zvd_check_padded_layout(zvp, layout))
    return false;
  events = queue;
  layoutPaths.clear();
  for (int i = 0; i < layout.num_files(); ++i)
    layoutPaths.push_back(layout.file_path(lt::file_index_t(i)));
  // A later init still checks the layout and replaces the event queue, but keeps the tables and
  // the number of slots from the first.
  if (storageToZvp.empty())
    initFs(slots);
  return true;
}

void LtDisk::initFs(uint32_t slots)
{
  Guard g(lock);
  storageToZvp.clear();
  anyExists = false;
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    storageToZvp.push_back(uint32_t(i));
    if (!anyExists)
    {
      ZvPath p;
      anyExists = zvd_safe_join(gameFolder, zvp.files[i].path.str(), p) && ZvFs::fileExists(p);
      if (!anyExists && !cacheFolder.empty())
        anyExists = zvd_safe_join(cacheFolder, zvp.files[i].path.str(), p) && ZvFs::fileExists(p);
    }
    // Mirrors the layout's pad files. With a piece length of 16 and file sizes 40, 32 and 10 the
    // table becomes 0, ZVD_NO_INDEX, 1, 2: 40 leaves a remainder of 8, 32 ends on a boundary and
    // the last file gets no pad.
    if (zvp.pieceLength > 0 && zvp.files[i].size % zvp.pieceLength != 0 && i + 1 < zvp.files.size())
      storageToZvp.push_back(ZVD_NO_INDEX);
  }
  pieceMap.init(zvp);
  completeFiles.reset(zvp.files.size());
  unsynced.reset(zvp.files.size());
  fileWrites.assign(zvp.files.size(), 0);
  verifiedPieces.reset(pieceMap.pieces());
  written.clear();
  for (File *f : files)
    delete f;
  files.clear();
  // libtorrent's file_pool_size may be 0; the storage needs one stream at least.
  for (uint32_t i = 0; i < (slots ? slots : 1); ++i)
    files.push_back(new File);
}

void LtDisk::dropTables()
{
  Guard g(lock);
  for (File *f : files)
    f->reset();
  // The empty table is what tells init to build again; the slots stay allocated until initFs
  // replaces them.
  storageToZvp.clear();
  anyExists = false;
  pieceMap.clear();
  completeFiles.reset(0);
  unsynced.reset(0);
  fileWrites.clear();
  verifiedPieces.reset(0);
  written.clear();
}

bool LtDisk::getFilePath(ZvPath &out, uint32_t file) const
{
  Guard g(lock);
  if (file >= zvp.files.size())
    return false;
  // The answer changes from the cache folder to the game folder once the file is marked complete,
  // so a path must not be kept across completion.
  return zvd_safe_join(keptInGame(file) ? gameFolder : cacheFolder, zvp.files[file].path.str(), out);
}

bool LtDisk::syncWritten()
{
  zv::vector<uint32_t> pending;
  {
    Guard g(lock);
    for (size_t i = 0; i < unsynced.size(); ++i)
      if (unsynced.test(i))
      {
        pending.push_back(uint32_t(i));
        // Cleared before the sync, not after: a write that lands while the sync runs sets the bit
        // again, and the next call covers it.
        unsynced.set(i, false);
      }
  }
  bool ok = true;
  for (uint32_t file : pending)
  {
    ZvPath path;
    if (getFilePath(path, file) && ZvFs::syncFileData(path))
      continue;
    ok = false;
    Guard g(lock);
    // A failed file is marked again for the next call, and the loop goes on with the others.
    unsynced.set(file);
  }
  return ok;
}

// Pads shift the numbers: with the table 0, ZVD_NO_INDEX, 1, 2, manifest file 1 is storage file 2.
uint32_t LtDisk::getLtFileId(uint32_t file) const
{
  Guard g(lock);
  for (size_t s = 0; s < storageToZvp.size(); ++s)
    if (storageToZvp[s] == file)
      return uint32_t(s);
  return ZVD_NO_INDEX;
}

int32_t LtDisk::storageIndexOf(uint32_t file) const
{
  const uint32_t s = getLtFileId(file);
  return s == ZVD_NO_INDEX ? -1 : int32_t(s);
}

static void fail(lt::storage_error &error, int code, int32_t file, lt::operation_t op)
{
  error.ec = lt::error_code(code, lt::system_category());
  error.file(lt::file_index_t(file));
  error.operation = op;
}

// The position's file must be a valid manifest index. Another thread may reset the returned slot
// once the lock is released, so takeFile holds the lock around this call and copies the handle
// out.
LtDisk::File *LtDisk::getFile(const ZvdPiecePos &pos, bool readOnly, lt::storage_error &error)
{
  Guard g(lock);
  const lt::operation_t op = readOnly ? lt::operation_t::partfile_read : lt::operation_t::partfile_write;
  const bool complete = completeFiles.test(pos.file);
  if (!readOnly && complete)
  {
    const int err = errno ? errno : EACCES;
    ZvDebug::out("Couldn't grant write access to in-game file %s", zvp.files[pos.file].path.c_str());
    fail(error, err, storageIndexOf(pos.file), lt::operation_t::partfile_write);
    return nullptr;
  }
  File *slot = nullptr;
  File *oldest = nullptr;
  for (File *f : files)
  {
    if (f->id == pos.file)
    {
      slot = f;
      break;
    }
    // Goes by the time of opening, not of last use: a hit doesn't refresh openedAt. Of two slots
    // opened in the same second with openSeq 4 and 5, the one with 4 is reused.
    if (!oldest || f->openedAt < oldest->openedAt || (f->openedAt == oldest->openedAt && f->openSeq < oldest->openSeq))
      oldest = f;
  }
  if (!slot)
  {
    slot = oldest;
    // Emptied before the open is tried, so a failure can't leave the slot naming its former file.
    slot->reset();
    ZvPath path;
    if (!getFilePath(path, pos.file))
    {
      fail(error, EACCES, storageIndexOf(pos.file), op);
      return nullptr;
    }
    // A file not there yet has nothing to read: a check of the folder creates no empty files (nor folders) in
    // it, and libtorrent takes the missing file for pieces to fetch.
    if (readOnly && !complete && !ZvFs::fileExists(path))
    {
      ZvDebug::out("Couldn't open file %s for reading, errno %d", path.c_str(), ENOENT);
      slot->reset();
      fail(error, ENOENT, storageIndexOf(pos.file), op);
      return nullptr;
    }
    // A slot of a file still downloading is opened for update: the pieces are read back for hashing.
    ZvFileHandle handle;
    if (!zvd_open_file(handle, path, !complete, 0, sparse))
    {
      const int err = errno;
      slot->reset();
      fail(error, err, storageIndexOf(pos.file), op);
      return nullptr;
    }
    slot->handle = std::make_shared<ZvFileHandle>(std::move(handle));
    slot->id = pos.file;
    slot->path = path;
    slot->openedAt = int64_t(time(nullptr));
    slot->openSeq = ++opens;
  }
  // Only a write sets the size: reading a partial file leaves it as it is.
  if (!readOnly && !slot->sized)
  {
    const int64_t want = zvp.files[pos.file].size;
    // A failure leaves sized false, so the next write through this slot tries again; after a
    // success the check is skipped until the slot is reset.
    if (ZvFs::getFileSize(slot->path) != want && !zvd_set_file_size(*slot->handle, want))
    {
      // Saved before the log call, which may change errno.
      const int err = errno;
      ZvDebug::out("Couldn't set file %s size %lld, error %d", slot->path.c_str(), (long long)want, err);
      fail(error, err, storageIndexOf(pos.file), lt::operation_t::partfile_write);
      return nullptr;
    }
    slot->sized = true;
  }
  return slot;
}

// The slots stay in the pool and the tables are untouched, so the next access simply opens its
// file again.
void LtDisk::closeFiles()
{
  Guard g(lock);
  for (File *f : files)
    f->reset();
}

