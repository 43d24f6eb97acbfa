// Signed package manifests: a bencoded manifest is one dictionary whose top-level entry "sign" holds an RSA
// signature (PKCS#1 v1.5, SHA-256) over the manifest with that entry cut out. The key is the caller's.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

// Loads the whole file and checks it; false without a line when it cannot be read.
bool zvpsign_check(const ZvPath &path, const char *publicKeyPem);
// Walks the manifest (bounded: lengths checked against what remains, nesting limited, nothing built). On a
// well-formed manifest with its signature the entry is cut out of data, which is then the signed content; on
// any other input data is left as it was. "sign" below the top level is data and stays hashed.
bool zvpsign_check_mem(zv::bytes &data, const char *publicKeyPem);

// Containers deeper than this break the walk.
constexpr int ZVPSIGN_MAX_DEPTH = 128;
