// How an HTTP request of the SDK reports. The caller owns the callback object and keeps it alive until the
// request's onHttpEnd has returned; callbacks of different requests run on different threads at once.
#pragma once
#include <zovix2/zv_types.h>

// Codes given to onHttpError besides libcurl's own results.
enum : int
{
  ZV_HTTP_ERROR_NO_HANDLE = 2,       // no transfer handle could be created, or the request's thread could not start
  ZV_HTTP_ERROR_STATUS = 22,         // the server answered with a status other than 200
  ZV_HTTP_ERROR_WRITE = 23,          // the receive function refused data
  ZV_HTTP_ERROR_STOPPED = 42,        // cancelled or stopped
  ZV_HTTP_ERROR_TOO_LARGE = 63,      // the answer passed the request's size limit (libcurl's own code for it)
  ZV_HTTP_ERROR_BAD_REQUEST = 43,    // the request itself is unusable (a header with a line break, a refused URL)
  ZV_HTTP_ERROR_REJECTED = 52,       // the caller rejected every answer
  ZV_HTTP_ERROR_NO_ITEM = 78,        // the manifest service has no such item
  ZV_HTTP_ERROR_BAD_ANSWER = 101,    // malformed manifest-service answer
  ZV_HTTP_ERROR_NO_ATTEMPTS = 102,   // the file attempts are used up
};

class IHttpCallback
{
public:
  // False skips the transfer; only onHttpEnd follows.
  virtual bool onHttpStart(const zv::string &url) = 0;
  // Status 200: the whole body.
  virtual void onHttpResponse(const zv::string &url, const zv::bytes &body) = 0;
  virtual void onHttpError(const zv::string &url, int code) = 0;
  // Always the last call for a request.
  virtual void onHttpEnd(const zv::string &url) = 0;
  // 0 to 100; 0 while the total size is unknown.
  virtual void onHttpProgress(const zv::string &url, int percent) = 0;
  // Headers of a status-200 answer, before onHttpResponse; false suppresses onHttpResponse.
  virtual bool onHttpHeaders(const zv::string &url, const zv::string_map &headers)
  {
    (void)url;
    (void)headers;
    return true;
  }

protected:
  ~IHttpCallback() = default;
};
