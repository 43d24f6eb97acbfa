// Certificate-authority bundles of the launcher: a bundle file registered with the SDK HTTP client for host
// names, by default for the content-delivery hosts of the game files.
#pragma once
#include <stddef.h>

constexpr const char *LAUNCHER_CA_BUNDLE = "ca-bundle.crt";

// The default content-delivery hosts (the build's list) and their count.
const char **launcher_get_default_cdn_ca_hosts(size_t &count);
// Registers ca_file (null: "ca-bundle.crt", relative to the working folder) for `count` hosts (null: the default
// hosts); false, with a log line, when the file does not exist.
bool launcher_add_ca(const char **hosts, size_t count, const char *ca_file);
