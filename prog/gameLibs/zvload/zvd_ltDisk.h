// The project's torrent storage: pieces of the padded layout go to the manifest files, partial files live in
// the cache folder and move into the game folder once every piece is verified and written; files already
// complete are only read. One per project; libtorrent's disk threads and the action thread share it.
#pragma once
#include "zvd_bitset.h"
#include "zvd_diskEvents.h"
#include "zvd_pieceMap.h"
#include "zvd_zvp.h"
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_sysHandle.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/span.hpp>
#include <memory>

// True when the layout is the manifest's padded one: one storage file per manifest file in order with the
// same path below the layout's root folder and the same size, a pad exactly to the piece boundary after each
// file that does not end on one except the last, and the manifest's piece length. Logs the first difference.
bool zvd_check_padded_layout(const ZvdZvp &zvp, const libtorrent::file_storage &layout);

// A layout path below its root folder (the manifest's relative path); empty when it has no root folder.
zv::string zvd_lt_path_below_root(const zv::string &path);

// Manifest index of a storage file (for a pad file, the next manifest file's); ZVD_NO_INDEX when out of range.
uint32_t storage_idx_to_zvp_idx(int64_t storage, const libtorrent::file_storage &layout);
// Storage index of a manifest file; ZVD_NO_INDEX when out of range.
uint32_t zvp_idx_to_storage_idx(size_t file, const ZvdZvp &zvp, const libtorrent::file_storage &layout);

// The record's "blocks per piece": blocks of 16 KiB, one block for a shorter piece; 0 for no piece length.
int64_t zvd_lt_blocks_per_piece(int64_t pieceLength);

class LtDisk
{
public:
  struct File
  {
    uint32_t id = ZVD_NO_INDEX;
    ZvPath path;
    // Read and written at positions, outside the storage's lock: a read or write under way holds its own
    // reference, so a slot closed or reused meanwhile closes the file only once it is done.
    std::shared_ptr<ZvFileHandle> handle;
    int64_t openedAt = 0;
    // Beyond the slot's fields: the order of opens (ties of openedAt go to the older open).
    uint64_t openSeq = 0;
    bool sized = false; // the file's size was checked at the first write through the slot

    void reset();
  };

  LtDisk(const ZvdZvp &zvp, const ZvPath &gameFolder, const ZvPath &cacheFolder, const bool &sparse,
    const bool &fat32);
  ~LtDisk();
  LtDisk(const LtDisk &) = delete;
  LtDisk &operator=(const LtDisk &) = delete;

  // Keeps the event queue; the first call checks the layout and builds the tables. False for a layout that is
  // not the manifest's padded one (nothing is built then).
  bool init(uint32_t slots, const libtorrent::file_storage &layout, ZvdDiskEvents *events);
  void initFs(uint32_t slots);
  // The project replaces its model: the tables built from the old one go (its files closed), and the next init
  // builds them from the new one.
  void dropTables();

  int readv(libtorrent::span<libtorrent::span<char> const> bufs, int64_t piece, int offset,
    libtorrent::storage_error &error);
  int writev(libtorrent::span<libtorrent::span<char const> const> bufs, int64_t piece, int offset,
    libtorrent::storage_error &error);

  bool pieceComplete(int64_t piece);
  void pieceFailed(int64_t piece);
  bool isFileComplete(uint32_t file) const;
  bool isPieceComplete(int64_t piece) const;
  bool fullyCompletePiece(int64_t piece) const;
  bool fullyCompletePiece(int64_t piece, const ZvdPiecePos &pos) const;
  bool anyFileExists() const { return anyExists; }
  uint32_t pieceBytes(int64_t piece) const;
  // Bytes of the piece that lie in its file (the rest is padding); 0 for a piece out of range.
  uint32_t pieceFileBytes(int64_t piece) const;
  bool isVerified(int64_t piece) const;

  // False when the relative path is refused by the safe join.
  bool getFilePath(ZvPath &out, uint32_t file) const;
  uint32_t getLtFileId(uint32_t file) const;
  // dataSynced: the cached file's data is durable already.
  bool popFileFromCache(uint32_t file, bool dataSynced = false);
  // Completes the position's file once each of its pieces is complete. Called without the lock held: a cached
  // file's data is synced outside it, so that one large file does not stall the other disk threads.
  bool tryCompleteFile(const ZvdPiecePos &pos);
  bool fileComplete(uint32_t file, bool dataSynced = false);

  File *getFile(const ZvdPiecePos &pos, bool readOnly, libtorrent::storage_error &error);
  void closeFiles();

  // The resume record: the storage's part of a saved record, and its checks and loading at the start.
  void writeResume(libtorrent::entry &record);
  // Makes the data of every file written since the last call durable; a record that says pieces are present
  // is saved only after it. False when a file could not be synced (it is tried again next time).
  bool syncWritten();
  bool verifyResume(const libtorrent::bdecode_node &record, libtorrent::storage_error &error);
  bool initFromResume(const libtorrent::bdecode_node &record, libtorrent::storage_error &error);
  void initPiecesFromResume(const libtorrent::bdecode_node &pieces);
  bool initPartialPiecesFromResume(const libtorrent::bdecode_node &record, libtorrent::storage_error &error);

  // Readers for tests.
  size_t slotCount() const { return files.size(); }
  const File &slot(size_t i) const { return *files[i]; }
  const ZvdPieceMap &getPieceMap() const { return pieceMap; }
  const zv::vector<uint32_t> &getStorageToZvp() const { return storageToZvp; }

private:
  using PieceBytes = zv::vector_map<int32_t, uint32_t>;

  // After a refused record: the wanted files from this storage index on are left to the full check. False.
  bool rejectFrom(size_t storage, const libtorrent::bdecode_node &prio);
  void addPieceBytes(int64_t piece, uint32_t n);
  std::shared_ptr<ZvFileHandle> takeFile(const ZvdPiecePos &pos, bool readOnly, libtorrent::storage_error &error);
  ZvPath logPath(uint32_t file) const;
  int32_t storageIndexOf(uint32_t file) const;
  bool allPiecesComplete(uint32_t file) const;
  // A file's copy lies in the game folder once the file is complete, and always without a cache folder.
  bool keptInGame(uint32_t file) const { return completeFiles.test(file) || cacheFolder.empty(); }

  const ZvdZvp &zvp;
  const ZvPath &gameFolder;
  const ZvPath &cacheFolder;
  const bool &fat32;
  const bool &sparse;
  bool anyExists = false;
  ZvdDiskEvents *events = nullptr;
  zv::vector<File *> files;
  zv::vector<uint32_t> storageToZvp;
  zv::vector<zv::string> layoutPaths; // the layout's path of each storage file, for "mapped_files"
  ZvdBitset completeFiles;
  ZvdPieceMap pieceMap;
  ZvdBitset verifiedPieces;
  ZvdBitset unsynced; // files written since syncWritten last ran
  zv::vector<uint64_t> fileWrites; // writes of each file, that tell a sync made outside the lock from a stale one
  PieceBytes written;
  uint64_t opens = 0;
  mutable ZvCriticalSection lock;
};
