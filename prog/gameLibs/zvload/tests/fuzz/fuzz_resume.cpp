// The torrent storage's reader of resume records under libFuzzer, against one small game: the manifest
// resume_game.zvp (made by the test kit) with its files on disk, one of them missing. Every decoded record is
// accepted or refused with an error; a file taken as complete has every piece present; and what the storage
// then writes into a record it reads back to the same files and pieces.
#include "fuzz_common.h"
#include "zvd_ltDisk.h"
#include "zvd_zvpParse.h"
#include <zovix2/zv_fs.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/torrent_info.hpp>
#include <iterator>
#include <memory>
#include <stdlib.h>
#include <string.h>

namespace lt = libtorrent;

namespace
{
struct Game
{
  ZvdZvp zvp;
  std::shared_ptr<lt::torrent_info> torrent;
  ZvPath folder;
  ZvPath noCache; // the storage keeps no cache folder: a record never moves the game files
  bool sparse = true, fat32 = false;
  // The storages of the record and of the record written back, set up once and reset for every input.
  std::unique_ptr<LtDisk> disk, again;
};
Game *game = nullptr;

// The manifest's files below a new temporary folder with the manifest's times, the second one left out.
bool make_game(const char *manifest)
{
  game = new Game;
  zv::bytes bytes;
  if (!ZvFs::loadFile(ZvPath(manifest), bytes) || !zvd_parse_zvp_from_buf(bytes, game->zvp, 0))
    return false;
  lt::error_code ec;
  game->torrent = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), ec,
    lt::from_span);
  char tmpl[] = "/tmp/fuzz_resume.XXXXXX";
  if (ec || !mkdtemp(tmpl))
    return false;
  game->folder = ZvPath(tmpl);
  for (size_t i = 0; i < game->zvp.files.size(); ++i)
  {
    const ZvdZvp::File &f = game->zvp.files[i];
    const ZvPath path(game->folder, f.path);
    if (i == 1)
      continue;
    if (!ZvFs::createTree(path.base()) || !ZvFs::saveFile(path, zv::bytes(size_t(f.size), 'g')) ||
        !ZvFs::setFileTime(path, f.mtime))
      return false;
  }
  return true;
}

void remove_game()
{
  if (game && !game->folder.empty())
    ZvFs::removeTree(game->folder, false);
}

// A storage over the game as a download sets it up.
std::unique_ptr<LtDisk> new_disk()
{
  auto disk = std::make_unique<LtDisk>(game->zvp, game->folder, game->noCache, game->sparse, game->fat32);
  if (!disk->init(2, game->torrent->orig_files(), nullptr))
    fuzz_fail("the game's own layout was refused");
  return disk;
}

// The storage as new for the next input: its tables built again from the manifest, as at its first init.
LtDisk &reset_disk(LtDisk &disk)
{
  disk.initFs(2);
  return disk;
}

lt::bdecode_node decode(const char *data, size_t size, std::vector<char> &buffer)
{
  buffer.assign(data, data + size);
  lt::error_code ec;
  // As the download decodes the resume file.
  return lt::bdecode(lt::span<char const>(buffer.data(), long(buffer.size())), ec);
}

bool verify(LtDisk &disk, const lt::bdecode_node &record)
{
  lt::storage_error error;
  const bool ok = disk.verifyResume(record, error);
  if (!ok && !error.ec)
    fuzz_fail("a record refused without an error");
  return ok;
}

// What libtorrent writes of the priorities the record gave the torrent: 1 for a wanted file, else 0.
lt::entry::list_type priorities_of(const lt::bdecode_node &record, int files)
{
  const lt::bdecode_node prio =
    record.type() == lt::bdecode_node::dict_t ? record.dict_find_list("file_priority") : lt::bdecode_node();
  lt::entry::list_type out;
  for (int i = 0; i < files; ++i)
    out.emplace_back(prio && i < prio.list_size() && prio.list_int_value_at(i, 0) != 0 ? 1 : 0);
  return out;
}

void check_state(const LtDisk &disk)
{
  const ZvdPieceMap &map = disk.getPieceMap();
  for (uint32_t m = 0; m < game->zvp.files.size(); ++m)
  {
    if (!disk.isFileComplete(m))
      continue;
    uint32_t first, last;
    map.mapFile(m, first, last);
    for (uint32_t p = first; p <= last; ++p)
      if (!disk.isVerified(p))
        fuzz_fail("a file taken as complete misses a piece");
  }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_quiet_log();
  if (!make_game(FUZZ_RESUME_GAME))
  {
    remove_game();
    fuzz_fail("the game of the resume records cannot be set up");
  }
  atexit(remove_game);
  game->disk = new_disk();
  game->again = new_disk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<char> buffer;
  const lt::bdecode_node record = decode((const char *)data, size, buffer);
  if (!record)
    return 0;
  LtDisk *disk = &reset_disk(*game->disk);
  verify(*disk, record);
  check_state(*disk);

  // The record the torrent saves next, with the priorities this one gave it and the storage's part, is
  // accepted and gives the same files and pieces.
  lt::entry written(lt::entry::dictionary_t);
  if (record.type() == lt::bdecode_node::dict_t && record.dict_find_list("file_priority"))
    written["file_priority"] = priorities_of(record, game->torrent->orig_files().num_files());
  disk->writeResume(written);
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), written);
  std::vector<char> writtenBuffer;
  LtDisk *again = &reset_disk(*game->again);
  if (!verify(*again, decode(bytes.data(), bytes.size(), writtenBuffer)))
    fuzz_fail("the storage refuses the record it wrote");
  for (uint32_t m = 0; m < game->zvp.files.size(); ++m)
    if (disk->isFileComplete(m) != again->isFileComplete(m))
      fuzz_fail("a file read back with another state");
  for (size_t p = 0; p < disk->getPieceMap().pieces(); ++p)
    if (disk->isPieceComplete(int64_t(p)) != again->isPieceComplete(int64_t(p)))
      fuzz_fail("a piece read back with another state");
  return 0;
}
