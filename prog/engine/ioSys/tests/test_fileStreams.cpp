// Active once the df_ file-access layer is part of the tree.
#include <ioSys/tmv_fileIo.h>
#include <ioSys/tmv_ioUtils.h>
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_zstdIo.h>
#include <osApiWrappers/tmv_files.h>
#include <util/tmv_string.h>
#include "streamTestUtil.h"
#include <memory/tmv_memBase.h>
#include <string.h>

using namespace streamtest;

namespace
{
struct FileStreams : TempDirTest
{
  std::string path(const char *name) const { return dir + "/" + name; }
};
} // namespace

TEST_F(FileStreams, SaveAndLoadByNameWithBlocks)
{
  std::string fn = path("blocks.bin");
  {
    // The inner scope closes the stream, so the file is complete before read_file looks at it.
    FullFileSaveCB cwr(fn.c_str());
    ASSERT_TRUE(cwr.isOpen());
    EXPECT_STREQ(cwr.getTargetName(), fn.c_str());
    cwr.beginBlock();
    cwr.write("0123456789", 10);
    cwr.endBlock(2);
    // The length 5 and "hello" padded with zeros to eight bytes form by hand what readString takes
    // below. The file then has 4 + 10 bytes for the block with its header, 4 for the length and 8
    // for the text: 26.
    cwr.writeInt(5);
    cwr.write("hello\0\0\0", 8);
    cwr.seektoend(0);
    EXPECT_EQ(cwr.tell(), 26);
    cwr.flush();
  }
  std::string raw = read_file(fn);
  ASSERT_EQ(raw.size(), 26u);
  uint32_t hdr;
  memcpy(&hdr, raw.data(), 4);
  // The header holds the block's flags in the top two bits and its length below them: 2 << 30
  // together with 10.
  EXPECT_EQ(hdr, 0x8000000Au);

  FullFileLoadCB crd(fn.c_str());
  ASSERT_TRUE(crd.isOpen());
  EXPECT_EQ(crd.getTargetDataSize(), 26);
  EXPECT_TRUE(crd.getTargetRomData().empty());
  crd.beginFullFileBlock();
  EXPECT_EQ(crd.getBlockRest(), 26);
  crd.beginFullFileBlock(); // only once
  EXPECT_TRUE(asserted("blocks.size() == 0"));
  asserts().clear();
  // Both begins are matched by an end, although the second begin raised an assert.
  crd.endBlock();
  crd.endBlock();
  crd.seekto(0);
  unsigned fl;
  EXPECT_EQ(crd.beginBlock(&fl), 10);
  EXPECT_EQ(fl, 2u);
  char buf[32];
  crd.read(buf, 3);
  // Only three of the ten bytes were read; endBlock skips the others, so readString starts at the
  // length that follows the block.
  crd.endBlock();
  String s;
  crd.readString(s);
  EXPECT_STREQ(s.str(), "hello");
  crd.read(buf, 0);
  try
  {
    crd.read(buf, 1);
    FAIL();
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.message(), "read error");
    EXPECT_EQ(e.filePos, 26);
  }
  EXPECT_THROW(crd.seekrel(-100), IGenLoad::LoadException);
  EXPECT_EQ(crd.close(), 0);
  // The name outlives the close, but tell throws from here on.
  EXPECT_STREQ(crd.getTargetName(), fn.c_str());
  EXPECT_THROW(crd.tell(), IGenLoad::LoadException);
}

TEST_F(FileStreams, MissingFilesAndEmptyNames)
{
  std::string fn = path("missing.bin");
  FullFileLoadCB crd(fn.c_str());
  EXPECT_FALSE(crd.isOpen());
  EXPECT_EQ(crd.getTargetDataSize(), -1);
  // A failed open still keeps the name, so an error can say which file it was about.
  EXPECT_STREQ(crd.getTargetName(), fn.c_str());
  char b[4];
  try
  {
    crd.read(b, 1);
    FAIL();
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.message(), "file not open");
    EXPECT_EQ(e.filePos, 0);
  }
  EXPECT_EQ(crd.tryRead(b, 4), 0);
  FullFileLoadCB empty("");
  EXPECT_STREQ(empty.getTargetName(), "");
  EXPECT_FALSE(empty.isOpen());

  FullFileSaveCB cwr(nullptr);
  // Without an open file tryWrite reports -1, write throws, and flush must simply return.
  EXPECT_EQ(cwr.tryWrite("x", 1), -1);
  EXPECT_THROW(cwr.write("x", 1), IGenSave::SaveException);
  cwr.flush();
  std::string out = path("out.bin");
  EXPECT_TRUE(cwr.open(out.c_str(), DF_WRITE | DF_CREATE));
  const char *kept = cwr.getTargetName();
  // The argument points at the stream's own name, so open must not lose that text before it has
  // used it. The same pointer coming back shows that the name stayed in place.
  EXPECT_TRUE(cwr.open(kept, DF_WRITE | DF_CREATE));
  EXPECT_EQ(cwr.getTargetName(), kept);
  // The source does not exist, yet the failure is reported as a SaveException, the kind the
  // writing side uses.
  EXPECT_THROW(copy_file_to_stream(fn.c_str(), cwr), IGenSave::SaveException);
}

TEST_F(FileStreams, HandleStreamsAndFileCopy)
{
  std::string fn = path("ten.bin");
  write_file(fn, "0123456789");
  void *h = df_open(fn.c_str(), DF_READ);
  ASSERT_NE(h, nullptr);
  {
    LFileGeneralLoadCB crd(h);
    char b[4];
    crd.read(b, 4);
    EXPECT_EQ(crd.tell(), 4);
    // A stream made from a bare handle knows neither size nor name, so it gives -1 and an empty
    // string.
    EXPECT_EQ(crd.getTargetDataSize(), -1);
    EXPECT_STREQ(crd.getTargetName(), "");
  }
  EXPECT_EQ(df_tell(h), 4); // the handle stays open
  DynamicMemGeneralSaveCB mem(tmpmem);
  df_seek_to(h, 0);
  copy_file_to_stream(h, mem);
  EXPECT_EQ(std::string(mem.data(), mem.size()), "0123456789");
  df_seek_to(h, 0);
  DynamicMemGeneralSaveCB shortCopy(tmpmem);
  // Twenty bytes are asked of a file of ten: the call throws, but the ten bytes it could read have
  // already reached the target.
  EXPECT_THROW(copy_file_to_stream(h, shortCopy, 20), IGenLoad::LoadException); // never padded
  EXPECT_EQ(std::string(shortCopy.data(), shortCopy.size()), "0123456789");
  df_close(h);
}

TEST_F(FileStreams, CompressedFileRoundTrip)
{
  std::string fn = path("packed.zst");
  std::string d = sample_data(100000);
  {
    FullFileSaveCB cwr(fn.c_str());
    ZstdSaveCB z(cwr, 3);
    z.write(d.data(), int(d.size()));
    // The compressor must finish while cwr is still open, since its last output goes through that
    // stream.
    z.finish();
  }
  FullFileLoadCB crd(fn.c_str());
  ZstdLoadCB z(crd, int(crd.getTargetDataSize()));
  std::string back(d.size(), 0);
  z.read(back.data(), int(back.size()));
  z.ceaseReading();
  EXPECT_EQ(back, d);
  // Every compressed byte was consumed, so the file stream stands exactly at its end.
  EXPECT_EQ(crd.tell(), crd.getTargetDataSize());
}
