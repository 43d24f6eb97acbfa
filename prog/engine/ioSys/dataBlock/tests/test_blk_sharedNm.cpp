#include "../../tests/vromfsTestUtil.h"
#include "blk_test_streams.h"
#include "blk_test_text.h"
#include <ioSys/tmv_blkSharedNm.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <ioSys/tmv_dbNameMap.h>
#include <ioSys/tmv_vromfsBlkNames.h>
#include <ioSys/tmv_zstd.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <zstd.h>
#include <atomic>
#include <thread>

using namespace filetest;

namespace
{
std::string as_str(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

const char *TEXT = "common:i=1\nown:t=common\nblk{ common:i=2 }\n";

// The files of an image whose BLK files share one name map: a.blk in form 3, b.blk in form 4 and d.blk in
// form 5 with the dictionary the map names.
struct SharedDump
{
  std::string key = "key0key0", hash = std::string(32, '\xa7');
  std::string dictName, dictBytes = std::string(400, 'q') + "common own blk dictionary";
  std::string nmFile, body;
  std::string expected;

  SharedDump()
  {
    for (unsigned char c : hash)
      dictName += "0123456789abcdef"[c >> 4], dictName += "0123456789abcdef"[c & 15];
    dictName += ".dict";
    DBNameMap *ro = dblk::create_db_names();
    ro->addNameId("common");
    ro->addNameId("blk");
    VecSave names;
    EXPECT_TRUE(dblk::write_names(names, *ro, nullptr));
    nmFile = key + hash + vromtest::zstd_pack(as_str(names.bytes));
    DataBlock b;
    EXPECT_TRUE(parse_text(b, TEXT));
    expected = dump_tree(b);
    VecSave s;
    EXPECT_TRUE(b.saveDumpToBinStream(s, ro, false));
    body = as_str(s.bytes);
    dblk::destroy_db_names(ro);
  }
  FileList files(bool with_dict = true) const
  {
    ZSTD_CDict *cd = zstd_create_cdict({dictBytes.data(), dictBytes.size()}, 3);
    FileList f = {{"a.blk", "\3" + body}, {"b.blk", "\4" + vromtest::zstd_pack(body)}, {"d.blk", "\5" + vromtest::zstd_pack(body, cd)},
      {dblk::SHARED_NAMEMAP_FNAME, nmFile}};
    if (with_dict)
      f.push_back({dictName, dictBytes});
    zstd_destroy_cdict(cd);
    return f;
  }
};

class BlkSharedNmTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    for (VirtualRomFsData *fs : mounted)
      remove_vromfs(fs);
    EXPECT_EQ(dblk::discard_unused_shared_name_maps(), 0);
    EXPECT_EQ(dblk::discard_unused_blk_ddict(), 0);
  }
  void mount(MemImage &img)
  {
    add_vromfs(img.fs());
    mounted.push_back(img.fs());
  }
  void unmount(MemImage &img)
  {
    remove_vromfs(img.fs());
    std::erase(mounted, img.fs());
  }
  SharedDump d;
  std::vector<VirtualRomFsData *> mounted;
};
} // namespace

TEST_F(BlkSharedNmTest, FormsThreeToFiveLoadFromAMountedImageAgainstOneCachedMap)
{
  MemImage img(d.files());
  mount(img);
  {
    DataBlock trees[3];
    const char *names[3] = {"a.blk", "b.blk", "d.blk"};
    for (int i = 0; i < 3; i++)
    {
      ASSERT_TRUE(dblk::load(trees[i], names[i], dblk::ReadFlag::ROBUST)) << names[i];
      EXPECT_EQ(dump_tree(trees[i]), d.expected) << names[i];
    }
    // One decoded map for the image; each tree holds one reference, the getter one more.
    DBNameMap *nm = dblk::get_vromfs_shared_name_map(img.fs());
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(nm->nameCount(), 2u);
    EXPECT_EQ(dblk::release_vromfs_shared_name_map(nm), 3);
    EXPECT_EQ(dblk::discard_unused_shared_name_maps(), 1);
    // The dictionary the form-5 load took was given back.
    EXPECT_EQ(dblk::discard_unused_blk_ddict(), 0);
  }
  // The trees are gone: nothing uses the map any more.
  EXPECT_EQ(dblk::discard_unused_shared_name_maps(), 0);
  EXPECT_EQ(dblk::release_vromfs_shared_name_map(nullptr), -1);
}

TEST_F(BlkSharedNmTest, MissingPiecesFailTheLoad)
{
  {
    MemImage noMap({{"a.blk", "\3" + d.body}});
    mount(noMap);
    const char *err = nullptr;
    EXPECT_FALSE(dblk::check_shared_name_map_valid(noMap.fs(), &err));
    EXPECT_STREQ(err, "missing shared namemap for binary format (\3, \4, \5)");
    DataBlock b;
    EXPECT_FALSE(dblk::load(b, "a.blk", dblk::ReadFlag::ROBUST));
    unmount(noMap);
  }
  const char *err = nullptr;
  EXPECT_FALSE(dblk::check_shared_name_map_valid(nullptr, &err));
  EXPECT_STREQ(err, "binary format with shared namemap (\3, \4, \5) may be read from vromfs only");

  // A map file too short for its header, and one whose names do not decode.
  for (const std::string &bad : {std::string(39, 'k'), d.key + d.hash + "not zstd at all"})
  {
    MemImage img({{"a.blk", "\3" + d.body}, {dblk::SHARED_NAMEMAP_FNAME, bad}});
    EXPECT_EQ(dblk::get_vromfs_shared_name_map(img.fs()), nullptr);
    EXPECT_EQ(dblk::get_vromfs_blk_ddict(img.fs()), nullptr);
    mount(img);
    CollectingSink sink;
    DataBlock::InstallReporterRAII reporter{&sink};
    DataBlock b;
    EXPECT_FALSE(dblk::load(b, "a.blk", dblk::ReadFlag::ROBUST));
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_NE(sink.got[0].text.find("failed to load shared namemap for binary format (\3, \4, \5)"), std::string::npos)
      << sink.got[0].text;
    unmount(img);
  }

  // Form 5 with no dictionary anywhere.
  MemImage noDict(d.files(false));
  mount(noDict);
  DataBlock b;
  EXPECT_FALSE(dblk::load(b, "d.blk", dblk::ReadFlag::ROBUST));
  EXPECT_TRUE(dblk::load(b, "a.blk", dblk::ReadFlag::ROBUST));
}

TEST_F(BlkSharedNmTest, DictionaryCountsAndUnmountDiscardEveryRecordOfTheImage)
{
  MemImage img(d.files());
  mount(img);
  ZSTD_DDict *dd = dblk::get_vromfs_blk_ddict(img.fs());
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(dblk::get_vromfs_blk_ddict(img.fs()), dd);
  EXPECT_EQ(vromfsinternal::on_vromfs_unmounted, &blk_ddict_on_vromfs_unmounted);
  EXPECT_EQ(dblk::release_vromfs_blk_ddict(dd), 1);
  EXPECT_EQ(dblk::discard_unused_blk_ddict(), 1); // still referenced
  EXPECT_EQ(dblk::release_vromfs_blk_ddict(dd), 0);
  EXPECT_EQ(dblk::release_vromfs_blk_ddict(nullptr), -1);
  EXPECT_EQ(dblk::release_vromfs_blk_ddict(reinterpret_cast<ZSTD_DDict *>(&img)), -1);

  // The dictionary file in another mounted image, found by name: unmounting that image drops the record.
  SharedDump other;
  other.hash = std::string(32, '\x11');
  other.dictName.clear();
  for (unsigned char c : other.hash)
    other.dictName += "0123456789abcdef"[c >> 4], other.dictName += "0123456789abcdef"[c & 15];
  other.dictName += ".dict";
  MemImage holder({{d.dictName + "x", "-"}, {other.dictName, other.dictBytes}});
  MemImage user({{"z.blk", "\5"}, {dblk::SHARED_NAMEMAP_FNAME, other.key + other.hash + "...."}});
  mount(holder);
  ZSTD_DDict *od = dblk::get_vromfs_blk_ddict(user.fs());
  ASSERT_NE(od, nullptr);
  EXPECT_NE(od, dd);
  EXPECT_EQ(dblk::release_vromfs_blk_ddict(od), 0);
  EXPECT_EQ(dblk::discard_unused_blk_ddict(), 0); // both unused: both freed
  od = dblk::get_vromfs_blk_ddict(user.fs());
  ASSERT_NE(od, nullptr);
  EXPECT_EQ(dblk::release_vromfs_blk_ddict(od), 0);
  unmount(holder);
  // The record went with the image it points into (a new lookup finds nothing).
  EXPECT_EQ(dblk::release_vromfs_blk_ddict(od), -1);
  EXPECT_EQ(dblk::get_vromfs_blk_ddict(user.fs()), nullptr);
}

// A form-5 load whose dictionary lies in another image keeps that image mounted until it has given the
// dictionary back: unmounting it meanwhile waits, so the dictionary never refers to released bytes.
TEST_F(BlkSharedNmTest, DictionaryOfAnotherImageOutlivesTheLoadsThatUseIt)
{
  MemImage user(d.files(false));
  MemImage holder({{d.dictName, d.dictBytes}});
  mount(user);
  std::atomic<bool> stop = false;
  std::atomic<int> loaded = 0;
  std::thread loader([&] {
    while (!stop)
    {
      DataBlock b;
      if (dblk::load(b, "d.blk", dblk::ReadFlag::ROBUST))
      {
        EXPECT_EQ(dump_tree(b), d.expected);
        loaded++;
      }
    }
  });
  for (int i = 0; i < 300 || (loaded == 0 && i < 100000); i++)
  {
    add_vromfs(holder.fs());
    std::this_thread::yield();
    remove_vromfs(holder.fs());
  }
  stop = true;
  loader.join();
  EXPECT_GT(loaded, 0);
}
