/*
 * Asks the service for an application's version or package, and applies a package to a folder so
 * that a failure can be undone. checkAppVersion and downloadUpdate each start a request with this
 * object as its callback; checkingVersion then tells the HTTP callbacks which of the two is being
 * answered, and contentType carries the type from the headers to the body. Both fields are shared,
 * so one request should end before the next starts. Applying is a separate call: applyUpdate picks
 * out zip data, and applyZipUpdate checks, saves and unpacks it, remembering each replaced file
 * for restore.
 */
#include "appUpdater.h"
#include <zipSign.h>
#include <zvd_fileUtils.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_httpFallback.h>
#include <zovix2/zv_url.h>
#include <zovix2/zv_zvpmaster.h>
#include <string.h>
#include <strings.h>
#include <zip.h>

namespace
{
const char VERSION_PATH[] = "/launcher/version.php";
const char UPDATE_PATH[] = "/launcher/update.php";

zv::string service_url(const zv::string &base, const char *path)
{
  ZvUrl url(base);
  url.append(path);
  return url.str();
}

bool starts_with(const zv::bytes &data, const char *magic, size_t n)
{
  // The length is tested first, so memcmp never reads past the end of short data.
  return data.size() >= n && memcmp(data.data(), magic, n) == 0;
}

// Moves replaced files back over their destinations, in destination order.
void restore(const zv::map<ZvPath, ZvPath> &backups)
{
  // With nothing replaced there is nothing to undo, and the log gets no restore line.
  if (backups.empty())
    return;
  logmessage(LOGLEVEL_DEBUG, "Update failed, restoring files from backup");
  for (const auto &kv : backups)
  {
    // The destination may already hold the new file, which the move has to replace. A move that
    // fails is logged, and the remaining files are still restored.
    if (ZvFs::moveFile(kv.second, kv.first, true))
      logmessage(LOGLEVEL_DEBUG, "Restored %s from %s", kv.first.c_str(), kv.second.c_str());
    else
      logmessage(LOGLEVEL_DEBUG, "Couldn't rename %s to %s", kv.second.c_str(), kv.first.c_str());
  }
}

// One zip archive read from the checked bytes in memory.
struct ZipReader
{
  zip_t *za = nullptr;
  zip_file_t *entry = nullptr;
  ~ZipReader()
  {
    // An entry is read through its archive, so it is closed before the archive is discarded;
    // zip_discard closes without writing changes.
    closeEntry();
    if (za)
      zip_discard(za);
  }
  void closeEntry()
  {
    if (entry)
      zip_fclose(entry);
    // The null lets this be called again, as happens when failed() closes the entry and the
    // destructor then runs.
    entry = nullptr;
  }
  // The source only borrows the bytes (the 0 tells libzip not to free them), so data must outlive
  // the reader. ZIP_CHECKCONS makes libzip refuse an inconsistent archive, such as one listing the
  // same name twice.
  bool open(const zv::bytes &data, const ZvPath &archive)
  {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    za = src ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
    if (!za)
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't open %s, error %d", archive.c_str(), zip_error_code_zip(&error));
      // Only a successful open hands the source over to the archive, so after a failure it has to
      // be freed here.
      if (src)
        zip_source_free(src);
    }
    zip_error_fini(&error);
    return za != nullptr;
  }
};

// The end of a failed update: the entry closed, what it replaced moved back.
bool failed(ZipReader &zip, const zv::map<ZvPath, ZvPath> &backups)
{
  zip.closeEntry();
  restore(backups);
  return false;
}
} // namespace

AppUpdater::AppUpdater(const zv::string &baseUrl, uint32_t maxRetries) : maxRetries(maxRetries), baseUrl(baseUrl) {}

AppUpdater::AppUpdater(const zv::string &baseUrl, const zv::string_vector &fallbackHosts, const zv::string &fallbackIp,
  uint32_t maxRetries) :
  maxRetries(maxRetries), baseUrl(baseUrl), fallbackHosts(fallbackHosts), fallbackIp(fallbackIp)
{}

void AppUpdater::checkAppVersion()
{
  // Set before the request starts, because the callbacks choose their branch by it.
  checkingVersion = true;
  contentType.clear();
  const zv::string_map params = {{"app_id", getAppId()}};
  // The series of the manifest-master requests: the base host, each fallback host, then the fallback address;
  // it owns itself and reports once.
  auto *request = new ZvFallbackRequest(fallbackHosts, fallbackIp, true);
  // A request that did not start has nothing to end it, so it is deleted here; a started one must
  // not be touched again.
  if (!request->get(service_url(baseUrl, VERSION_PATH), params, this))
    delete request;
}

void AppUpdater::downloadUpdate()
{
  checkingVersion = false;
  // Drops the type of an earlier answer, which would otherwise be passed on with a package that
  // names none.
  contentType.clear();
  zv::string version = getAppVersion();
  if (version.empty())
    version = "-";
  const zv::string_map params = {{"app_id", getAppId()}, {"consist", "1"}, {"ver", version}};
  auto *request = new ZvpmasterGetFile(int(maxRetries), fallbackHosts, fallbackIp);
  if (!request->get(service_url(baseUrl, UPDATE_PATH), params, this))
    delete request;
}

bool AppUpdater::onHttpStart(const zv::string &) { return true; }

void AppUpdater::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  if (!checkingVersion)
  {
    onAppUpdate(body, contentType);
    return;
  }
  const zv::string installed = getAppVersion();
  // Sizes are compared first, which also keeps memcmp inside both buffers. Nothing is trimmed:
  // "1.0" against "1.0\n" is 3 bytes against 4, so it differs.
  onAppVersion(installed.size() != body.size() || memcmp(installed.data(), body.data(), body.size()) != 0);
}

void AppUpdater::onHttpError(const zv::string &, int code)
{
  if (checkingVersion)
    onAppVersionError(code);
  else
    onAppUpdateError(code);
}

void AppUpdater::onHttpEnd(const zv::string &) {}

void AppUpdater::onHttpProgress(const zv::string &, int) {}

bool AppUpdater::onHttpHeaders(const zv::string &, const zv::string_map &headers)
{
  // HTTP header names ignore case, and the length test makes this a match of the whole
  // 12-character name.
  for (const auto &kv : headers)
    if (kv.first.size() == 12 && strncasecmp(kv.first.c_str(), "Content-Type", 12) == 0)
    {
      contentType = kv.second;
      break;
    }
  return true;
}

bool AppUpdater::canUpdateFile(ZvPath &) { return true; }

bool AppUpdater::canWriteFile(const ZvPath &, zv::bytes &) { return true; }

bool AppUpdater::applyUpdate(const zv::bytes &data, const zv::string &mime, const ZvPath &destFolder,
  const ZvPath &tempFolder)
{
  zv::string type = mime;
  // Sniffing is only for a missing type, and needs at least 5 bytes; a type that was given is kept
  // even if the bytes say otherwise.
  if (type.empty() && data.size() > 4)
  {
    if (starts_with(data, "PK\x03\x04", 4))
      type = "application/zip";
    else if (starts_with(data, "MZ", 2))
      type = "application/octet-stream";
  }
  // The match is exact. An executable's type, given or sniffed, serves only the log line below.
  if (type == "application/zip")
    return applyZipUpdate(data, destFolder, tempFolder);
  logmessage(LOGLEVEL_DEBUG, "Unknown update MIME %s", type.c_str());
  return false;
}

// Works through the entries in archive order and returns true once each is applied or skipped.
// Failures before the loop replace nothing; those inside it go through failed(), which moves the
// replaced files back but leaves new files and folders in place. appUpdateStopped is asked again
// between steps, so a stop half-way ends as a failure and restores too.
bool AppUpdater::applyZipUpdate(const zv::bytes &data, const ZvPath &destFolder, const ZvPath &tempFolder)
{
  const zv::string appId = getAppId();
  // Downloaded code is applied only when its signature passes; the bytes checked are the bytes unpacked.
  if (!zipsign_check_mem(data))
  {
    logmessage(LOGLEVEL_DEBUG, "Update of %s not applied: bad signature", appId.c_str());
    return false;
  }
  ZvPath archive = ZvPath::combine(tempFolder, appId);
  archive.setExt(".zip");
  // Earlier archives stay in the temporary folder, so a free name is looked for; an empty result
  // means there is none to use.
  archive = ZvFs::getInexistentFilename(archive);
  if (archive.empty() || appUpdateStopped())
    return false;
  if (!ZvFs::saveFile(archive, data) || appUpdateStopped())
    return false;
  ZipReader zip;
  // The reader works on data, not on the saved copy; from here on the archive path serves only the
  // log lines.
  if (!zip.open(data, archive))
    return false;

  zv::map<ZvPath, ZvPath> backups;
  const zip_int64_t count = zip_get_num_entries(zip.za, 0);
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose name or size libzip can't tell is passed over and does not fail the update.
    if (zip_stat_index(zip.za, zip_uint64_t(i), 0, &st) != 0 ||
        (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
      continue;
    const zv::string name = st.name;
    // Folder entries are opened as well, so every way on to the next entry has to close this one
    // first.
    zip.entry = zip_fopen_index(zip.za, zip_uint64_t(i), 0);
    if (!zip.entry)
    {
      zip_error_t *e = zip_get_error(zip.za);
      logmessage(LOGLEVEL_DEBUG, "Couldn't open file %s in %s. Error %d (%s)", name.c_str(), archive.c_str(),
        zip_error_code_zip(e), zip_error_strerror(e));
      return failed(zip, backups);
    }
    ZvPath dest;
    if (appUpdateStopped() || !zvd_safe_join(destFolder, name, dest))
      return failed(zip, backups);
    if (!canUpdateFile(dest))
    {
      logmessage(LOGLEVEL_DEBUG, "Skipped update of %s", dest.c_str());
      zip.closeEntry();
      continue;
    }
    if (appUpdateStopped())
      return failed(zip, backups);
    // Zip archives mark a folder by a trailing slash. A folder that exists is kept as it is.
    if (name.back() == '/')
    {
      if (!ZvFs::dirExists(dest) && !ZvFs::createTree(dest))
      {
        logmessage(LOGLEVEL_DEBUG, "Couldn't create folder %s", dest.c_str());
        return failed(zip, backups);
      }
      zip.closeEntry();
      continue;
    }
    // A symlink is moved aside too, so that the save below finds no link to write through.
    if (ZvFs::fileExists(dest) || ZvFs::isSymlink(dest))
    {
      ZvPath backup;
      if (appUpdateStopped() || !zvd_move_to_obsolete(dest, destFolder, backup))
        return failed(zip, backups);
      // A later entry for the same destination keeps the first backup: that one is what was there before.
      backups.emplace(dest, backup);
    }
    zv::bytes buf(size_t(st.size));
    // A short read and the -1 of a failed one both differ from the size. An empty entry reads 0 of
    // 0 bytes and gives an empty file.
    if (zip_fread(zip.entry, buf.data(), st.size) != zip_int64_t(st.size))
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't unpack file %s from %s", name.c_str(), archive.c_str());
      return failed(zip, backups);
    }
    if (appUpdateStopped())
      return failed(zip, backups);
    if (!canWriteFile(dest, buf))
    {
      logmessage(LOGLEVEL_DEBUG, "Skipped update of %s", dest.c_str());
      zip.closeEntry();
      continue;
    }
    // An archive need not list its folders: "sub/deep/b.txt" alone has to create "sub/deep" first.
    const ZvPath parent = dest.base();
    if ((!parent.empty() && !ZvFs::dirExists(parent) && !ZvFs::createTree(parent)) || !ZvFs::saveFile(dest, buf))
      return failed(zip, backups);
    logmessage(LOGLEVEL_DEBUG, "Updated %s", dest.c_str());
    // The file is already in place, so a time that can't be set is only logged.
    if ((st.valid & ZIP_STAT_MTIME) && !ZvFs::setFileTime(dest, int64_t(st.mtime)))
      logmessage(LOGLEVEL_DEBUG, "Couldn't set time of %s", dest.c_str());
    zip.closeEntry();
  }
  return true;
}
