#include "zvd_diskIo.h"
#include "zvd_fileUtils.h"
#include "zvd_loader.h"
#include "zvd_zvpParse.h"
#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/write_resume_data.hpp>
#include "zvd_ltDiskTestUtil.h"
#include <zvd_zvpMaker.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>

namespace lt = libtorrent;
using zvdtest::TempDir;

namespace
{
using zvdtest::FileList;
using zvdtest::pattern_bytes;

zvdtest::LtManifest make_manifest(const TempDir &d, const std::string &folder, const FileList &files, int seed)
{
  zvdtest::LtManifest m;
  std::string error;
  EXPECT_TRUE(zvdtest::make_lt_manifest(d, folder, files, seed, m, error)) << error;
  return m;
}

// Drives a leech stored through disk until every file has completed or 30 s passed: connects it to the seed,
// turns piece alerts into the storage's verdicts and counts FileComplete events.
size_t leech_from(const zvdtest::PlainSeed &seed, lt::session &leecher, const lt::torrent_handle &leech,
  LtDisk &disk, ZvdDiskEvents &events, size_t files, bool &connected)
{
  size_t completed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until)
  {
    connected |= seed.connect(leech);
    std::vector<lt::alert *> alerts;
    leecher.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
    {
      if (auto *pf = lt::alert_cast<lt::piece_finished_alert>(a))
        disk.pieceComplete(int(pf->piece_index));
      else if (auto *hf = lt::alert_cast<lt::hash_failed_alert>(a))
        disk.pieceFailed(int(hf->piece_index));
    }
    completed += events.drain().size();
    if (completed == files)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return completed;
}
} // namespace

TEST(ZvdDiskIo, LeechesFromAPlainSeedIntoTheCacheAndMovesFilesOnCompletion)
{
  TempDir d;
  const FileList files = {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"c.bin", 5}};
  const zvdtest::LtManifest m = make_manifest(d, "src/game", files, 0);
  const ZvdZvp &zvp = m.zvp;
  const std::shared_ptr<lt::torrent_info> ti = m.ti;

  zvdtest::PlainSeed seed(ti, d / "src");

  auto registry = std::make_shared<ZvdDiskRegistry>();
  ZvPath game(d / "dst"), cache(d / "dst/.cache");
  bool sparse = true, fat32 = false;
  LtDisk disk(zvp, game, cache, sparse, fat32);
  ZvdDiskEvents events;
  registry->add(ti->info_hashes().v1, {&disk, &events, {}});
  lt::session_params lp = zvdtest::local_session_params();
  lp.disk_io_constructor = zvd_disk_io_constructor(registry);
  lt::session leecher(lp);
  lt::add_torrent_params ap;
  ap.ti = ti;
  ap.save_path = d / "unused";
  lt::torrent_handle leech = leecher.add_torrent(ap);

  bool connected = false;
  const size_t completed = leech_from(seed, leecher, leech, disk, events, files.size(), connected);
  EXPECT_TRUE(connected);
  EXPECT_EQ(completed, files.size());
  for (size_t i = 0; i < files.size(); ++i)
  {
    EXPECT_TRUE(d.read("dst/" + files[i].first) == pattern_bytes(files[i].second, int(i))) << files[i].first;
    EXPECT_FALSE(d.exists("dst/.cache/" + files[i].first)) << files[i].first;
    EXPECT_TRUE(disk.isFileComplete(uint32_t(i)));
  }
  leecher.remove_torrent(leech);
}

TEST(ZvdDiskIo, PlainSessionLeechesFromOurs)
{
  TempDir d;
  const FileList files = {{"a.bin", 70000}, {"d/b.bin", 3}, {"z.bin", 16384}};
  const zvdtest::LtManifest m = make_manifest(d, "game", files, 10);
  const ZvdZvp &zvp = m.zvp;
  const std::shared_ptr<lt::torrent_info> ti = m.ti;

  // Ours seeds the game folder in place (no cache folder); without a record it checks every piece first.
  auto registry = std::make_shared<ZvdDiskRegistry>();
  ZvPath game(d / "game"), cache("");
  bool sparse = true, fat32 = false;
  LtDisk disk(zvp, game, cache, sparse, fat32);
  registry->add(ti->info_hashes().v1, {&disk, nullptr, {}});
  lt::session_params op = zvdtest::local_session_params();
  op.disk_io_constructor = zvd_disk_io_constructor(registry);
  lt::session ours(op);
  lt::add_torrent_params sp;
  sp.ti = ti;
  sp.save_path = d / "unused";
  lt::torrent_handle seed = ours.add_torrent(sp);

  lt::session plain(zvdtest::local_session_params());
  lt::add_torrent_params ap;
  ap.ti = ti;
  ap.save_path = d / "plain";
  lt::torrent_handle leech = plain.add_torrent(ap);

  bool connected = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && !leech.status().is_seeding)
  {
    connected |= zvdtest::try_connect(seed, leech, ours.listen_port());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(connected);
  ASSERT_TRUE(leech.status().is_seeding);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(d.read("plain/game/" + files[i].first) == pattern_bytes(files[i].second, int(i) + 10)) << files[i].first;
}

namespace
{
// The loader keeps to this machine; freed at the end of the scope, before the storages it was given.
struct LocalLoader
{
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  LocalLoader()
  {
    l->setDHT(false);
    l->setLSD(false);
    l->setPortMapping(false);
    l->setListenAddress("127.0.0.1");
    l->setLookupPorts(0, 0);
  }
  ~LocalLoader() { l->free(); }
};
} // namespace

TEST(ZvdDiskIo, TheLoaderSessionStoresRegisteredTorrentsThroughTheirLtDisk)
{
  TempDir d;
  const FileList files = {{"a.bin", 30000}, {"b/c.bin", 50001}};
  const zvdtest::LtManifest m = make_manifest(d, "src/game", files, 3);
  ASSERT_TRUE(m.ti);
  zvdtest::PlainSeed seed(m.ti, d / "src");

  ZvPath game(d / "dst"), cache(d / "dst/.cache");
  bool sparse = true, fat32 = false;
  LtDisk disk(m.zvp, game, cache, sparse, fat32);
  ZvdDiskEvents events;
  LocalLoader loader;
  loader.l->registerDisk(m.ti->info_hashes().v1, &disk, &events, {});
  lt::session *s = loader.l->getSession();
  ASSERT_NE(s, nullptr);
  lt::add_torrent_params ap;
  ap.ti = m.ti;
  ap.save_path = d / "unused";
  lt::torrent_handle leech = s->add_torrent(ap);

  // While registered, the storage's events come in the torrent's alert queue, after the alerts before them.
  bool connected = false;
  size_t completed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (completed < files.size() && std::chrono::steady_clock::now() < until)
  {
    connected |= seed.connect(leech);
    for (const ZvdLtEvent &e : loader.l->takeAlerts(m.ti->info_hashes().v1))
      if (e.type == lt::piece_finished_alert::alert_type)
        disk.pieceComplete(e.piece);
      else if (e.type == lt::hash_failed_alert::alert_type)
        disk.pieceFailed(e.piece);
      else if (e.type == ZVD_FILE_COMPLETE_ALERT)
        ++completed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(completed, files.size());
  EXPECT_TRUE(connected);
  EXPECT_TRUE(events.drain().empty());
  for (size_t i = 0; i < files.size(); ++i)
  {
    EXPECT_TRUE(d.read("dst/" + files[i].first) == pattern_bytes(files[i].second, int(i) + 3)) << files[i].first;
    EXPECT_FALSE(d.exists("dst/.cache/" + files[i].first)) << files[i].first;
  }
  EXPECT_FALSE(d.exists("unused"));
  s->remove_torrent(leech);
  loader.l->unregisterDisk(m.ti->info_hashes().v1);
}

TEST(ZvdDiskIo, TheLoaderSessionFailsATorrentWithoutARegisteredLtDisk)
{
  TempDir d;
  const zvdtest::LtManifest m = make_manifest(d, "game", {{"a.bin", 20000}}, 0);
  ASSERT_TRUE(m.ti);
  LocalLoader loader;
  lt::session *s = loader.l->getSession();
  lt::add_torrent_params ap;
  ap.ti = m.ti;
  ap.save_path = d / "";
  lt::torrent_handle h = s->add_torrent(ap);
  // The files lie in save_path: libtorrent's own storage would seed them, ours has nothing to store through.
  EXPECT_TRUE(zvdtest::wait_until([&] { return bool(h.status().errc); }));
  EXPECT_FALSE(h.status().is_seeding);
  s->remove_torrent(h);
}

namespace
{
// The torrent's resume record as the download writes it: libtorrent's params, then the storage's fields.
zv::bytes save_record(lt::session &s, const lt::torrent_handle &h, LtDisk &disk)
{
  h.save_resume_data();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until)
  {
    std::vector<lt::alert *> alerts;
    s.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      if (auto *r = lt::alert_cast<lt::save_resume_data_alert>(a))
      {
        lt::entry e = lt::write_resume_data(r->params);
        disk.writeResume(e);
        zv::bytes out;
        lt::bencode(std::back_inserter(out), e);
        return out;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// A loopback session storing the manifest's torrent through disk, with the record when one is given. The
// registry lives as long as the session's disk I/O.
std::unique_ptr<lt::session> our_session(const zvdtest::LtManifest &m, LtDisk &disk, ZvdDiskEvents &events,
  const zv::bytes &record, int threads = 2)
{
  auto registry = std::make_shared<ZvdDiskRegistry>();
  registry->add(m.ti->info_hashes().v1, {&disk, &events, record});
  lt::session_params p = zvdtest::local_session_params();
  p.disk_io_constructor = zvd_disk_io_constructor(registry, threads);
  return std::make_unique<lt::session>(std::move(p));
}

// Two files downloaded from a plain seed into dst (cache dst/.cache), and the record saved after it.
struct Resumed
{
  TempDir d;
  const FileList files = {{"a.bin", 40000}, {"b.bin", 33000}};
  zvdtest::LtManifest m;
  ZvPath game, cache;
  bool sparse = true, fat32 = false;
  zv::bytes record;

  bool leechAndSave()
  {
    m = make_manifest(d, "src/game", files, 5);
    game = ZvPath(d / "dst");
    cache = ZvPath(d / "dst/.cache");
    if (!m.ti)
      return false;
    zvdtest::PlainSeed seed(m.ti, d / "src");
    LtDisk disk(m.zvp, game, cache, sparse, fat32);
    ZvdDiskEvents events;
    std::unique_ptr<lt::session> session = our_session(m, disk, events, {});
    lt::session &leecher = *session;
    lt::add_torrent_params ap;
    ap.ti = m.ti;
    ap.save_path = d / "unused";
    lt::torrent_handle leech = leecher.add_torrent(ap);
    bool connected = false;
    if (leech_from(seed, leecher, leech, disk, events, files.size(), connected) != files.size() ||
        !zvdtest::wait_until([&] { return leech.status().is_seeding; }))
      return false;
    record = save_record(leecher, leech, disk);
    leecher.remove_torrent(leech);
    return !record.empty();
  }

  // Changes the last byte of b.bin; its time stays, or moves on by a minute.
  void changeLastByte(bool keepTime)
  {
    const std::string path = std::string((d / "dst/b.bin").c_str());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, long(files[1].second - 1), SEEK_SET);
    fputc('~', f);
    fclose(f);
    timespec times[2] = {st.st_atim, st.st_mtim};
    if (!keepTime)
      times[1].tv_sec += 60;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // The torrent started again with the record, as the download starts it.
  lt::add_torrent_params params()
  {
    lt::error_code ec;
    lt::add_torrent_params ap = lt::read_resume_data(lt::span<char const>(record.data(), long(record.size())), ec);
    EXPECT_FALSE(ec) << ec.message();
    ap.ti = m.ti;
    ap.save_path = d / "unused";
    return ap;
  }
};
} // namespace

TEST(ZvdDiskIo, ARecordWrittenByTheStorageLoadsBackWithoutAFullCheck)
{
  Resumed r;
  ASSERT_TRUE(r.leechAndSave());
  // libtorrent 2.0 leaves the file lists out; the storage's part of the record has them.
  lt::error_code ec;
  const lt::bdecode_node node = lt::bdecode(r.record, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(node.dict_find_list("mapped_files").list_size(), 3);
  EXPECT_EQ(node.dict_find_list("file_priority").list_size(), 3);
  EXPECT_EQ(node.dict_find_list("file sizes").list_size(), 3);
  EXPECT_EQ(node.dict_find_int_value("blocks per piece"), 1);

  // One byte of the last piece changes behind the record's back (same size and time): only a full check
  // would notice, so a torrent that seeds at once has taken the record.
  r.changeLastByte(true);
  LtDisk disk(r.m.zvp, r.game, r.cache, r.sparse, r.fat32);
  ZvdDiskEvents events;
  std::unique_ptr<lt::session> session = our_session(r.m, disk, events, r.record);
  lt::session &ours = *session;
  lt::torrent_handle h = ours.add_torrent(r.params());
  EXPECT_TRUE(zvdtest::wait_until([&] { return h.status().is_seeding; }));
  EXPECT_EQ(h.status().num_pieces, r.m.ti->num_pieces());
  EXPECT_FALSE(h.status().errc);
  for (size_t i = 0; i < r.files.size(); ++i)
    EXPECT_TRUE(disk.isFileComplete(uint32_t(i)));
  EXPECT_TRUE(events.drain().empty());
  ours.remove_torrent(h);
}

TEST(ZvdDiskIo, ARefusedRecordIsRejectedAndTheDownloadChecksAndRepairsTheFiles)
{
  Resumed r;
  ASSERT_TRUE(r.leechAndSave());
  r.changeLastByte(false);
  zvdtest::PlainSeed seed(r.m.ti, r.d / "src");
  LtDisk disk(r.m.zvp, r.game, r.cache, r.sparse, r.fat32);
  ZvdDiskEvents events;
  std::unique_ptr<lt::session> session = our_session(r.m, disk, events, r.record);
  lt::session &ours = *session;
  lt::torrent_handle h = ours.add_torrent(r.params());

  // The time of b.bin refuses the record: libtorrent reports the rejection with the storage's error.
  lt::error_code rejected;
  lt::operation_t op2 = lt::operation_t::unknown;
  std::string file;
  bool connected = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t completed = 0;
  while (std::chrono::steady_clock::now() < until && !(h.status().is_seeding && rejected && completed == 1))
  {
    std::vector<lt::alert *> alerts;
    ours.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      if (auto *fr = lt::alert_cast<lt::fastresume_rejected_alert>(a))
      {
        rejected = fr->error;
        op2 = fr->op;
        file = fr->file_path();
      }
      else if (auto *pf = lt::alert_cast<lt::piece_finished_alert>(a))
        disk.pieceComplete(int(pf->piece_index));
      else if (auto *hf = lt::alert_cast<lt::hash_failed_alert>(a))
        disk.pieceFailed(int(hf->piece_index));
    completed += events.drain().size();
    connected |= seed.connect(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(completed, 1u);
  EXPECT_EQ(rejected, lt::errors::make_error_code(lt::errors::mismatching_file_timestamp));
  EXPECT_EQ(op2, lt::operation_t::check_resume);
  EXPECT_NE(file.find("b.bin"), std::string::npos) << file;
  // The full check found the changed piece bad, and it came again from the seed.
  EXPECT_TRUE(h.status().is_seeding);
  EXPECT_FALSE(h.status().errc) << h.status().errc.message();
  for (size_t i = 0; i < r.files.size(); ++i)
  {
    EXPECT_TRUE(r.d.read("dst/" + r.files[i].first) == pattern_bytes(r.files[i].second, int(i) + 5)) << i;
    EXPECT_TRUE(disk.isFileComplete(uint32_t(i))) << i;
  }
  ours.remove_torrent(h);
}

TEST(ZvdDiskIo, WorkersKeepTheOrderOfEachPiece)
{
  // Many small pieces spread over the workers: each hash must still follow the writes of its piece.
  for (int threads : {1, 4})
  {
    TempDir d;
    const FileList files = {{"a.bin", 300000}, {"b/c.bin", 200001}, {"d.bin", 70000}};
    const zvdtest::LtManifest m = make_manifest(d, "src/game", files, 20);
    ASSERT_TRUE(m.ti);
    zvdtest::PlainSeed seed(m.ti, d / "src");
    ZvPath game(d / "dst"), cache(d / "dst/.cache");
    bool sparse = true, fat32 = false;
    LtDisk disk(m.zvp, game, cache, sparse, fat32);
    ZvdDiskEvents events;
    std::unique_ptr<lt::session> s = our_session(m, disk, events, {}, threads);
    lt::add_torrent_params ap;
    ap.ti = m.ti;
    ap.save_path = d / "unused";
    lt::torrent_handle h = s->add_torrent(ap);
    bool connected = false;
    EXPECT_EQ(leech_from(seed, *s, h, disk, events, files.size(), connected), files.size()) << threads;
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(d.read("dst/" + files[i].first) == pattern_bytes(files[i].second, int(i) + 20)) << threads;
    EXPECT_EQ(h.status().num_pieces, m.ti->num_pieces()) << threads;
    s->remove_torrent(h);
  }
}

namespace
{
// One block of a piece handed to the disk I/O: its offset, its length, and whether its bytes are not the
// file's (a bad peer's) or, beyond the file's end, not zeros.
struct Block
{
  int offset;
  int length;
  bool garbage = false;
};

// The disk I/O of one torrent stored through a fixture's LtDisk, driven job by job without a session.
struct DirectDiskIo
{
  explicit DirectDiskIo(zvdtest::DiskFixture &fx, std::shared_ptr<ZvdCheckGate> gate = nullptr) : fx(fx)
  {
    registry->add(infoHash, {fx.disk.get(), &fx.events, {}, false, std::move(gate)});
    io = zvd_disk_io_constructor(registry, 2)(ioc, settings, counters);
    holder = io->new_torrent(lt::storage_params(fx.layout, nullptr, path, lt::storage_mode_sparse, prio, infoHash), {});
    idx = holder;
  }
  ~DirectDiskIo()
  {
    holder.reset();
    io->abort(true);
  }

  // The piece's bytes as its file holds them and a check reads them back: file bytes, zeros after its end.
  std::string expected(int piece) const
  {
    const ZvdPiecePos &pos = fx.disk->getPieceMap().mapPiece(piece);
    // No period: a block written at another block's place changes the piece.
    std::string out(pos.size, '\0');
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = char(((uint64_t(pos.offset) + i) * 2654435761u >> 11) ^ pos.file);
    out.resize(size_t(fx.layout.piece_size(lt::piece_index_t(piece))), '\0');
    return out;
  }

  void write(int piece, const Block &b)
  {
    std::string data = expected(piece).substr(size_t(b.offset), size_t(b.length));
    if (b.garbage)
      for (char &c : data)
        c = char(~c);
    lt::peer_request r;
    r.piece = lt::piece_index_t(piece);
    r.start = b.offset;
    r.length = b.length;
    bool done = false;
    io->async_write(idx, r, data.data(), nullptr, [&](const lt::storage_error &e) {
      EXPECT_FALSE(e.ec) << e.ec.message();
      done = true;
    }, {});
    runUntil(done);
  }

  // Asks for the torrent's check; done is set once its result has reached the session.
  void check(bool &done)
  {
    io->async_check_files(idx, nullptr, {}, [&done](lt::status_t, const lt::storage_error &) { done = true; });
  }

  void runFor(int ms)
  {
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(ms));
  }

  lt::sha1_hash hash(int piece)
  {
    lt::sha1_hash out;
    bool done = false;
    io->async_hash(idx, lt::piece_index_t(piece), {}, {},
      [&](lt::piece_index_t, const lt::sha1_hash &h, const lt::storage_error &) {
        // A read error leaves the digest all zeros, which no piece has.
        out = h;
        done = true;
      });
    runUntil(done);
    return out;
  }

  void clear(int piece)
  {
    bool done = false;
    io->async_clear_piece(idx, lt::piece_index_t(piece), [&](lt::piece_index_t) { done = true; });
    runUntil(done);
  }

  void runUntil(const bool &done)
  {
    runUntil([&] { return done; });
  }
  void runUntil(const std::function<bool()> &done)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until)
    {
      ioc.restart();
      ioc.run_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done());
  }

  zvdtest::DiskFixture &fx;
  lt::io_context ioc;
  lt::settings_pack settings;
  lt::counters counters;
  std::shared_ptr<ZvdDiskRegistry> registry = std::make_shared<ZvdDiskRegistry>();
  lt::sha1_hash infoHash = lt::sha1_hash("01234567890123456789");
  std::string path = "unused";
  lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio;
  std::unique_ptr<lt::disk_interface> io;
  lt::storage_holder holder;
  lt::storage_index_t idx{};
};

lt::sha1_hash sha1_of(const std::string &s)
{
  const zv::bytes h = zvd_sha1(s.data(), s.size());
  return lt::sha1_hash(h.data());
}
} // namespace

// A piece's digest is the same whether its blocks were hashed as they were written (in order from its start)
// or it was read back (any other order, a block written again), and a bad block is never hidden by either.
TEST(ZvdDiskIo, PieceDigestsMatchTheStoredBytesForEveryOrderOfBlocks)
{
  const int K = 16384;
  struct Case
  {
    const char *name;
    int piece;
    std::vector<Block> blocks;
    bool good;
  };
  // a.bin: piece 0 holds four blocks of it, piece 1 its last 34464 bytes, a block across its end and a
  // block of padding only; b.bin is one short last piece.
  const Case cases[] = {
    {"in order", 0, {{0, K}, {K, K}, {2 * K, K}, {3 * K, K}}, true},
    {"reversed", 0, {{3 * K, K}, {2 * K, K}, {K, K}, {0, K}}, true},
    {"middle blocks swapped", 0, {{0, K}, {2 * K, K}, {K, K}, {3 * K, K}}, true},
    {"a bad block written again right", 0, {{0, K}, {K, K, true}, {2 * K, K}, {K, K}, {3 * K, K}}, true},
    {"a bad block in order", 0, {{0, K}, {K, K}, {2 * K, K, true}, {3 * K, K}}, false},
    {"a bad block out of order", 0, {{3 * K, K, true}, {0, K}, {K, K}, {2 * K, K}}, false},
    {"the padding block left out", 1, {{0, K}, {K, K}, {2 * K, K}}, true},
    {"non-zero bytes after the file's end", 1, {{0, K}, {K, K}, {2 * K, K, true}}, false},
    {"the padding block written", 1, {{0, K}, {K, K}, {2 * K, K}, {3 * K, K}}, true},
    {"the file's last block missing", 1, {{0, K}, {K, K}, {3 * K, K}}, false},
    {"a short last piece", 2, {{0, 5000}}, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    zvdtest::DiskFixture fx({{"a.bin", 100000}, {"b.bin", 5000}}, 4 * K);
    DirectDiskIo io(fx);
    for (const Block &b : c.blocks)
      io.write(c.piece, b);
    const lt::sha1_hash h = io.hash(c.piece);
    EXPECT_EQ(h == sha1_of(io.expected(c.piece)), c.good);
    if (c.good)
      continue;
    // Fetched again after the failed check, in order: good now.
    io.clear(c.piece);
    for (int off = 0; off < int(io.expected(c.piece).size()); off += K)
      io.write(c.piece, {off, std::min(K, int(io.expected(c.piece).size()) - off)});
    EXPECT_EQ(io.hash(c.piece), sha1_of(io.expected(c.piece)));
  }
}

namespace
{
struct CountingObserver final : lt::disk_observer
{
  void on_disk() override { ++calls; }
  int calls = 0;
};
} // namespace

// Block copies held by the disk I/O (queued or being written) are bounded in bytes: past the bound a write tells
// the session to wait, and its observer is called once the worker has written them.
TEST(ZvdDiskIo, BlocksHeldPastTheBoundMakeTheSessionWaitUntilWritten)
{
  const int K = 16384;
  for (int queuedBytes : {0, 8 << 20})
  {
    SCOPED_TRACE(queuedBytes);
    // Piece 0 is the whole of a.bin: once it is verified, writing it completes the file, whose event holds
    // the piece's worker until the test lets it go. Piece 2 goes to the same worker.
    zvdtest::DiskFixture fx({{"a.bin", K}, {"b.bin", 4 * K}}, K);
    std::mutex m;
    std::condition_variable cv;
    bool stalled = false, go = false;
    fx.events.setSink([&](const ZvdDiskEvent &) {
      std::unique_lock<std::mutex> g(m);
      stalled = true;
      cv.notify_all();
      cv.wait(g, [&] { return go; });
    });
    DirectDiskIo io(fx);
    io.settings.set_int(lt::settings_pack::max_queued_disk_bytes, queuedBytes);
    io.io->settings_updated();
    auto observer = std::make_shared<CountingObserver>();
    // Verified before it is written: nothing to complete yet.
    EXPECT_FALSE(fx.disk->pieceComplete(0));
    const std::string first = io.expected(0);
    lt::peer_request r0;
    r0.piece = lt::piece_index_t(0);
    r0.start = 0;
    r0.length = K;
    bool firstDone = false;
    EXPECT_FALSE(io.io->async_write(io.idx, r0, first.data(), observer, [&](const lt::storage_error &) {
      firstDone = true;
    }, {}));
    {
      std::unique_lock<std::mutex> g(m);
      ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return stalled; }));
    }
    const std::string block = io.expected(2).substr(0, size_t(K));
    lt::peer_request r;
    r.piece = lt::piece_index_t(2);
    r.start = 0;
    r.length = K;
    int written = 0, handled = 0;
    bool full = false;
    while (!full && written < 4096)
    {
      full = io.io->async_write(io.idx, r, block.data(), observer, [&](const lt::storage_error &e) {
        EXPECT_FALSE(e.ec) << e.ec.message();
        ++handled;
      }, {});
      ++written;
    }
    ASSERT_TRUE(full);
    // The bound is at least 4 MiB, and libtorrent's own setting when that is larger; the first block is held
    // as well.
    const int64_t bound = std::max<int64_t>(4 << 20, queuedBytes);
    EXPECT_GT(int64_t(written + 1) * K, bound);
    EXPECT_LE(int64_t(written) * K, bound);
    io.ioc.restart();
    io.ioc.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->calls, 0);
    EXPECT_EQ(handled, 0);
    {
      std::lock_guard<std::mutex> g(m);
      go = true;
    }
    cv.notify_all();
    io.runUntil([&] { return firstDone && handled == written && observer->calls > 0; });
    EXPECT_EQ(observer->calls, 1);
    bool done = false;
    EXPECT_FALSE(io.io->async_write(io.idx, r, block.data(), observer, [&](const lt::storage_error &) { done = true; }, {}));
    io.runUntil(done);
    fx.events.setSink(nullptr);
  }
}

// The gate's own order: what is passed before it opens runs when it opens, what is passed after runs at once, and
// nothing runs once it is dropped.
TEST(ZvdCheckGate, HoldsUntilOpenAndNothingOnceDropped)
{
  std::vector<int> ran;
  ZvdCheckGate gate;
  gate.pass([&] { ran.push_back(1); });
  gate.pass([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  gate.open();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  gate.pass([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  gate.drop();
  gate.pass([&] { ran.push_back(4); });
  gate.open();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  ZvdCheckGate closed;
  closed.pass([&] { ran.push_back(5); });
  closed.drop();
  closed.open();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// A torrent registered with a gate gets its check's result only once the gate opens (the download opens it after
// it has resumed the torrent), later checks' at once; once the disk I/O stops, a held result never comes.
TEST(ZvdDiskIo, ACheckResultWaitsForTheTorrentsGate)
{
  zvdtest::DiskFixture fx({{"a.bin", 5000}}, 16384);
  auto gate = std::make_shared<ZvdCheckGate>();
  DirectDiskIo io(fx, gate);
  bool checked = false;
  io.check(checked);
  // The workers have long done the check by then: its result waits.
  io.runFor(100);
  EXPECT_FALSE(checked);
  gate->open();
  io.runUntil(checked);
  bool again = false;
  io.check(again);
  io.runUntil(again);

  zvdtest::DiskFixture fx2({{"a.bin", 5000}}, 16384);
  auto gate2 = std::make_shared<ZvdCheckGate>();
  DirectDiskIo io2(fx2, gate2);
  bool held = false;
  io2.check(held);
  io2.runFor(50);
  io2.io->abort(true);
  gate2->open();
  io2.runFor(50);
  EXPECT_FALSE(held);

  // Without a gate, as before.
  zvdtest::DiskFixture fx3({{"a.bin", 5000}}, 16384);
  DirectDiskIo io3(fx3);
  bool plain = false;
  io3.check(plain);
  io3.runUntil(plain);
}
