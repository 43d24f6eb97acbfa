/*
 * Checks how the status of a libtorrent torrent is copied into the plain status struct, and how
 * the share of a download is computed. The first test adds two paused torrents to one local
 * session, one known by its hash alone and one with a full info dictionary, and passes the same
 * struct to both calls. The second runs a table of byte counts through the share function and
 * needs no session.
 */
#include "zvd_ltNetStatus.h"
#include <gtest/gtest.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include "zvd_ltDiskTestUtil.h"
#include <string.h>

namespace lt = libtorrent;
using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
// 20000 + 12768 = 32768 is exactly two pieces, so the 7-byte file starts at piece 2 and the
// torrent has three pieces, hence three 20-byte hashes. The middle file is marked as padding by
// its "p" attribute.
std::shared_ptr<lt::torrent_info> two_files()
{
  lt::entry info(lt::entry::dictionary_t);
  info["name"] = "root";
  info["piece length"] = 16384;
  info["pieces"] = std::string(3 * 20, 'h');
  lt::entry::list_type files;
  for (int64_t len : {int64_t(20000), int64_t(12768), int64_t(7)})
  {
    lt::entry f(lt::entry::dictionary_t);
    f["length"] = len;
    f["path"] = lt::entry::list_type{lt::entry(len == 12768 ? ".pad" : "f" + std::to_string(len)),
      lt::entry(std::to_string(len))};
    if (len == 12768)
      f["attr"] = "p";
    files.emplace_back(f);
  }
  info["files"] = files;
  lt::entry t(lt::entry::dictionary_t);
  t["info"] = info;
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), t);
  return std::make_shared<lt::torrent_info>(buf, lt::from_span);
}
} // namespace

TEST(ZvdLtNetStatus, FilledFromTheTorrentOnceItHasMetadata)
{
  TempDir dir;
  lt::session ses(zvdtest::local_session_params());

  lt::add_torrent_params noMeta;
  noMeta.info_hashes.v1 = lt::sha1_hash("abcdefghijklmnopqrst");
  noMeta.save_path = dir / "a";
  // Assigned rather than or-ed in, so libtorrent's default flags, auto-management among them, are
  // dropped and the torrent stays paused.
  noMeta.flags = lt::torrent_flags::paused;
  lt::torrent_handle h = ses.add_torrent(noMeta);
  Zovix2DownloaderNetStatus st;
  // A pattern instead of zeros, so that a refused call which clears or half fills the struct shows
  // up in the memcmp below.
  memset(&st, 0x5A, sizeof(st));
  Zovix2DownloaderNetStatus before = st;
  LogCapture log;
  EXPECT_FALSE(zvd_fill_lt_network_status(h, h.status(), st, 100));
  EXPECT_TRUE(log.has("No torrent info found"));
  EXPECT_EQ(memcmp(&st, &before, sizeof(st)), 0);

  lt::add_torrent_params p;
  p.ti = two_files();
  p.save_path = dir / "b";
  p.flags = lt::torrent_flags::paused;
  lt::torrent_handle t = ses.add_torrent(p);
  // 20007 is the two real files without the pad, while torrentSize below counts the pad too and is
  // 32775.
  ASSERT_TRUE(zvd_fill_lt_network_status(t, t.status(), st, 20007));
  EXPECT_TRUE(st.paused);
  EXPECT_EQ(st.torrentSize, 20000 + 12768 + 7);
  EXPECT_EQ(st.numPeers, 0);
  EXPECT_EQ(st.p2pPeers, 0);
  EXPECT_EQ(st.webSeeds, 0);
  EXPECT_EQ(st.uploadSpeed, 0);
  EXPECT_EQ(st.eta, -1);
  EXPECT_EQ(st.downloaded, 0);
  EXPECT_EQ(st.rest, st.total);
  EXPECT_EQ(st.activeTime, 0);
}

// The share done, from the bytes the download had to fetch at its start and libtorrent's wanted counters, which
// may pass each other for a moment under a flood of pieces: reported as 100 times it, it never leaves 0..100.
TEST(ZvdLtNetStatus, TheShareDoneStaysWithinNothingAndAll)
{
  struct Case
  {
    const char *what;
    int64_t toDownload, wanted, wantedDone;
    float share;
  } cases[] = {
    {"at the start", 1000, 1000, 0, 0.0f},
    {"a quarter done", 1000, 1000, 250, 0.25f},
    {"half of what was left at the start of a resumed download", 1000, 4000, 3500, 0.5f},
    {"all done", 1000, 1000, 1000, 1.0f},
    {"more done than wanted", 1000, 1000, 1001, 1.0f},
    {"done far past wanted", 1000, 1000, 1600, 1.0f},
    {"fewer bytes to download than wanted and missing", 1000, 3000, 0, 0.0f},
    {"as many to download as wanted and missing", 1000, 2000, 1000, 0.0f},
    {"nothing to download", 0, 1000, 1000, 1.0f},
    {"nothing to download, bytes still missing", 0, 1000, 0, 1.0f},
    {"a start count below nothing", -5, 1000, 0, 1.0f},
    {"a whole game of 100 GiB, one byte left", int64_t(100) << 30, int64_t(100) << 30, (int64_t(100) << 30) - 1,
      float(double((int64_t(100) << 30) - 1) / double(int64_t(100) << 30))},
  };
  for (const Case &c : cases)
  {
    const float share = zvd_download_share(c.toDownload, c.wanted, c.wantedDone);
    EXPECT_FLOAT_EQ(share, c.share) << c.what;
    // EXPECT_FLOAT_EQ accepts a few units of rounding, so a share just above 1 would pass it;
    // these exact bounds would not let it through.
    EXPECT_GE(100.0f * share, 0.0f) << c.what;
    EXPECT_LE(100.0f * share, 100.0f) << c.what;
  }
}
