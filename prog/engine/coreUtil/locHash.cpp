/*
 * Makes seeded wyhash the default behind the replaceable key-hash pointer.
 */
#include "locHash.h"
#include <hash/tmv_wyhash.h>

uint64_t loc_wyhash_key(const char *key, size_t len) { return wyhash(key, len, LOC_HASH_SEED); }

uint64_t (*loc_key_hasher)(const char *key, size_t len) = &loc_wyhash_key;
