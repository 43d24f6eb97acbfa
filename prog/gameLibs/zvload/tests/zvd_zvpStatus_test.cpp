/*
 * Builds manifest models, by hand or from a real folder, copies them into a ZvdZvpStatus with init
 * and checks what the snapshot reports. The view lists the manifest's files first, in model order,
 * then the names found inside archives, each tied to its archive by getZipIdx. Snapshots and
 * copied entries must not depend on the model or entry they were made from.
 */
#include "zvd_zvpTestUtil.h"
#include <testKit/zvd_testZip.h>
#include <zvd_downloader.h>
#include <zvd_zvpStatus.h>

namespace
{
// Takes ownership of the list and frees it, so a getPacks result can be passed straight in. A null
// list gives an empty vector, so the caller cannot tell null from an empty list.
zv::vector<zv::string> names(IZovix2Strings *list)
{
  zv::vector<zv::string> out;
  if (!list)
    return out;
  for (unsigned i = 0; i < list->count(); i++)
    out.push_back(list->get(i));
  EXPECT_EQ(list->get(list->count()), nullptr);
  list->free();
  return out;
}

// The hash is derived from the path so that tests can predict it: "f1" gives "hf1".
ZvdZvp::File model_file(const char *path, int64_t size, ZvStrISet tags)
{
  ZvdZvp::File f;
  f.path = ZvPath(path);
  f.size = size;
  f.hash = "h" + zv::string(path);
  f.tags = std::move(tags);
  return f;
}
} // namespace

TEST(ZvpStatus, ArchiveEntriesComeLast)
{
  ZvdZvp zvp;
  zvp.project = "p";
  zvp.version = "v";
  zvp.pieceLength = 65536;
  for (int i = 0; i < 4; i++)
    zvp.files.push_back(model_file(("f" + std::to_string(i)).c_str(), 10 + i, {}));
  ZvdZvp::File archive = model_file("bin/a.zip", 100, {"bin", "Pack_Maps", "pack_Vehicles"});
  archive.unpackable = true;
  archive.unpackType = 1;
  archive.unpackedSize = 5000;
  archive.unpackedFiles = {ZvPath("lib/x.so"), ZvPath("run.sh")};
  archive.status = IZovix2ZvpFile::STATUS_BROKEN;
  zvp.files.push_back(archive);
  zvp.files[1].status = IZovix2ZvpFile::STATUS_COMPLETE;

  // On the heap because view->free() releases it at the end; the snapshot on the stack further
  // down is never freed that way.
  ZvdZvpStatus *snap = new ZvdZvpStatus;
  snap->init(zvp);
  IZovix2Zvp *view = snap;
  EXPECT_STREQ(view->getProject(), "p");
  EXPECT_STREQ(view->getVersion(), "v");
  EXPECT_EQ(view->getPieceSize(), 65536);
  // Four plain files, the archive and its two entries make 7, so index 7 is one past the end.
  ASSERT_EQ(view->getFileCount(), 7u);
  EXPECT_EQ(view->getFile(7), nullptr);

  for (unsigned i = 0; i < 5; i++)
    EXPECT_EQ(view->getFile(i)->getZipIdx(), -1);
  const IZovix2ZvpFile *f1 = view->getFile(1);
  EXPECT_STREQ(f1->getPath(), "f1");
  EXPECT_STREQ(f1->getHash(), "hf1");
  EXPECT_EQ(f1->getSize(), 11);
  EXPECT_EQ(f1->getUnpackedSize(), 11);
  EXPECT_EQ(f1->getStatus(), IZovix2ZvpFile::STATUS_COMPLETE);
  EXPECT_EQ(f1->getPacks(), nullptr);

  const IZovix2ZvpFile *a = view->getFile(4);
  EXPECT_TRUE(a->isUnpackable());
  EXPECT_EQ(a->getUnpackType(), IZovix2DownloaderProjectCB::UNPACK_BIN);
  EXPECT_EQ(a->getUnpackedSize(), 5000);
  ASSERT_EQ(a->getTagsCount(), 3u);
  EXPECT_STREQ(a->getTag(0), "bin");
  EXPECT_STREQ(a->getTag(1), "Pack_Maps");
  EXPECT_EQ(a->getTag(3), nullptr);
  EXPECT_EQ(names(a->getPacks()), zv::vector<zv::string>({"maps", "vehicles"}));
  EXPECT_TRUE(a->isInPack("maps"));
  EXPECT_TRUE(a->isInPack("VEHICLES"));
  // Pack names match whole, ignoring case, so a mere prefix is not enough.
  EXPECT_FALSE(a->isInPack("map"));
  EXPECT_FALSE(a->isInPack(nullptr));
  EXPECT_FALSE(a->isInPack(""));

  const char *unpacked[] = {"lib/x.so", "run.sh"};
  for (unsigned i = 0; i < 2; i++)
  {
    const IZovix2ZvpFile *e = view->getFile(5 + i);
    EXPECT_STREQ(e->getPath(), unpacked[i]);
    EXPECT_EQ(e->getZipIdx(), 4);
    // An archive entry has no status of its own in the model and shows its archive's.
    EXPECT_EQ(e->getStatus(), IZovix2ZvpFile::STATUS_BROKEN);
    EXPECT_STREQ(e->getHash(), "");
    EXPECT_EQ(e->getSize(), 0);
    EXPECT_EQ(e->getUnpackedSize(), 0);
    EXPECT_EQ(e->getTagsCount(), 0u);
    EXPECT_FALSE(e->isUnpackable());
    EXPECT_EQ(e->getUnpackType(), 0);
  }

  // The snapshot keeps what it copied while the model changes or goes.
  zvp.files[1].status = IZovix2ZvpFile::STATUS_BROKEN;
  zvp.reset();
  EXPECT_EQ(view->getFile(1)->getStatus(), IZovix2ZvpFile::STATUS_COMPLETE);
  EXPECT_STREQ(view->getFile(4)->getTag(2), "pack_Vehicles");
  view->free();
}

TEST(ZvpStatus, CopiedEntriesKeepTheirTags)
{
  ZvdZvpStatus::File a;
  a.init(model_file("a", 1, {"x", "y"}));
  ZvdZvpStatus::File b(a);
  a.init(model_file("c", 1, {"z"}));
  zv::vector<ZvdZvpStatus::File> grown(3, b);
  // Growing from 3 to 100 makes the vector move its entries to larger storage; their tags must
  // survive that too.
  grown.resize(100, b);
  ASSERT_EQ(grown[99].getTagsCount(), 2u);
  EXPECT_STREQ(grown[99].getTag(1), "y");
  EXPECT_STREQ(b.getTag(0), "x");
  EXPECT_EQ(ZvdZvpStatus::File().getZipIdx(), -1);
}

TEST(ZvpStatus, HostilePackTagsGiveNoPacks)
{
  ZvdZvpStatus::File f;
  // Pack names holding path parts are dropped, both from the list and from isInPack, while the
  // good tag beside them still counts.
  f.init(model_file("a", 1, {"pack_../x", "pack_a/b", "pack_ok"}));
  EXPECT_EQ(names(f.getPacks()), zv::vector<zv::string>({"ok"}));
  EXPECT_FALSE(f.isInPack("../x"));
  EXPECT_FALSE(f.isInPack("a/b"));
  EXPECT_TRUE(f.isInPack("OK"));
}

class ZvpStatusParsed : public ZvpFolderTest
{
};

TEST_F(ZvpStatusParsed, SnapshotOfABuiltManifest)
{
  put("a/b.txt", "x");
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(tmp / "z.zip"), {{"one", "1"}, {"two", "22"}}));
  zv::bytes zip;
  ASSERT_TRUE(ZvFs::loadFile(ZvPath(tmp / "z.zip"), zip));
  put("game.zip", zv::string(zip.begin(), zip.end()));
  ZvdZvpMakeOptions o;
  o.tags = {tag("app", "game.zip"), tag("pack_Hd", "*.txt")};
  ZvdZvp zvp;
  ASSERT_TRUE(parse(tree(o), zvp));
  ZvdZvpStatus snap;
  snap.init(zvp);
  // Two files plus two archive entries: a/b.txt is 0, game.zip 1, "one" 2 and "two" 3. The
  // unpacked size of 3 is the 1 and 2 bytes of the entries.
  ASSERT_EQ(snap.getFileCount(), 4u);
  EXPECT_STREQ(snap.getFile(0)->getPath(), "a/b.txt");
  EXPECT_TRUE(snap.getFile(0)->isInPack("hd"));
  EXPECT_EQ(snap.getFile(1)->getUnpackType(), IZovix2DownloaderProjectCB::UNPACK_APP);
  EXPECT_EQ(snap.getFile(1)->getUnpackedSize(), 3);
  EXPECT_STREQ(snap.getFile(3)->getPath(), "two");
  EXPECT_EQ(snap.getFile(3)->getZipIdx(), 1);
}
