/*
 * Keeps files in memory under mounted names, taken from zip archives or folders, and hands out
 * streams over them. The files map leads from a name to an index in streams, and a hash link is a
 * second name for the same index. Loading a file reserves its size, reads it and mounts it, and
 * releases the size again if the read fails. One mutex guards the maps, the streams and the byte
 * count, but it is held for single steps, so another thread can see an archive partly mounted.
 */
#include "fileManager.h"
#include <zipSign.h>
#include <debug/tmv_log.h>
#include <openssl/evp.h>
#include <zip.h>
#include <string.h>

// Static, so one hook serves all managers in the process.
FileManager::DialogHook FileManager::dialogHook = nullptr;

namespace
{
const char *const LINKS = ".links";

// Null and the hash-link folder itself are refused; a longer name that merely begins with it is not.
bool mount_name_ok(const char *mount_name) { return mount_name && strcmp(mount_name, LINKS) != 0; }

ZvPath mounted_name(const zv::string &mount_name, const char *entry)
{
  // With an empty mount name the entry keeps its own path, at the root of the mounted names.
  return mount_name.empty() ? ZvPath(entry) : ZvPath::combine(ZvPath(mount_name), entry);
}

// The SHA-1 of the bytes as 40 lower-case hexadecimal digits, in one call without a context of its own.
zv::string sha1_hex(const void *data, size_t size)
{
  static const char hex[] = "0123456789abcdef";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!EVP_Digest(data, size, md, &len, EVP_sha1(), nullptr))
    return zv::string();
  zv::string out(size_t(len) * 2, '0');
  // Each byte gives two digits, high half first: 0xa5 becomes "a5".
  for (unsigned i = 0; i < len; i++)
    out[2 * i] = hex[md[i] >> 4], out[2 * i + 1] = hex[md[i] & 15];
  return out;
}

ZvPath exe_relative(const ZvPath &archive)
{
  // Relative archives are looked up beside the executable, whereas addFolder starts from the
  // working folder.
  return archive.full() ? archive : ZvPath::combine(ZvFs::getCurrentExePath().base(), archive.str());
}
} // namespace

FileManager::FileManager(bool check_signs, bool trust_folders) : checkSigns(check_signs), trustFolders(trust_folders) {}

FileManager::~FileManager()
{
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto &kv : files)
      if (!usedFiles.count(kv.second) && kv.first.str().compare(0, 7, ".links/") != 0)
        logmessage(LOGLEVEL_DEBUG, "Unused file %s", kv.first.c_str());
  }
  // The block above has released the mutex by now; clear() takes it again, and std::mutex can't be
  // locked twice by one thread.
  clear();
}

// The indices in files and usedFiles refer to streams, so all three are emptied together. Handles
// given out earlier are invalid afterwards.
void FileManager::clear()
{
  std::lock_guard<std::mutex> guard(lock);
  files.clear();
  streams.clear();
  usedFiles.clear();
  mountedBytes = 0;
}

size_t FileManager::fileCount() const
{
  std::lock_guard<std::mutex> guard(lock);
  // Counts names, so each hash link adds one.
  return files.size();
}

// The manager keeps ownership of the stream. It is rewound on each call, and callers that ask for
// the same file share one stream and its position.
MemGeneralLoadCB *FileManager::getFileHandle(const ZvPath &name)
{
  std::lock_guard<std::mutex> guard(lock);
  auto it = files.find(name);
  if (it == files.end())
    return nullptr;
  usedFiles.insert(it->second);
  MemGeneralLoadCB *s = streams[it->second].data.get();
  s->seekto(0);
  return s;
}

MemGeneralLoadCB *FileManager::getFileHandle(const char *name)
{
  if (!name || !*name)
    return nullptr;
  return getFileHandle(ZvPath(name));
}

// Returns a name that contains the content's digest, ".links/<name>.<sha1>", and leads to the same
// stream; an unknown name gives an empty path. Later calls return the existing link, also when
// they are given the link itself.
ZvPath FileManager::createHashLink(const ZvPath &name)
{
  std::lock_guard<std::mutex> guard(lock);
  auto it = files.find(name);
  if (it == files.end())
    return ZvPath();
  const uint64_t index = it->second;
  Stream &s = streams[index];
  s.data->seekto(0);
  usedFiles.insert(index);
  // Every stream is mounted under one name, so a link it had is that name's.
  if (!s.link.empty())
  {
    auto same = files.find(s.link);
    // The link's name may since have been mounted over by another file, so it is reused only while
    // it still leads to this stream.
    if (same != files.end() && same->second == index)
      return s.link;
  }
  // The bytes never change while mounted, so the digest is made once per stream.
  if (s.digest.empty())
    s.digest = sha1_hex(s.data->data(), size_t(s.data->size()));
  zv::string text;
  // The 48 are 7 for ".links/", 1 for the dot and 40 for the digest.
  text.reserve(name.length() + 48);
  text.append(LINKS).append("/").append(name.str()).append(".").append(s.digest);
  ZvPath link(text);
  logmessage(LOGLEVEL_DEBUG, "%s link to %s", link.c_str(), name.c_str());
  files[link] = index;
  s.link = link;
  return link;
}

// Books the size before anything is loaded; each success needs either a mounted file or a matching
// release().
bool FileManager::reserve(uint64_t size)
{
  std::lock_guard<std::mutex> guard(lock);
  // Subtracting from the limit avoids the overflow that adding a huge size could cause, and the
  // min keeps the difference from going below zero. With a limit of 100 and 90 booked, 10 fits and
  // 11 does not.
  if (size > maxEntrySize || size > maxTotalSize - std::min(mountedBytes, maxTotalSize))
    return false;
  mountedBytes += size;
  return true;
}

void FileManager::release(uint64_t size)
{
  std::lock_guard<std::mutex> guard(lock);
  mountedBytes -= std::min(size, mountedBytes);
}

void FileManager::mount(const ZvPath &name, std::unique_ptr<MemGeneralLoadCB> stream)
{
  {
    std::lock_guard<std::mutex> guard(lock);
    streams.push_back(Stream{std::move(stream), zv::string(), ZvPath()});
    // Mounting over a name redirects it to the new stream. The old one stays in streams, so its
    // handles remain valid and its bytes stay counted until clear().
    files[name] = streams.size() - 1;
  }
  logmessage(LOGLEVEL_DEBUG, "Mounted %s", name.c_str());
}

// Archives.

bool FileManager::openZipBuffer(const char *what, const zv::bytes &data, bool in_memory, zip_t *&archive) const
{
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!src)
  {
    if (in_memory)
      logmessage(LOGLEVEL_DEBUG, "Couldn't create %u bytes len zip buffer, error %d (%s)", unsigned(data.size()),
        zip_error_code_zip(&error), zip_error_strerror(&error));
    else
      logmessage(LOGLEVEL_DEBUG, "Couldn't open %s, error %d", what, zip_error_code_zip(&error));
    zip_error_fini(&error);
    return false;
  }
  archive = zip_open_from_source(src, ZIP_CHECKCONS | (in_memory ? 0 : ZIP_RDONLY), &error);
  if (!archive)
  {
    if (in_memory)
      logmessage(LOGLEVEL_DEBUG, "Couldn't open in-memory %d bytes size .zip file, error %d (%s)", int(data.size()),
        zip_error_code_zip(&error), zip_error_strerror(&error));
    else
      logmessage(LOGLEVEL_DEBUG, "Couldn't open %s, error %d", what, zip_error_code_zip(&error));
    // The failed open did not take the source over, so it is freed here.
    zip_source_free(src);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  return true;
}

bool FileManager::addZip(const char *mount_name, const ZvPath &archive, SignatureCheck check)
{
  ZvPathSet names;
  return addZip(mount_name, archive, names, check);
}

bool FileManager::addZip(const char *mount_name, const ZvPath &archive, ZvPathSet &names, SignatureCheck check)
{
  if (!mount_name_ok(mount_name))
    return false;
  const ZvPath path = exe_relative(archive);
  if (!ZvFs::fileExists(path))
  {
    logmessage(LOGLEVEL_DEBUG, "File %s doesn't exist", path.c_str());
    return false;
  }
  logmessage(LOGLEVEL_DEBUG, "Mounting %s...", path.c_str());
  // One read: the bytes checked are the bytes mounted.
  zv::bytes data;
  if (!ZvFs::loadFile(path, data))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't open %s, error %d", path.c_str(), int(ZIP_ER_READ));
    return false;
  }
  // Needs both the manager's setting and the caller's. A bad signature then refuses the archive,
  // or leaves the choice to confirmMountZip when askOnBadSignature is set.
  if (checkSigns && check != SIGN_CHECK_NONE && !zipsign_check_mem(data))
  {
    if (!askOnBadSignature)
    {
      logmessage(LOGLEVEL_DEBUG, "Not mounting %s: bad signature", path.c_str());
      return false;
    }
    if (!confirmMountZip(path, check))
      return false;
  }
  zip_t *za = nullptr;
  if (!openZipBuffer(path.c_str(), data, false, za))
    return false;
  addZipFiles(mount_name, za, &names);
  // The entries have been copied into streams of their own, so the archive and its bytes can go.
  zip_discard(za);
  return true;
}

bool FileManager::addZipBuf(const char *mount_name, const zv::bytes &data, bool check_sign)
{
  ZvPathSet names;
  return addZipBuf(mount_name, data, names, check_sign);
}

bool FileManager::addZipBuf(const char *mount_name, const zv::bytes &data, ZvPathSet &names, bool check_sign)
{
  if (!mount_name_ok(mount_name) || data.empty())
    return false;
  zip_t *za = nullptr;
  if (!openZipBuffer(nullptr, data, true, za))
    return false;
  // As in addZip, the manager's setting and the caller's must both ask for the check, but here
  // nobody is asked to confirm.
  if (check_sign && checkSigns && !zipsign_check_mem(data))
  {
    zip_discard(za);
    return false;
  }
  addZipFiles(mount_name, za, &names);
  zip_discard(za);
  return true;
}

// Mounts what can be read and skips the rest with a log line, so true does not mean that every
// entry is there; names receives the ones that were mounted.
bool FileManager::addZipFiles(const zv::string &mount_name, zip_t *archive, ZvPathSet *names)
{
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) !=
                                                                      (ZIP_STAT_NAME | ZIP_STAT_SIZE))
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't retrieve information about file #%d in .zip", int(i));
      continue;
    }
    const ZvPath name = mounted_name(mount_name, st.name);
    // The size comes from the archive's own table: it is checked before anything is allocated for it.
    if (!reserve(st.size))
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't read %s from .zip", name.c_str());
      continue;
    }
    zip_file_t *f = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (!f)
    {
      release(st.size);
      logmessage(LOGLEVEL_DEBUG, "Couldn't open %s in .zip", name.c_str());
      continue;
    }
    auto stream = std::make_unique<MemGeneralLoadCB>();
    bool ok = true;
    // An empty entry needs no read and is mounted as an empty stream.
    if (st.size)
    {
      stream->resize(int(st.size));
      ok = zip_fread(f, stream->data(), st.size) == zip_int64_t(st.size);
    }
    zip_fclose(f);
    if (!ok)
    {
      release(st.size);
      logmessage(LOGLEVEL_DEBUG, "Couldn't read %s from .zip", name.c_str());
      continue;
    }
    mount(name, std::move(stream));
    if (names)
      names->insert(name);
  }
  return true;
}

// Folders.

bool FileManager::addFolder(const char *mount_name, const ZvPath &folder)
{
  if (!mount_name_ok(mount_name))
    return false;
  const ZvPath path = folder.full() ? folder : ZvPath::combine(ZvFs::getCurrentDir(), folder.str());
  if (!ZvFs::fileExists(path))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't mount folder %s, it doesn't exist", path.c_str());
    return false;
  }
  // Folders carry no signature, so unless the manager trusts them each one has to be confirmed.
  if (!trustFolders && !confirmMountFolder(path))
    return false;
  return addFiles(mount_name, path);
}

bool FileManager::addFiles(const zv::string &mount_name, const ZvPath &folder)
{
  for (const ZvPath &file : ZvFs::findFiles(folder, "*", true))
  {
    const int64_t size = ZvFs::getFileSize(file);
    // A file that can't be sized or doesn't fit the limits is left out without a log line.
    if (size < 0 || !reserve(uint64_t(size)))
      continue;
    zv::bytes bytes;
    // A file that changed size since it was measured is dropped, so that the bytes booked match
    // the bytes mounted.
    if (!ZvFs::loadFile(file, bytes) || bytes.size() != uint64_t(size))
    {
      release(uint64_t(size));
      continue;
    }
    ZvPath name(mount_name);
    // The path below the folder is kept, so files of the same name in different subfolders stay
    // apart.
    name.append(ZvPath::relative(file, folder).str());
    mount(name, std::make_unique<MemGeneralLoadCB>(bytes.data(), int(bytes.size())));
  }
  return true;
}
