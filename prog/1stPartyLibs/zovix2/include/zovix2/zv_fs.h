// File-system helpers of the SDK over the POSIX file interface.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_sysHandle.h>
#include <zovix2/zv_types.h>

using ZvPathSet = zv::set<ZvPath>;

class ZvFs
{
public:
  static bool loadFile(const ZvPath &path, zv::bytes &out);
  // Replaces the file as a whole: the data goes to a temporary file in the same folder, is synced and renamed
  // over the target, so a reader never sees a half-written file and a failure leaves the old file intact.
  static bool saveFile(const ZvPath &path, const zv::bytes &data);
  static bool saveFile(const ZvPath &path, const zv::string &data);

  // A whole-file replacement written in steps, for a writer that streams: the open temporary and what it replaces
  // (the file a symbolic link leads to, when the path is a link) with its folder, as the system names them.
  struct SaveTemp
  {
    ZvFileHandle file;
    zv::string path, target, folder;
  };
  // Opens a new file of a unique name beside the target (".<name>.XXXXXX"), with the mode of the file it is to
  // replace, or 0666 less the umask when there is none; false, logged, when it cannot be made.
  static bool openSaveTemp(const ZvPath &path, SaveTemp &temp);
  // Flushes and syncs the temporary, closes it, renames it over the target and syncs the folder; on a failure the
  // temporary is removed, the target left as it was, and one line logged.
  static bool commitSave(SaveTemp &temp);
  // Closes and removes the temporary: the target stays as it was.
  static void abandonSave(SaveTemp &temp);
  // True when the folder entry is a temporary that a save of the file of that name makes.
  static bool isSaveTempOf(const zv::string &entry, const zv::string &name);

  // Makes the file's data durable (fdatasync), so that a power cut cannot leave it with blocks never written;
  // false, logged, when it cannot be opened or synced.
  static bool syncFileData(const ZvPath &path);
  // The same with the file's attributes (fsync): its times too survive a power cut.
  static bool syncFile(const ZvPath &path);
  // Makes the folder's entries durable: a rename or a removal in it survives a power cut.
  static bool syncDir(const ZvPath &path);

  static bool fileExists(const ZvPath &path);
  static bool dirExists(const ZvPath &path);
  static bool isDir(const ZvPath &path);
  static bool isWritable(const ZvPath &path);
  static bool isEmptyDir(const ZvPath &path);
  static int64_t getFileSize(const ZvPath &path);
  static int64_t getFileTime(const ZvPath &path);
  static bool setFileTime(const ZvPath &path, int64_t t);
  // Bytes an ordinary user may still write on the volume of the path.
  static uint64_t getFreeDiskSpace(const ZvPath &path);

  static bool removeFile(const ZvPath &path);
  static bool removeDir(const ZvPath &path);
  static bool createDir(const ZvPath &path);
  static bool createTree(const ZvPath &path);
  // Removes everything below the folder (and the folder unless keepRoot). Symbolic links are removed
  // themselves and never followed, so nothing outside the tree is touched.
  static bool removeTree(const ZvPath &path, bool keepRoot);
  static bool copyFile(const ZvPath &from, const ZvPath &to, bool createFolders);
  static bool moveFile(const ZvPath &from, const ZvPath &to, bool createFolders);

  static ZvPath getTempDir();
  static ZvPath getTempFilePath(const zv::string &name);
  static ZvPath getRandomTempFilePath();
  static ZvPath getCurrentDir();
  static bool setCurrentDir(const ZvPath &path);
  static ZvPath getCurrentExePath();
  static ZvPath getCurrentExeDir();
  static ZvPath getHomeDir();
  static ZvPath getInexistentFilename(const ZvPath &path);

  // Wildcard searches below a folder; the folder's own name is taken literally, the mask follows glob rules.
  static ZvPathSet findFiles(const ZvPath &folder, const zv::string &mask, bool recursive);
  static ZvPathSet findFiles(const ZvPath &folder, const zv::string &mask, const zv::string_set &exclude, bool recursive);
  static ZvPathSet findDirs(const ZvPath &folder, const zv::string &mask, bool recursive);
  static ZvPathSet findDirs(const ZvPath &folder, const zv::string &mask, const zv::string_set &exclude, bool recursive);

  // Listings for walks that move or delete: symbolic links are never followed. findFilesNoFollow gives every
  // entry that is not a real folder (files, and links of any kind as single entries) whose name matches the
  // mask; findDirsNoFollow gives the real folders. Recursion descends into real folders only.
  static ZvPathSet findFilesNoFollow(const ZvPath &folder, const zv::string &mask, bool recursive);
  static ZvPathSet findDirsNoFollow(const ZvPath &folder, const zv::string &mask, bool recursive);
  // True when the entry itself (not what it leads to) is a symbolic link.
  static bool isSymlink(const ZvPath &path);

  static void findFilesOrDirs(ZvPathSet &result, const ZvPath &folder, const zv::string &mask, const zv::string_set &exclude,
    unsigned wantedModeBits, unsigned rejectedModeBits, bool recursive);

  // Filled once during static initialisation from /proc.
  class CurrentExePathInit
  {
  public:
    CurrentExePathInit();
  };

private:
  static ZvPath currentExePath;
};
