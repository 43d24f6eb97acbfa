// The script module "tamro.http": requests, fetches and downloads over the asynchronous HTTP client, and what
// the host calls around a VM's life.
#pragma once
#include <asyncHTTPClient/asyncHTTPClient.h>
#include <sravodiz.h>
#include <stdint.h>
#include <string>
#include <vector>

class SqModules;
namespace Sqbind
{
class Table;
}

namespace bindnivlo
{
void bind_http_client(SqModules *modules);

// The module's limits for every VM of the process, set by the host (none until it does).
struct HttpModuleLimits
{
  // Most response bytes of httpRequest and httpFetch, counted after decoding; a script's smaller
  // maxResponseSize wins; 0: none.
  uint64_t maxResponseSize = 0;
  // Free bytes a download leaves on the disk of its file: it stops with an error before going below; 0: none.
  uint64_t downloadDiskReserve = 0;
};
void http_set_module_limits(const HttpModuleLimits &limits);

// Reads the request keys of the table into out; false when a script error has been raised on vm. The texts
// it makes go to strings, which must live until async_request has returned.
bool parse_http_params(HSRAVODIZVM vm, Sqbind::Table &params, httprequests::AsyncRequestParams &out,
  std::vector<std::string> &strings);
// 0 admits the URL; a negative result means the error has been raised on vm.
SQRESULT is_url_allowed(HSRAVODIZVM vm, const char *url);
// The hosts vm may reach from now on (an empty list refuses every URL); kept until the VM's shutdown.
void http_set_domains_whitelist(HSRAVODIZVM vm, const std::vector<std::string> &hosts);

// Before the VM is closed: its request callbacks and contexts are dropped, its fetches aborted and waited for
// (at most 5 seconds), its whitelist removed.
void http_client_on_vm_shutdown(HSRAVODIZVM vm);
// Polls while a waitable request is active; 0 waits without limit.
void http_client_wait_active_requests(int timeout_ms);
bool http_has_pending_async_fetch();
void http_set_blocking_wait_mode(bool on);
} // namespace bindnivlo
