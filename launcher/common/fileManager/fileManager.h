// The launcher's read-only file space: zip archives (files or bytes in memory) and disk folders mounted under
// names, every file copied into memory when it is mounted and found afterwards by its name. Archives may need a
// valid signature; folders, and under the developer option archives that fail their check, are shown to the user
// in a modal dialog first. One lock guards the tables, so mounts may run on worker threads beside lookups.
#pragma once
#include <ioSys/tmv_memIo.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <memory>
#include <mutex>
#include <stdint.h>

class ZvWatchdog;
typedef struct zip zip_t;

class FileManager
{
public:
  enum SignatureCheck : uint32_t
  {
    SIGN_CHECK_ASK = 0,
    SIGN_CHECK_ASK_DELETE = 1,
    SIGN_CHECK_NONE = 2,
  };
  // The dialogs and their answers (GTK's response codes, and the archive dialog's Delete button).
  enum class Dialog
  {
    MOUNT_FOLDER,
    MOUNT_ZIP,
    MOUNT_ZIP_DELETE,
  };
  static constexpr int RESPONSE_YES = -8;
  static constexpr int RESPONSE_NO = -9;
  static constexpr int RESPONSE_DELETE = 10001;
  // Answers in place of a real dialog (tests, the launcher's test build): the dialog's kind and text.
  using DialogHook = int (*)(Dialog kind, const char *text);
  static DialogHook dialogHook;

  static constexpr uint64_t DEFAULT_MAX_ENTRY_SIZE = uint64_t(256) << 20;
  static constexpr uint64_t DEFAULT_MAX_TOTAL_SIZE = uint64_t(1) << 30;

  FileManager(bool check_signs, bool trust_folders);
  ~FileManager();
  FileManager(const FileManager &) = delete;
  FileManager &operator=(const FileManager &) = delete;

  void clear();

  // The stream of the file mounted under exactly that name, rewound; it stays the file manager's.
  MemGeneralLoadCB *getFileHandle(const ZvPath &name);
  MemGeneralLoadCB *getFileHandle(const char *name);

  bool addZip(const char *mount_name, const ZvPath &archive, ZvPathSet &names, SignatureCheck check);
  bool addZip(const char *mount_name, const ZvPath &archive, SignatureCheck check);
  bool addZipBuf(const char *mount_name, const zv::bytes &data, ZvPathSet &names, bool check_sign);
  bool addZipBuf(const char *mount_name, const zv::bytes &data, bool check_sign);
  bool addFolder(const char *mount_name, const ZvPath &folder);

  // ".links/<name>.<sha1 of its bytes>", an alias of a mounted file; empty when the name is not mounted. The
  // digest is made once per file: asking again for a link that is still in place costs two lookups.
  ZvPath createHashLink(const ZvPath &name);

  bool confirmMountFolder(const ZvPath &folder) const;
  bool confirmMountZip(const ZvPath &archive, SignatureCheck check) const;
  void suspendWatchdog() const;
  void resumeWatchdog() const;

  // Mounted names, for reports and tests.
  size_t fileCount() const;

  // The watchdog held while a dialog waits; not owned.
  ZvWatchdog *watchdog = nullptr;
  // Developer mode: an archive failing its signature check is offered in the dialog instead of refused.
  bool askOnBadSignature = false;
  // An entry or file above maxEntrySize, or one that would take the mounted bytes above maxTotalSize, is skipped.
  uint64_t maxEntrySize = DEFAULT_MAX_ENTRY_SIZE;
  uint64_t maxTotalSize = DEFAULT_MAX_TOTAL_SIZE;

private:
  struct Stream
  {
    std::unique_ptr<MemGeneralLoadCB> data;
    zv::string digest; // SHA-1 of the bytes, made by the first hash link
    ZvPath link;       // the name that link got
  };

  bool openZipBuffer(const char *what, const zv::bytes &data, bool in_memory, zip_t *&archive) const;
  bool addZipFiles(const zv::string &mount_name, zip_t *archive, ZvPathSet *names);
  bool addFiles(const zv::string &mount_name, const ZvPath &folder);
  // Takes room for `size` bytes within the limits; false when the entry must be skipped.
  bool reserve(uint64_t size);
  void release(uint64_t size);
  void mount(const ZvPath &name, std::unique_ptr<MemGeneralLoadCB> stream);
  int ask(Dialog kind, const zv::string &text) const;

  bool checkSigns;
  bool trustFolders;
  zv::map<ZvPath, uint64_t> files;
  zv::vector<Stream> streams;
  zv::set<uint64_t> usedFiles;
  uint64_t mountedBytes = 0;
  mutable std::mutex lock;
};
