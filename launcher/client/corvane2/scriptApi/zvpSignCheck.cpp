#include "zvpSignCheck.h"
#include "zvdownloadModule.h"
#include <zvpSign.h>

bool check_zvp_sign(const char *folder, const char *name, const char *key)
{
  if (!folder || !*folder || !name || !*name || !key || !*key)
    return false;
  // The name is one plain path component: the file checked lies in the folder.
  if (!zvdownload_args_ok(folder, name))
    return false;
  return zvpsign_check(getZvpPath(folder, name), key);
}
