// What the transfer shares with the client inside the library.
#pragma once
#include <zovix2/zv_http.h>
#include <curl/curl.h>

namespace zv
{
// The client while it exists (also during its destruction), without creating one.
ZvHttp *http_live_client();
} // namespace zv

// libcurl's debug function in verbose mode: text lines and header lines with secrets hidden, never bodies.
int zvHttpCurlDebug(CURL *handle, curl_infotype kind, char *bytes, size_t size, void *user);
