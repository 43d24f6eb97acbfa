// Single values out of a package manifest (a bencoded ".zvp" file with a
// dictionary at the top), for native code and as the script module
// "zvpfile_parse" (getStr, getInt). Key paths are split at '/', empty parts
// counting for nothing; only dictionaries can be walked.
#pragma once
#include <stdint.h>

struct be_node;
class SqModules;

// The decoded manifest read through the file layer, or null.
be_node *zvp_load(const char *file_name);
// The node at the key path of a dictionary tree, or null.
const be_node *zvp_get(const be_node *tree, const char *path);
const char *zvp_get_str(const be_node *tree, const char *path);
const int64_t *zvp_get_int(const be_node *tree, const char *path);
void zvp_free(be_node *tree);

namespace bindnivlo
{
bool register_zvpfile_module(SqModules *modules);
} // namespace bindnivlo
