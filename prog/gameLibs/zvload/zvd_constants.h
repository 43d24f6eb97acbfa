// Values the downloader's parts share.
#pragma once
#include <stddef.h>
#include <stdint.h>

// File contents are streamed in steps of this many bytes.
constexpr size_t ZVD_IO_STEP = 1048576;
// Port of the public DHT bootstrap router.
constexpr int ZVD_DHT_ROUTER_PORT = 6881;
constexpr const char *ZVD_DHT_ROUTER = "router.bittorrent.com";
constexpr uint16_t ZVD_DEFAULT_PORT_FROM = 27032;
constexpr uint16_t ZVD_DEFAULT_PORT_TO = 27042;
constexpr const char *ZVD_OBSOLETE_FOLDER = ".obsolete";
