// The module's process-wide state and the records of its requests and fetches. Everything here is touched
// on the main thread only, except a fetch's result, which the polling thread writes into its own record.
#pragma once
#include <atomic>
#include <memory>
#include <nivlo/http/sqHttpClient.h>
#include <sqbind/sqbindFunction.h>
#include <sqbind/sqbindObject.h>
#include <sqstdlib/sqstdblobimpl.h>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace bindnivlo
{
struct Request
{
  int64_t handle = 0;
  Sqbind::Function callback;
  Sqbind::Object context;
  std::string respEventId;
  std::vector<std::string> strings;
  bool waitable = false;
  HSRAVODIZVM vm = nullptr; // the calling VM; null once it has shut down
  // The body: written into the result's blob as it arrives on the VM's thread, so that it is never copied;
  // once a chunk arrives elsewhere or the VM shuts down, it is kept in spill instead.
  Sqbind::Object body;
  SQBlob *bodyBlob = nullptr;
  int64_t bodyBytes = 0;
  int64_t announcedBytes = 0; // a plain Content-Length within the limit, 0 without one
  bool spilled = false;
  std::vector<char> spill;
};

// Moves what the request's blob holds into its spill, once (before its VM closes).
void spill_body(Request &req);

struct FetchCtx
{
  HSRAVODIZVM vm = nullptr;
  HSQOBJECT future{}; // pinned while hasFuture
  bool hasFuture = false;
  std::atomic<bool> detached{false}; // left by a VM shutdown that timed out: its result is dropped
  int32_t status = 0;
  int32_t httpCode = 0;
  std::vector<char> body;
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t handle = 0;
};

using HostSet = std::unordered_set<std::string>;

struct HttpModuleState
{
  std::vector<std::unique_ptr<Request>> activeRequests;
  std::vector<std::unique_ptr<FetchCtx>> activeFetches;
  std::vector<std::pair<HSRAVODIZVM, HostSet>> whitelists; // sorted by VM
  bool blockingWaitMode = false;
  HttpModuleLimits limits;
};

// Made on first use and never destroyed, so that the client's clean-up at exit still finds it.
HttpModuleState &http_state();
// The VM's whitelist, null when it has none.
const HostSet *find_whitelist(HSRAVODIZVM vm);
// The whitelist check of a redirect target (no script error).
bool is_url_allowed_by(const HostSet &hosts, const char *url);
// Redirect targets of a whitelisted VM go through the same list.
void guard_redirects(HSRAVODIZVM vm, httprequests::AsyncRequestParams &params);

// A result's body: a blob of the VM that already holds it, or bytes that a new blob gets.
struct ResultBody
{
  const Sqbind::Object *blob = nullptr;
  const char *bytes = nullptr;
  size_t size = 0;
};

// Pushes a new table with status, http_code, [context], [headers], [body], its reference marked frozen.
void push_result_table(HSRAVODIZVM vm, int status, int httpCode, const Sqbind::Object *context,
  const std::vector<std::pair<std::string, std::string>> &headers, const ResultBody &body);
// Fills the table held by obj the same way.
void fill_result_table(Sqbind::Object &obj, int status, int httpCode, const Sqbind::Object *context,
  const std::vector<std::pair<std::string, std::string>> &headers, const ResultBody &body);
std::vector<std::pair<std::string, std::string>> copy_headers(const httprequests::StringMapView &headers);

// The script functions.
SQInteger http_request(HSRAVODIZVM vm);
SQInteger http_fetch(HSRAVODIZVM vm);
SQInteger http_download(HSRAVODIZVM vm);
void settle_fetch_on_vm(void *ctx);

// Default request parameters of the module: method POST, all flags on, no time-outs.
httprequests::AsyncRequestParams default_request_params();
// parse_http_params over the table at stack index idx, starting from the defaults.
bool parse_http_params_at(HSRAVODIZVM vm, SQInteger idx, httprequests::AsyncRequestParams &out,
  std::vector<std::string> &strings);
} // namespace bindnivlo
