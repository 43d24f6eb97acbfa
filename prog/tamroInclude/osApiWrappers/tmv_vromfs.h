// Read-only file-system images held in memory (or, for packs, a directory in memory over a file on disk)
// and the table of mounted images that the file access layer looks names up in.
#pragma once
#include <generic/tmv_span.h>
#include <osApiWrappers/tmv_rwlock.h>
#include <stddef.h>
#include <stdint.h>

// One attribute byte per file, when present.
struct VirtualRomFsFileAttributes
{
  const uint8_t *attr = nullptr;
  bool present = false;
  uint8_t reserved[7] = {};
};

// A table of the image: pointer and count.
template <typename T>
struct VromfsTab
{
  T *ptr = nullptr;
  uint64_t count = 0;

  int size() const { return int(count); }
  T &operator[](int i) const { return ptr[i]; }
};

// One file of an image: its bytes in memory (a file of size 0 holds the value 1, never null), or, in a pack
// image, its absolute offset in the pack file.
struct VromfsEntry
{
  const char *data;
  uint32_t size;
  uint32_t reserved;

  int64_t packOffset() const { return int64_t(intptr_t(data)); }
};

class VirtualRomFsData
{
public:
  static constexpr int FS_OFFS = 32;

  VirtualRomFsFileAttributes attr;
  int64_t mtime = -1; // modification time of the image's source file, seconds
  uint32_t version = 0;
  uint16_t extFlags = 0;
  // Set: a read that asks the images first takes this image's entry at once; clear: the disk goes first.
  uint8_t firstPriority = 1;
  uint8_t reserved = 0;
  // Lower-case relative names with '/' separators in ascending strcmp order; entry i belongs to name i.
  VromfsTab<const char *> files;
  VromfsTab<VromfsEntry> data;
};

// A pack image: the directory of VirtualRomFsData followed by the pack file's inline path.
class VirtualRomFsPack : public VirtualRomFsData
{
public:
  static constexpr uint32_t BACKED_TAG = 0x42434B44; // "DKCB"

  uint32_t hdrSz = 0;
  uint32_t backedTag = 0;
  uintptr_t backedSlot = 0;

  bool isValid() const
  {
    return (const char *)files.ptr >= (const char *)this + 80 && backedSlot != 0;
  }
  const char *getFilePath() const { return (const char *)this + FS_OFFS + hdrSz; }

  // Finds the image that really holds entry *index of a backed pack; may change *index. Null: not found.
  static VirtualRomFsData *(*resolve_backed_entry)(VirtualRomFsPack *pack, int *index, int, int,
    const char *mount_path);
};

static_assert(offsetof(VirtualRomFsData, mtime) == 16 && offsetof(VirtualRomFsData, firstPriority) == 30);
static_assert(offsetof(VirtualRomFsData, files) == VirtualRomFsData::FS_OFFS &&
              offsetof(VirtualRomFsData, data) == 48 && sizeof(VromfsEntry) == 16);
// The pack's fields follow the 64 bytes of the image at offsets 64, 68 and 72.
static_assert(sizeof(VirtualRomFsData) == 64 && sizeof(VirtualRomFsPack) == 80);

inline bool vromfs_is_pack(const VirtualRomFsData *fs)
{
  return static_cast<const VirtualRomFsPack *>(fs)->isValid();
}

// The result of a name lookup in the mounted images. While it holds data it keeps one read lock of the mount
// table, so that the image cannot be unmounted under it; the lock goes with release() or the destructor.
class VromReadHandle
{
public:
  VromReadHandle() = default;
  VromReadHandle(const char *d, int sz) : data(d), size(sz) {}
  VromReadHandle(const VromReadHandle &) = delete;
  VromReadHandle &operator=(const VromReadHandle &) = delete;
  VromReadHandle(VromReadHandle &&o) noexcept : data(o.data), size(o.size) { o.data = nullptr; }
  VromReadHandle &operator=(VromReadHandle &&o) noexcept
  {
    if (this != &o)
    {
      release();
      data = o.data;
      size = o.size;
      o.data = nullptr;
    }
    return *this;
  }
  ~VromReadHandle() { release(); }

  explicit operator bool() const { return data != nullptr; }
  void release()
  {
    if (data)
    {
      data = nullptr;
      lock.unlockRead();
    }
  }

  // The mount table's lock: lookups read, mounting and unmounting write.
  static OSReentrantReadWriteLock lock;

  const char *data = nullptr;
  int size = 0;
};

#define VROMFS_MAX_MOUNTED 64
#define VROMFS_MAX_STRIP_PREFIXES 16

namespace vromfsinternal
{
// Called for every image that leaves the table, with the table's write lock held.
extern void (*on_vromfs_unmounted)(VirtualRomFsData *fs);
} // namespace vromfsinternal

// The mount path is kept by pointer and normalised and lower-cased in place; give folders with a trailing '/'.
// An image over which files are open is not unmounted or replaced: the call reports it and fails.
void add_vromfs(VirtualRomFsData *fs, bool insert_first = false, char *mount_path = nullptr);
char *remove_vromfs(VirtualRomFsData *fs);
VirtualRomFsData *replace_vromfs(int index, VirtualRomFsData *fs);
char *set_vromfs_mount_path(VirtualRomFsData *fs, char *mount_path);
const char *get_vromfs_mount_path(VirtualRomFsData *fs);
// ';'-separated prefixes cut from names looked up in this image (the first that matches, in list order).
bool set_vromfs_strip_prefixes_str(VirtualRomFsData *fs, const char *prefixes);

// Lookup through the base paths, and of one name in the table. *out receives the image (may be null).
VromReadHandle vromfs_get_file_data(const char *name, VirtualRomFsData **out = nullptr);
VromReadHandle vromfs_get_file_data_one(const char *name, VirtualRomFsData **out = nullptr);

// The mounted images without any lock, and the mount path of slot i (callers hold the lock themselves).
tmv::Span<VirtualRomFsData *> vromfs_get_entries_unsafe();
const char *vromfs_get_mount_path_unsafe(int slot);
// Number of open df_ handles that read from fs.
int vromfs_open_file_count(VirtualRomFsData *fs);

void rebuild_basepath_vrom_mounted();
