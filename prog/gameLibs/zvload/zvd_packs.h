// Pack names carried by file tags: a tag "pack_" followed by a name puts the file into that pack.
#pragma once
#include <zovix2/zv_types.h>

// The text after a leading "pack_" (any letter case) inside the tag, or null when the tag names no pack.
// A name that could act as a path ('/', '\\', a NUL or control byte, "." or "..") names no pack either:
// pack names become file names in the packs folder.
const char *get_pack_name(const zv::string &tag);
// "pack_" followed by the pack name.
zv::string get_pack_tag(const char *pack);

// True when the tag starts with "pack_" (any letter case) and something follows it.
bool zvd_has_pack_prefix(const zv::string &tag);
// True when the name can be a pack's name, that is a plain file name stem.
bool zvd_valid_pack_name(const char *name, size_t length);
