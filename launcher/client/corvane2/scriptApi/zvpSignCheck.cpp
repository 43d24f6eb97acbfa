/*
 * Tests manifest signatures, a game's file on disk under the caller's key or fetched bytes under
 * the build's key, and answers with a plain bool.
 */
#include "zvpSignCheck.h"
#include "zvdownloadModule.h"
#include <zvpSign.h>
#include <debug/tmv_log.h>

bool check_zvp_sign(const char *folder, const char *name, const char *key)
{
  if (!folder || !*folder || !name || !*name || !key || !*key)
    return false;
  // The name is one plain path component: the file checked lies in the folder.
  if (!zvdownload_args_ok(folder, name))
    return false;
  return zvpsign_check(getZvpPath(folder, name), key);
}

bool zvp_manifest_key_check(const zv::bytes &manifest)
{
  if (!zvpsign_manifest_key || !*zvpsign_manifest_key)
    return true;
  // The manifest parameter is const, so the signature check works on a copy of its own.
  zv::bytes signedContent = manifest;
  if (zvpsign_check_mem(signedContent, zvpsign_manifest_key))
    return true;
  logmessage(LOGLEVEL_DEBUG, "Manifest refused: its signature doesn't pass");
  return false;
}
