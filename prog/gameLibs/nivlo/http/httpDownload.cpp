// httpDownload: a GET streamed into a file beside the target, moved over it when the transfer succeeds, with
// progress and done events on the event bus.
#include "httpModuleState.h"
#include <algorithm>
#include <debug/tmv_log.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <perfMon/tmv_refClock.h>
#include <sqbind/sqbind.h>
#include <sqstdlib/sqstdaux.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <util/tmv_delayedAction.h>

namespace bindnivlo
{
namespace
{
// The partial file's suffix: an existing file at the target is never cut by a download that fails.
const char PART_SUFFIX[] = ".part";
// The SDK client's rules for a connection and a stalled transfer: a download that waits for a silent server
// ends with an error instead of never.
const int32_t CONNECT_TIMEOUT_MS = 15000;
const int32_t LOW_SPEED_LIMIT = 64; // bytes a second...
const int32_t LOW_SPEED_TIME = 10;  // ...for this many seconds
// The disk is asked for its free space again after this many bytes written, or when the room counted down
// from its last answer comes this close to the reserve: there the answer must be the disk's own.
const uint64_t ROOM_RECHECK_BYTES = uint64_t(4) << 20;

// Free bytes for an unprivileged writer on the disk that holds folder; UINT64_MAX when it cannot be told.
uint64_t free_disk_bytes(const std::string &folder)
{
  struct statvfs st;
  if (statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0)
    return UINT64_MAX;
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

struct DownloadRequestData
{
  int64_t handle = 0;
  std::string id;
  std::string doneEventId;
  std::string progressEventId;
  std::string filepath;
  std::string partPath;
  std::string folder;
  uint64_t diskReserve = 0; // free bytes the download leaves on its disk; 0: none
  uint64_t room = 0;        // free bytes above the reserve as last asked, less what was written since
  uint64_t writtenSinceAsked = 0;
  bool roomAsked = false;
  bool preallocateFile = true;
  bool stopped = false;       // the download was ended from its own callbacks: later bytes are dropped
  bool failedForSpace = false; // ...because the disk's reserve would be passed
  df_handle file = nullptr;
  int64_t downloaded = 0;
  int32_t updatePeriodMs = 500;
  int32_t lastProgressMs = -1;
};

class DownloadCallback final : public httprequests::IAsyncHTTPCallback
{
public:
  explicit DownloadCallback(std::unique_ptr<DownloadRequestData> d) : data(std::move(d)) {}
  DownloadRequestData &record() { return *data; }

  void onRequestDone(httprequests::RequestStatus status, int httpCode, tmv::Span<const char>,
    const httprequests::StringMapView &) override
  {
    DownloadRequestData &d = *data;
    df_close(d.file);
    d.file = nullptr;
    int shownStatus = d.failedForSpace ? int(httprequests::RequestStatus::FAILED) : int(status);
    if (status == httprequests::RequestStatus::SUCCESS && !d.failedForSpace)
    {
      if (!dd_rename(d.partPath.c_str(), d.filepath.c_str()))
      {
        logerr("Download to '%s' could not be moved into place", d.filepath.c_str());
        dd_erase(d.partPath.c_str());
        shownStatus = int(httprequests::RequestStatus::FAILED);
      }
    }
    else
      dd_erase(d.partPath.c_str());
    sqeventbus::write_event_main_thread(d.doneEventId.c_str(),
      [&](sqeventbus::Value &v)
      {
        sqeventbus::SlotRef(v, "status", SQInteger(shownStatus));
        sqeventbus::SlotRef(v, "http_code", SQInteger(httpCode));
        sqeventbus::SlotRef(v, "id", d.id);
        sqeventbus::SlotRef(v, "downloaded", SQInteger(d.downloaded));
      },
      nullptr);
  }

  void onHttpHeadersResponse(const httprequests::StringMapView &headers) override
  {
    DownloadRequestData &d = *data;
    auto it = headers.find("Content-Length");
    if (d.downloaded > 0 || d.stopped || it == headers.end())
      return;
    const long long length = strtoll(std::string(it->second).c_str(), nullptr, 10);
    // An announced length that would pass the reserve is refused before anything is written.
    if (length <= 0 || !hasRoom(uint64_t(length)) || !d.preallocateFile)
      return;
    // An encoded answer is not preallocated: it grows as it is written.
    if (headers.find("Content-Encoding") != headers.end())
      return;
    // The kernel's seek takes 32 bits: a longer file simply grows as it is written.
    if (length <= INT32_MAX)
    {
      df_seek_to(d.file, int(length - 1));
      const char zero = 0;
      df_write(d.file, &zero, 1);
      df_seek_to(d.file, 0);
    }
  }

  bool onResponseData(tmv::Span<const char> bytes) override
  {
    DownloadRequestData &d = *data;
    if (d.stopped || !hasRoom(bytes.size()))
      return true;
    if (df_write(d.file, bytes.data(), int(bytes.size())) != int(bytes.size()))
    {
      logerr("Writing to the file failed, aborting download");
      stop();
      return true;
    }
    d.downloaded += int64_t(bytes.size());
    d.room -= std::min<uint64_t>(d.room, bytes.size());
    d.writtenSinceAsked += bytes.size();
    if (!d.progressEventId.empty())
    {
      const int now = get_time_msec();
      if (int32_t(uint32_t(now) - uint32_t(d.lastProgressMs)) >= d.updatePeriodMs)
      {
        d.lastProgressMs = now;
        add_delayed_action(make_delayed_action(
          [evt = d.progressEventId, id = d.id, downloaded = d.downloaded]()
          {
            sqeventbus::write_event_main_thread(evt.c_str(),
              [&](sqeventbus::Value &v)
              {
                sqeventbus::SlotRef(v, "downloaded", SQInteger(downloaded));
                sqeventbus::SlotRef(v, "id", id);
              },
              nullptr);
          }));
      }
    }
    return true;
  }

  void release() override { delete this; }

private:
  // The transfer ends at once: the client stops it before it reads on.
  void stop()
  {
    data->stopped = true;
    httprequests::abort_request(data->handle);
  }
  // Whether n more bytes leave the disk's reserve free; otherwise the download stops with an error.
  bool hasRoom(uint64_t n)
  {
    DownloadRequestData &d = *data;
    if (d.diskReserve == 0)
      return true;
    // The disk is not asked for every body chunk: each answer costs a system call on the main thread.
    if (!d.roomAsked || d.writtenSinceAsked >= ROOM_RECHECK_BYTES || d.room < n + ROOM_RECHECK_BYTES)
    {
      const uint64_t free = free_disk_bytes(d.folder);
      d.room = free >= d.diskReserve ? free - d.diskReserve : 0;
      d.writtenSinceAsked = 0;
      d.roomAsked = true;
    }
    if (d.room >= n)
      return true;
    logerr("Download to '%s' stopped: %d more bytes would leave less than the %d bytes kept free on its disk",
      d.filepath.c_str(), int64_t(n), int64_t(d.diskReserve));
    d.failedForSpace = true;
    stop();
    return false;
  }

  std::unique_ptr<DownloadRequestData> data;
};

// Reads a string slot into out; false when it is missing (optional) or of another kind.
SQObjectType read_slot(HSRAVODIZVM vm, const char *key)
{
  sq_pushstring(vm, key, -1);
  if (SQ_FAILED(sq_rawget(vm, 2)))
    sq_pushnull(vm);
  return sq_gettype(vm, -1);
}

std::string top_string(HSRAVODIZVM vm)
{
  const char *s = nullptr;
  SQInteger n = 0;
  sq_getstringandsize(vm, -1, &s, &n);
  sq_poptop(vm);
  return std::string(s, size_t(n));
}
} // namespace

SQInteger http_download(HSRAVODIZVM vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "First (and only) argument must be a table");
  const SQInteger top = sq_gettop(vm);
  auto d = std::make_unique<DownloadRequestData>();
  auto fail = [vm, top](const char *text)
  {
    sq_settop(vm, top);
    return sq_throwerror(vm, text);
  };
  if (read_slot(vm, "url") != OT_STRING)
    return fail("Url is required and must be a string");
  const std::string url = top_string(vm);
  if (SQ_FAILED(is_url_allowed(vm, url.c_str())))
    return SQ_ERROR;
  if (read_slot(vm, "filepath") != OT_STRING)
    return fail("Filepath is required and must be a string");
  d->filepath = top_string(vm);
  if (d->filepath.size() + sizeof(PART_SUFFIX) > DD_MAX_PATH)
    return fail("Filepath is too long");
  char folder[DD_MAX_PATH];
  dd_get_fname_location(folder, d->filepath.c_str());
  if (folder[0] && !dd_dir_exist(folder))
  {
    sq_settop(vm, top);
    return sqstd_throwerrorf(vm, "Directory %s does not exist", folder);
  }
  if (read_slot(vm, "doneEventId") != OT_STRING)
    return fail("doneEventId is required and must be a string");
  d->doneEventId = top_string(vm);
  const SQObjectType progressType = read_slot(vm, "progressEventId");
  if (progressType == OT_STRING)
    d->progressEventId = top_string(vm);
  else if (progressType != OT_NULL)
    return fail("progressEventId must be a string");
  else
    sq_poptop(vm);
  if (read_slot(vm, "id") != OT_STRING)
    return fail("id is required must be a string");
  d->id = top_string(vm);
  const SQObjectType periodType = read_slot(vm, "updatePeriodMs");
  if (periodType == OT_INTEGER)
  {
    SQInteger ms = 0;
    sq_getinteger(vm, -1, &ms);
    d->updatePeriodMs = int32_t(ms);
  }
  else if (periodType != OT_NULL)
    return fail("updatePeriodMs must be an integer");
  sq_poptop(vm);
  const SQObjectType preallocType = read_slot(vm, "preallocateFile");
  if (preallocType == OT_BOOL)
  {
    SQBool b = SQTrue;
    sq_getbool(vm, -1, &b);
    d->preallocateFile = b != SQFalse;
  }
  else if (preallocType != OT_NULL)
    return fail("preallocateFile must be a bool");
  sq_poptop(vm);

  d->partPath = d->filepath + PART_SUFFIX;
  d->folder = folder;
  d->diskReserve = http_state().limits.downloadDiskReserve;
  d->file = df_open(d->partPath.c_str(), DF_WRITE | DF_CREATE);
  if (!d->file)
  {
    sq_settop(vm, top);
    return sqstd_throwerrorf(vm, "Failed to open file %s", d->filepath.c_str());
  }
  httprequests::AsyncRequestParams req = default_request_params();
  req.url = url.c_str();
  req.reqType = httprequests::HTTP_GET;
  req.headers = {{"Content-Type", "application/octet-stream"}};
  // The file gets the bytes the server holds: no encoding is asked for, none decoded.
  req.allowCompression = false;
  req.connectTimeoutMs = CONNECT_TIMEOUT_MS;
  req.lowSpeedLimit = LOW_SPEED_LIMIT;
  req.lowSpeedTime = LOW_SPEED_TIME;
  req.sendResponseInMainThreadOnly = true;
  guard_redirects(vm, req);
  DownloadCallback *cb = new DownloadCallback(std::move(d));
  req.callback = cb;
  const int64_t handle = httprequests::async_request(req);
  if (handle == 0)
  {
    df_close(cb->record().file);
    dd_erase(cb->record().partPath.c_str());
    cb->release();
    return sq_throwerror(vm, "Request refused by the HTTP client");
  }
  cb->record().handle = handle;
  sq_pushinteger(vm, handle);
  return 1;
}
} // namespace bindnivlo
