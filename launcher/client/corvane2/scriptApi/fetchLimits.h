// The sizes and the time that the launcher's own fetches may take: each what its answers need, with room.
#pragma once
#include <stdint.h>

// Decoded bytes of a news page and of a page's resource other than an image.
constexpr uint64_t NEWS_MAX_SIZE = 8ull << 20;
constexpr uint64_t PAGE_RESOURCE_MAX_SIZE = 8ull << 20;
// An image file: what the HTML engine's pixel budget (4096 x 4096) can take, compressed.
constexpr uint64_t PAGE_IMAGE_MAX_SIZE = 64ull << 20;
// The version check's answer is one version text.
constexpr uint64_t VERSION_ANSWER_MAX_SIZE = 8ull << 10;
// The launcher's update package, checked in memory before it is stored.
constexpr uint64_t LAUNCHER_PACKAGE_MAX_SIZE = 128ull << 20;

// Seconds for one fetch of a small thing (news, a page resource, the version, a manifest); settings.blk
// "fetchTimeoutSec" changes it, 0 meaning none.
constexpr uint32_t FETCH_TIMEOUT_DEFAULT_SEC = 120;
extern uint32_t launcher_fetch_timeout_sec;

class IHttpCallback;
// An asynchronous GET of one small thing within its size limit and the fetch time limit: the client's handle.
void *launcher_fetch_get(const char *url, uint64_t maxSize, IHttpCallback *cb);
