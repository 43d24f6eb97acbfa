// The download's resume record: the saved one read and adjusted, or one built after hashing the game files
// that need it (the rest taken from the last fast check).
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include "zvd_ltResumeBuilder.h"
#include "zvd_pieceChecker.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <iterator>
#include <stdexcept>

namespace lt = libtorrent;

// Builds the bencoded resume record that tells libtorrent which pieces are already on the disk. A
// saved record is reused if it decodes and still fits the selected files; otherwise chosen files
// are hashed piece by piece, files taken as present are added without hashing, and the resulting
// piece set is made into a new record. File sets are indexed by manifest position and piece sets
// by torrent piece, so the layout's own file index has to be converted between them. A stop during
// hashing or building makes the method return false.
static uint32_t elapsed_ms(uint32_t start) { return zvd_mono_ms() - start; }

bool ZvdProject::Download::getResumeInfo(zv::bytes &out)
{
  const ZvPath path = zvd_get_resume_file_path(ZvPath(project.getZvpPath()));
  if (!ZvFs::fileExists(path))
    return false;
  zv::bytes raw;
  if (!ZvFs::loadFile(path, raw))
  {
    ZvDebug::out("Couldn't load resume info from %s", path.c_str());
    return false;
  }
  try
  {
    // A record that does not decode, or is another torrent's, is not handed on: the full check runs instead.
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode(lt::span<char const>(raw.data(), long(raw.size())), ec);
    const lt::sha1_hash ours = torrentInfo->info_hashes().v1;
    lt::error_code readEc;
    // Parsed only to see whether libtorrent accepts the record; the parsed result is dropped and
    // the decoded node is used below.
    if (!ec)
      lt::read_resume_data(node, readEc);
    if (ec || readEc || node.type() != lt::bdecode_node::dict_t ||
        (node.dict_find_string("info-hash") && node.dict_find_string_value("info-hash") != ours.to_string()))
    {
      ZvDebug::out("Couldn't decode resume info from %s", path.c_str());
      return false;
    }
    lt::entry record(node);
    // The saved path is replaced by one taken from the present torrent folder, so the record does
    // not point to an earlier place.
    if (record.find_key("save_path"))
      record["save_path"] = getTorrentFolder().base().str();
    // The two lists run in parallel: entry k of file_priority belongs to entry k of mapped_files.
    // Without both lists the selection is not compared.
    const lt::entry *prio = record.find_key("file_priority");
    const lt::entry *mapped = record.find_key("mapped_files");
    if (prio && mapped && prio->type() == lt::entry::list_t && mapped->type() == lt::entry::list_t)
    {
      const lt::entry::list_type &p = prio->list();
      const lt::entry::list_type &m = mapped->list();
      if (p.size() != m.size())
      {
        ZvDebug::out("Wrong resume: file priority and path arrays size mismatch");
        return false;
      }
      const ZvdZvp &zvp = project.getModel();
      for (size_t k = 0; k < p.size(); ++k)
      {
        const ZvPath rel = ZvPath(m[k].string()).shift();
        for (size_t i = 0; i < zvp.files.size(); ++i)
        {
          if (!(zvp.files[i].path == rel))
            continue;
          // Any non-zero priority counts as wanted. One file whose choice has changed since the
          // record was saved rejects the whole record; paths not found in the manifest are passed
          // over.
          const bool wanted = filesOfInterest.test(i);
          const bool inRecord = p[k].integer() != 0;
          if (wanted != inRecord)
          {
            ZvDebug::out("File %s resume info priority mismatch (%s vs %s in resume)", zvp.files[i].path.c_str(),
              wanted ? "download" : "skip", inRecord ? "download" : "skip");
            return false;
          }
          break;
        }
      }
    }
    lt::bencode(std::back_inserter(out), record);
    return true;
  }
  catch (const std::exception &e)
  {
    ZvDebug::out("LT error: %s", e.what());
    return false;
  }
}

// Sets every piece that holds a byte of storage file s.
static void set_file_pieces(const lt::file_storage &layout, int s, ZvdBitset &pieces)
{
  const lt::file_index_t f(s);
  const int64_t size = layout.file_size(f);
  // An empty file holds no piece, and size - 1 below would be a negative offset.
  if (size <= 0)
    return;
  // With pieces of 100 bytes, a file of 150 bytes at offset 250 covers bytes 250 to 399, so pieces
  // 2 to 3. The first and last may be shared with neighbouring files.
  const int first = int(layout.map_file(f, 0, 1).piece);
  const int last = int(layout.map_file(f, size - 1, 1).piece);
  for (int p = first; p <= last && size_t(p) < pieces.size(); ++p)
    pieces.set(size_t(p));
}

bool ZvdProject::Download::doFullFilesCheck(zv::bytes &out)
{
  const size_t count = project.getModel().files.size();
  ZvdBitset filesOk, filesSome, piecesOk;
  filesOk.reset(count);
  filesSome.reset(count);
  piecesOk.reset(size_t(torrentInfo->num_pieces()));
  project.onState(ZV2_STATE_CHECKING, false);
  const ZvdBitset &fast = project.fastCheckResult;
  const ZvdBitset &examined = project.fastCheckExamined;
  size_t checked;
  // The fast check's results are used only if both sets match the manifest's size; otherwise every
  // file of interest is hashed.
  if (fast.size() != count || examined.size() != count)
  {
    checked = filesOfInterest.count();
    if (!checkFiles(filesOfInterest, *torrentInfo, filesOk, piecesOk, filesSome))
    {
      ZvDebug::out("Couldn't check files");
      return false;
    }
  }
  else
  {
    // Hashed: what the fast check found broken, every file of interest it never looked at (a pack enabled
    // after it, a check stopped before the file), and what the action must see for itself.
    ZvdBitset toCheck;
    toCheck.reset(count);
    for (size_t i = 0; i < count; ++i)
      if (fast.test(i) || mustHash.test(i) || (filesOfInterest.test(i) && !examined.test(i)))
        toCheck.set(i);
    checked = toCheck.count();
    // With nothing to hash the checker is not started, and the pieces come wholly from the loop
    // below.
    if (checked != 0 && !checkFiles(toCheck, *torrentInfo, filesOk, piecesOk, filesSome))
    {
      ZvDebug::out("Couldn't check files");
      return false;
    }
    // What passed the fast check is taken as present, a piece shared with a broken file included.
    for (size_t i = 0; i < count; ++i)
      if (filesOfInterest.test(i) && !toCheck.test(i))
        set_file_pieces(torrentLayout, int(zvp_idx_to_storage_idx(i, project.getModel(), torrentLayout)), piecesOk);
  }
  if (!getCheckedResumeInfo(out, *torrentInfo, filesOfInterest, piecesOk))
    return false;
  ZvDebug::out("Resume info with %zu manually checked files used", checked);
  return true;
}

// Hashes each piece of the chosen files and fills the three result sets, cutting files that are
// too long and taking good ones out of the cache. Returns false only on a stop, when the sets are
// part filled; bad or absent files still give true.
bool ZvdProject::Download::checkFiles(const ZvdBitset &toCheck, lt::torrent_info &info, ZvdBitset &filesOk,
  ZvdBitset &piecesOk, ZvdBitset &filesSome) const
{
  const ZvdZvp &zvp = project.getModel();
  struct Range
  {
    // The default is an empty range: -1 - 0 + 1 gives 0 pieces and the loops over it do not run,
    // which is what an empty file needs.
    int first = 0, last = -1;
  };
  zv::vector<Range> ranges(zvp.files.size());
  uint64_t totalPieces = 0;
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    if (!toCheck.test(i))
      continue;
    const lt::file_index_t s(int(zvp_idx_to_storage_idx(i, zvp, torrentLayout)));
    const int64_t size = torrentLayout.file_size(s);
    if (size > 0)
    {
      ranges[i].first = int(torrentLayout.map_file(s, 0, 1).piece);
      ranges[i].last = int(torrentLayout.map_file(s, size - 1, 1).piece);
    }
    // A piece shared by two chosen files is counted for both, because it is also hashed for both.
    totalPieces += uint64_t(ranges[i].last - ranges[i].first + 1);
  }
  ZvDebug::out("Checking %zu of %zu files...", toCheck.count(), toCheck.size());
  const uint32_t start = zvd_mono_ms();
  ZvdPieceChecker checker(info, project.getGameFolder(), project.getCacheFolder());
  // With 4 pieces in total each is worth 25 percent; with none the step is 0 rather than a
  // division by zero.
  const float step = totalPieces ? float(100.0 / double(totalPieces)) : 0.0f;
  uint64_t done = 0;
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    if (!toCheck.test(i))
      continue;
    const ZvdZvp::File &f = zvp.files[i];
    const Range r = ranges[i];
    bool inCache = false;
    const ZvPath place = getFilePathInGameOrCache(f.path, inCache);
    if (!ZvFs::fileExists(place))
    {
      filesSome.set(i, false);
      filesOk.set(i, false);
      // Also clears a boundary piece that an earlier file had set, as part of its data is absent.
      for (int p = r.first; p <= r.last; ++p)
        piecesOk.set(size_t(p), false);
      continue;
    }
    // An empty file that exists stays good, having no piece to fail. For results good, bad, good
    // the file ends with some true and good false.
    bool good = true, some = false;
    for (int p = r.first; p <= r.last; ++p)
    {
      if (stopEvent.check())
        return false;
      const bool ok = checker.checkPiece(uint32_t(p));
      piecesOk.set(size_t(p), ok);
      some = some || ok;
      good = good && ok;
      project.onProgress(step * float(done + uint64_t(p - r.first + 1)));
    }
    done += uint64_t(r.last - r.first + 1);
    // The checker's open file is closed before the file is cut or moved out of the cache.
    checker.closeLastFile(0xFFFFFFFFu);
    const bool cut = zvd_truncate_bigger_file(place, f.size, project.isSparse());
    if (good)
    {
      // The hashes passed but the file could not be brought to its size, so its last piece is
      // given up. For pieces 3 to 5 only 5 is cleared and some stays true; for a single piece some
      // becomes false. The test for last >= 0 keeps an empty file's -1 from becoming a huge index.
      if (!cut)
      {
        good = false;
        some = r.first != r.last;
        if (r.last >= 0)
          piecesOk.set(size_t(r.last), false);
      }
      else if (inCache)
        zvd_pop_file_from_cache(project.getGameFolder(), project.getCacheFolder(), f.path, f.mtime, project.isFat32());
    }
    filesSome.set(i, some);
    filesOk.set(i, good);
  }
  const uint32_t ms = elapsed_ms(start);
  ZvDebug::out("Files checked for %u.%03u seconds", ms / 1000, ms % 1000);
  // Absent files add nothing to done, so the steps above may end short of 100.
  project.onProgress(100.0f);
  return true;
}

bool ZvdProject::Download::getCheckedResumeInfo(zv::bytes &out, const lt::torrent_info &info, const ZvdBitset &files,
  const ZvdBitset &pieces) const
{
  lt::entry record(lt::entry::dictionary_t);
  if (!zvd_create_lt_resume_entry(record, project.getGameFolder(), info, torrentLayout, files, pieces, stopEvent,
        &project.getCacheFolder()))
    return false;
  ZvdLoader &loader = project.getLoader();
  record["upload_rate_limit"] = int64_t(loader.getUploadLimit());
  record["download_rate_limit"] = int64_t(loader.getDownloadLimit());
  // Without a session the record simply has no max_connections entry.
  if (lt::session *s = loader.getSession())
    record["max_connections"] = int64_t(s->get_settings().get_int(lt::settings_pack::connections_limit));
  lt::bencode(std::back_inserter(out), record);
  // A stop gives false even though out has been filled, so the caller must go by the result, not
  // by the buffer.
  return !stopEvent.check();
}

// Passes a bitset of size zero, which is not the same as one with a clear bit for each piece.
bool ZvdProject::Download::getSeedingResumeInfo(zv::bytes &out, const lt::torrent_info &info,
  const ZvdBitset &files) const
{
  return getCheckedResumeInfo(out, info, files, ZvdBitset());
}

// Hashes only the files in updated, which must be indexed like the manifest, and takes the other
// files of interest as whole. The record then covers every file of interest.
bool ZvdProject::Download::checkFilesResume(const ZvdBitset &updated, zv::bytes &out)
{
  const size_t count = project.getModel().files.size();
  ZvdBitset filesOk, filesSome, piecesOk;
  filesOk.reset(count);
  filesSome.reset(count);
  piecesOk.reset(size_t(torrentInfo->num_pieces()));
  if (!checkFiles(updated, *torrentInfo, filesOk, piecesOk, filesSome))
  {
    ZvDebug::out("Couldn't check updated files");
    return false;
  }
  for (size_t i = 0; i < count; ++i)
    if (filesOfInterest.test(i) && !updated.test(i))
    {
      filesOk.set(i);
      set_file_pieces(torrentInfo->files(), int(zvp_idx_to_storage_idx(i, project.getModel(), torrentLayout)),
        piecesOk);
    }
  if (!getCheckedResumeInfo(out, *torrentInfo, filesOfInterest, piecesOk))
    return false;
  ZvDebug::out("Calculated resume info for updated files");
  return true;
}
