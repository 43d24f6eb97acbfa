// Test utilities of the file layer: a private temporary folder, read-only images built in memory (and pack
// images over a file on disk), and a fixture that leaves the layer's global state as it found it.
#pragma once
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_localConv.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <util/tmv_safeArg.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace filetest
{
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TmpDir
{
public:
  TmpDir()
  {
    std::string templ = (std::filesystem::temp_directory_path() / "tmvfiles.XXXXXX").string();
    if (!mkdtemp(templ.data()))
      ADD_FAILURE() << "mkdtemp failed";
    root = templ;
  }
  ~TmpDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Absolute path of a name inside the folder; "" gives the folder with a trailing '/'.
  std::string path(const std::string &rel = "") const { return root + "/" + rel; }
  void write(const std::string &rel, const std::string &text) const
  {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << text;
  }
  std::string read(const std::string &rel) const
  {
    std::ifstream f(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool exists(const std::string &rel) const { return std::filesystem::exists(path(rel)); }
  void mkdir(const std::string &rel) const { std::filesystem::create_directories(path(rel)); }

  std::string root;
};

using FileList = std::vector<std::pair<std::string, std::string>>;

// Aligned storage of one image block.
struct ImageBlock
{
  struct AlignedDelete
  {
    void operator()(char *p) const { operator delete[](p, std::align_val_t(16)); }
  };
  std::unique_ptr<char[], AlignedDelete> mem;
  char *alloc(size_t size)
  {
    mem.reset(new (std::align_val_t(16)) char[size]());
    return mem.get();
  }
};

// An image in memory laid out as the loaders lay it out: the header, then the names table and the entries
// in the same block (so that it does not pass for a pack). Names are lower-cased and sorted; a file of
// size 0 gets the data value 1.
class MemImage
{
public:
  MemImage(std::initializer_list<FileList::value_type> files, int64_t mtime = -1) : MemImage(FileList(files), mtime) {}
  explicit MemImage(FileList files, int64_t mtime = -1)
  {
    for (auto &f : files)
      std::transform(f.first.begin(), f.first.end(), f.first.begin(), [](unsigned char c) { return tolower(c); });
    std::sort(files.begin(), files.end());
    items = std::move(files);
    size_t namesOfs = sizeof(VirtualRomFsData), entriesOfs = namesOfs + items.size() * sizeof(const char *);
    char *mem = block.alloc(std::max(entriesOfs + items.size() * sizeof(VromfsEntry), sizeof(VirtualRomFsPack)));
    img = new (mem) VirtualRomFsData;
    auto **names = (const char **)(mem + namesOfs);
    auto *entries = (VromfsEntry *)(mem + entriesOfs);
    for (size_t i = 0; i < items.size(); i++)
    {
      names[i] = items[i].first.c_str();
      entries[i] = VromfsEntry{items[i].second.empty() ? (const char *)1 : items[i].second.data(),
        uint32_t(items[i].second.size()), 0};
    }
    img->mtime = mtime;
    img->files = {names, items.size()};
    img->data = {entries, items.size()};
  }
  MemImage(const MemImage &) = delete;

  VirtualRomFsData *fs() { return img; }
  const char *dataOf(const std::string &name) const
  {
    for (int i = 0; i < img->data.size(); i++)
      if (img->files[i] == name)
        return img->data[i].data;
    return nullptr;
  }

private:
  ImageBlock block;
  VirtualRomFsData *img;
  FileList items;
};

// A pack image: the directory in one memory block (header, inline pack-file path, names and entries) and
// the file contents one after another in the pack file on disk.
class PackImage
{
public:
  PackImage(const std::string &pack_path, std::initializer_list<FileList::value_type> files, uint32_t backed_tag = 0)
  {
    items.assign(files.begin(), files.end());
    std::sort(items.begin(), items.end());
    std::string blob = "PACKHEAD"; // a few bytes before the first entry, so offsets are not 0
    std::vector<uint64_t> offsets;
    for (auto &f : items)
    {
      offsets.push_back(blob.size());
      blob += f.second;
    }
    std::ofstream(pack_path, std::ios::binary) << blob;

    size_t pathOfs = sizeof(VirtualRomFsPack), pathSz = pack_path.size() + 1;
    size_t namesOfs = (pathOfs + pathSz + 15) & ~size_t(15);
    size_t entriesOfs = namesOfs + items.size() * sizeof(const char *);
    char *mem = block.alloc(entriesOfs + items.size() * sizeof(VromfsEntry));
    auto *pack = new (mem) VirtualRomFsPack;
    memcpy(mem + pathOfs, pack_path.c_str(), pathSz);
    auto **names = (const char **)(mem + namesOfs);
    auto *entries = (VromfsEntry *)(mem + entriesOfs);
    for (size_t i = 0; i < items.size(); i++)
    {
      names[i] = items[i].first.c_str();
      entries[i] = VromfsEntry{(const char *)intptr_t(offsets[i]), uint32_t(items[i].second.size()), 0};
    }
    pack->files = {names, items.size()};
    pack->data = {entries, items.size()};
    pack->hdrSz = uint32_t(pathOfs - VirtualRomFsData::FS_OFFS);
    pack->backedTag = backed_tag;
    pack->backedSlot = 1;
  }
  VirtualRomFsPack *fs() { return (VirtualRomFsPack *)block.mem.get(); }

private:
  ImageBlock block;
  FileList items;
};

// Counts assertion reports and keeps the last condition text; restores the previous handler.
class AssertCatcher
{
public:
  AssertCatcher() : prev(tsg_assertion_handler) { tsg_assertion_handler = &onAssert; count() = 0; }
  ~AssertCatcher() { tsg_assertion_handler = prev; }
  static int &count()
  {
    static int n = 0;
    return n;
  }
  static std::string &lastCond()
  {
    static std::string s;
    return s;
  }

private:
  static bool onAssert(bool, const char *, int, const char *, const char *cond, const char *, const TamroSafeArg *, int)
  {
    count()++;
    lastCond() = cond ? cond : "";
    return false;
  }
  tsg_assertion_handler_t prev;
};

// Collects the formatted log lines written while it lives (and keeps them out of the log).
class LogCatcher
{
public:
  LogCatcher()
  {
    lines().clear();
    prev = debug_set_log_callback(&onLog);
  }
  ~LogCatcher() { debug_set_log_callback(prev); }
  static std::vector<std::string> &lines()
  {
    static std::vector<std::string> l;
    return l;
  }
  static bool has(const std::string &text)
  {
    return std::find(lines().begin(), lines().end(), text) != lines().end();
  }

private:
  static int onLog(int, const char *fmt, const void *args, int n, const char *, int)
  {
    char buf[1024];
    TamroSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, args, n);
    lines().push_back(buf);
    return 0;
  }
  debug_log_callback_t prev;
};

// Starts each test with no base paths, no mounted images, images first and no hooks, and ends it the same.
class FileLayerTest : public ::testing::Test
{
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset()
  {
    while (!vromfs_get_entries_unsafe().empty())
      remove_vromfs(vromfs_get_entries_unsafe()[0]);
    dd_clear_base_paths();
    vromfs_first_priority = true;
    tmv_on_file_pre_open = nullptr;
    tmv_on_file_not_found = nullptr;
    tmv_on_file_open = nullptr;
    tmv_on_file_close = nullptr;
    tmv_on_read_error_cb = nullptr;
    tmv_on_read_beyond_eof_cb = nullptr;
    tmv_on_file_was_erased = nullptr;
  }
  // Adds the temporary folder (with its trailing '/') as a base path.
  void addBase(const TmpDir &d, const std::string &sub = "") { ASSERT_TRUE(dd_add_base_path(d.path(sub).c_str())); }
  static std::string readAll(df_handle h)
  {
    std::string s;
    char buf[256];
    for (int n; (n = df_read(h, buf, sizeof(buf))) > 0;)
      s.append(buf, n);
    return s;
  }
  TmpDir tmp;
};
} // namespace filetest
