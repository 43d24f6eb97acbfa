/*
 * Checks that loaded vromfs images are shared through a named memory area guarded by a named
 * mutex. The fixture creates the area and registers it as the storage that the loaders use; a load
 * then either fills a new record or takes another reference to a finished one, and release_vromfs
 * gives that reference back. Further tests drive the record calls directly, make a fill fail, fork
 * a second process that maps the same area, and switch the storage to allocator mode.
 */
#include "vromfsTestUtil.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_vromfsSharedMem.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_critsec.h>
#include <osApiWrappers/tmv_sharedMem.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vromtest;

namespace
{
constexpr size_t AREA_SIZE = size_t(8) << 20;

// A shared area made by this process (so it shares "directly"), guarded by a named mutex.
class VromfsSharedMem : public filetest::FileLayerTest
{
protected:
  void SetUp() override
  {
    FileLayerTest::SetUp();
    // The process id keeps test processes that run at the same time from meeting in one area.
    snprintf(name, sizeof(name), "tmv_vromshm_%d", int(getpid()));
    area = create_global_map_shared_mem(name, nullptr, AREA_SIZE, fd);
    ASSERT_NE(area, nullptr);
    // The area header must be set up before the storage is registered, because from then on every
    // load looks for records in it. The storage is registered last, once both area and mutex
    // exist.
    GlobalSharedMemStorage::initArea(area, AREA_SIZE, 16);
    storage.area = (GlobalSharedMemStorage::Area *)area;
    storage.mutex = mutex = global_mutex_create(name);
    ASSERT_NE(mutex, nullptr);
    set_vromfs_shared_mem_storage(&storage);
  }
  void TearDown() override
  {
    // The storage is unregistered before the area is unmapped, or a later load would follow a
    // dangling pointer. The null checks matter because TearDown also runs when an ASSERT has cut
    // SetUp short.
    set_vromfs_shared_mem_storage(nullptr);
    if (area)
    {
      mark_global_shared_mem_readonly(area, AREA_SIZE, false);
      close_global_map_shared_mem(fd, area, AREA_SIZE);
    }
    unlink_global_shared_mem(name);
    if (mutex)
      global_mutex_destroy(mutex, name);
    FileLayerTest::TearDown();
  }
  std::string writeDump(const std::string &file, const FileList &files, VromfsPacking p = VromfsPacking::ZSTD)
  {
    tmp.write(file, make_dump(files, wopt(p, true, false, true)));
    return tmp.path(file);
  }
  VirtualRomFsData *load(const std::string &path) { return load_vromfs_dump(path.c_str(), defaultmem, nullptr, nullptr, 0, true); }
  // The range is half-open and refers to this process's first mapping only; a second mapping of
  // the same memory counts as outside.
  bool insideArea(const void *p) const { return p >= area && (const char *)p < (const char *)area + AREA_SIZE; }

  char name[64];
  void *area = nullptr;
  intptr_t fd = -1;
  global_mutex_t mutex = nullptr;
  GlobalSharedMemStorage storage;
};

// At over 50,000 bytes the content is well above the 8K minimum for sharing. data/big.bin is entry
// 1 in the image as well, which the two-process test relies on.
const FileList bigFiles = {{"a.txt", "alpha"}, {"data/big.bin", std::string(50000, 'b') + "tail"}, {"e.txt", ""}};
} // namespace

TEST_F(VromfsSharedMem, SecondLoadReusesTheDirectImage)
{
  std::string path = writeDump("game.vromfs.bin", bigFiles);
  LogCapture logs;
  VirtualRomFsData *first = load(path);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(insideArea(first));
  EXPECT_EQ(logs.count("allocated direct VROMFS dump in shared mem"), 1);
  VirtualRomFsData *second = load(path);
  EXPECT_EQ(second, first);
  EXPECT_EQ(logs.count("reusing direct VROMFS dump from shared mem"), 1);
  add_vromfs(second);
  EXPECT_EQ(read_mounted("data/big.bin"), bigFiles[1].second);
  EXPECT_EQ(read_mounted("e.txt"), "");
  remove_vromfs(second);
  // Both loads returned one image, but each took its own reference, so it is released twice.
  // release_vromfs also sets the variable passed to it to null.
  release_vromfs(first, defaultmem);
  release_vromfs(second, defaultmem);
  EXPECT_EQ(second, nullptr);

  // The last reference gone, the record stays a cache: the next load reuses it at once.
  logs.clear();
  VirtualRomFsData *third = load(path);
  EXPECT_TRUE(insideArea(third));
  EXPECT_EQ(logs.count("reusing direct VROMFS dump from shared mem"), 1);
  EXPECT_EQ(logs.count("waiting for"), 0);

  // A changed dump has another digest, so another key and a new record.
  FileList changed = bigFiles;
  changed[0].second = "ALPHA";
  // The changed dump goes to the same path, so the path alone cannot be the key. third still holds
  // the old record, which therefore cannot be recycled, and the count rises to 2.
  VirtualRomFsData *other = load(writeDump("game.vromfs.bin", changed));
  ASSERT_TRUE(insideArea(other));
  EXPECT_NE(other, third);
  EXPECT_EQ(storage.area->recCount, 2);
  release_vromfs(other, defaultmem);
  release_vromfs(third, defaultmem);
}

TEST_F(VromfsSharedMem, SmallDumpsAndMemoryLoads)
{
  LogCapture logs;
  ImagePtr small(load(writeDump("small.bin", {{"a.txt", "tiny"}})));
  ASSERT_TRUE(small);
  EXPECT_FALSE(insideArea(small.get()));
  // The size is logged in whole kilobytes, so a dump of less than 1024 bytes appears as 0K.
  EXPECT_EQ(logs.count("skipping shared mem for vrom 'small.bin': dump size 0K below the 8K minimum"), 1);

  // Dumps loaded from memory have no path, so the name passed in takes its place: two loads as
  // "memdump" share one image, and a load without a name stays private.
  std::string dump = make_dump(bigFiles, wopt(VromfsPacking::ZLIB));
  VirtualRomFsData *a = load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem, "memdump");
  VirtualRomFsData *b = load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem, "memdump");
  EXPECT_TRUE(insideArea(a));
  EXPECT_EQ(a, b);
  ImagePtr priv(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem));
  EXPECT_FALSE(insideArea(priv.get())) << "no shared name, no sharing";
  // No allocator is needed here, because the image lives in the shared area and only its reference
  // is given back.
  release_vromfs(a, nullptr);
  release_vromfs(b, nullptr);
}

TEST_F(VromfsSharedMem, RecordRules)
{
  void *block = storage.allocPtr("key", GlobalSharedMemStorage::TAG_VROI, 10000, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ((uintptr_t)block % 4096, 0u);
  storage.publishPtr(block);
  // A non-null start value shows that allocPtr itself clears the output when the key matches but
  // the size does not.
  void *existing = (void *)1;
  EXPECT_EQ(storage.allocPtr("key", GlobalSharedMemStorage::TAG_VROI, 20000, &existing), nullptr);
  EXPECT_EQ(existing, nullptr) << "another size does not hand the block over";
  EXPECT_EQ(storage.allocPtr("key", GlobalSharedMemStorage::TAG_VROI, 10000, &existing), nullptr);
  EXPECT_EQ(existing, block);
  EXPECT_EQ(storage.allocPtr("key", GlobalSharedMemStorage::TAG_VROI, 10000, nullptr), nullptr);
  LogCapture logs;
  // The tag given on release is compared with the record's tag, and a mismatch is logged with
  // both.
  storage.releasePtr(GlobalSharedMemStorage::TAG_VROM, block);
  EXPECT_EQ(logs.count("rec[0].tag=VROI != VROM"), 1);
  storage.releasePtr(GlobalSharedMemStorage::TAG_VROI, block);
  storage.releasePtr(GlobalSharedMemStorage::TAG_VROI, block);
  storage.releasePtr(GlobalSharedMemStorage::TAG_VROI, block);
  EXPECT_EQ(logs.count(".refCount=0"), 1);
  // The free record is reused for a request that fits it.
  void *again = storage.allocPtr("other", GlobalSharedMemStorage::TAG_VROI, 9000, nullptr);
  // 9000 bytes fit into the freed 10000-byte block, so the same address comes back under a new
  // key.
  EXPECT_EQ(again, block);
  // This block was allocated but not published, so it is given up with abandonPtr instead of
  // releasePtr.
  storage.abandonPtr(GlobalSharedMemStorage::TAG_VROI, again);
}

TEST_F(VromfsSharedMem, FailedFillIsReleasedAndNotWaitedFor)
{
  std::string dump = make_dump(bigFiles, wopt(VromfsPacking::ZSTD));
  dump[body_at(dump) + 30] ^= 0x11; // corrupt frame, the digest stays
  tmp.write("bad.bin", dump);
  LogCapture logs;
  // Both loads must fail at the fill step and allocate for themselves. A record left behind as
  // still being filled would make the second load wait for content that does not come.
  EXPECT_EQ(load(tmp.path("bad.bin")), nullptr);
  EXPECT_EQ(load(tmp.path("bad.bin")), nullptr);
  EXPECT_EQ(logs.count("waiting for"), 0);
  EXPECT_EQ(logs.count("allocated direct VROMFS dump"), 2) << "the failed record is not found again";
  // The records lie directly behind the area header, hence area + 1. A count above 0 would be a
  // reference leaked by a failed load.
  for (int i = 0; i < storage.area->recCount; i++)
    EXPECT_EQ(((GlobalSharedMemStorage::Record *)(storage.area + 1))[i].refCount, 0);
}

// Another process maps the area again: at the creator's address it shares the image directly, elsewhere it
// builds a private index whose file data stays in the shared block.
TEST_F(VromfsSharedMem, TwoProcessesShareOneLoadedImage)
{
  std::string path = writeDump("shared.vromfs.bin", bigFiles, VromfsPacking::ZSTD);
  VirtualRomFsData *mine = load(path);
  ASSERT_TRUE(insideArea(mine));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit code, since test failures recorded in its copy of the
  // process would not reach the parent. Bit 1 means the image was not shared directly, 2 that the
  // index is missing or not private, 4 that file data lies outside the second mapping, and 8 that
  // the content is wrong; 12, for example, is 4 + 8.
  if (pid == 0)
  {
    int code = 0;
    // Direct: the inherited mapping is at the creator's address.
    VirtualRomFsData *direct = load(path);
    if (direct != mine)
      code |= 1;
    // Indexed: a second mapping at another address.
    intptr_t fd2 = -1;
    // The inherited mapping is still in place, so this one must land at a different address.
    void *other = open_global_map_shared_mem(name, nullptr, AREA_SIZE, fd2);
    GlobalSharedMemStorage st2;
    // initArea is not called for the second mapping: it is the same memory, already set up, and
    // holds the parent's record.
    st2.area = (GlobalSharedMemStorage::Area *)other;
    st2.mutex = global_mutex_create(name);
    set_vromfs_shared_mem_storage(&st2);
    VirtualRomFsData *idx = load(path);
    if (!other || !idx || idx == mine || ((char *)idx >= (char *)other && (char *)idx < (char *)other + AREA_SIZE))
      code |= 2;
    else
    {
      const char *big = idx->data[1].data;
      if (big < (char *)other || big >= (char *)other + AREA_SIZE)
        code |= 4;
      add_vromfs(idx);
      if (read_mounted("data/big.bin") != bigFiles[1].second || read_mounted("a.txt") != "alpha")
        code |= 8;
      remove_vromfs(idx);
      release_vromfs(idx, defaultmem);
    }
    // _exit leaves at once, without running the exit handlers and static destructors inherited
    // from the parent.
    _exit(code);
  }
  int status = 0;
  // The parent keeps its reference until the child has ended, so the image stays in use throughout
  // the child's loads.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  release_vromfs(mine, defaultmem);
}

TEST_F(VromfsSharedMem, AllocatorModeFreesUnreferencedBlocks)
{
  // With blockAlloc set, a record lasts no longer than its last reference, unlike the area mode
  // above, where it stays as a cache.
  storage.blockAlloc = defaultmem;
  LogCapture logs;
  VirtualRomFsData *a = load(writeDump("alloc.bin", bigFiles));
  VirtualRomFsData *b = load(tmp.path("alloc.bin"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(storage.area->recCount, 1);
  add_vromfs(a);
  EXPECT_EQ(read_mounted("a.txt"), "alpha");
  remove_vromfs(a);
  release_vromfs(a, defaultmem);
  // b still holds a reference, so the first release must leave the record alone.
  EXPECT_EQ(storage.area->recCount, 1);
  release_vromfs(b, defaultmem);
  EXPECT_EQ(logs.count("with refCount=0"), 1);
  EXPECT_EQ(storage.area->recCount, 0) << "the last reference frees the block and its record";
}
