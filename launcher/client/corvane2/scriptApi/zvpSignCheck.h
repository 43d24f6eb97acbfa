// checkZvpSign of "launcher.zvdownload": the signed manifest check of a game's manifest file with the key the
// script gives; and the check of every fetched manifest against the build's manifest key.
#pragma once
#include <zovix2/zv_types.h>

// The PEM public key fetched manifests must be signed with; empty (the default build) checks none.
extern const char *const zvpsign_manifest_key;

// False unless all three are non-empty; else whether the game's manifest carries a valid signature under key
// (PEM text of an RSA public key).
bool check_zvp_sign(const char *folder, const char *name, const char *key);
// True when the build names no manifest key, or when the manifest carries a valid signature under it.
bool zvp_manifest_key_check(const zv::bytes &manifest);
