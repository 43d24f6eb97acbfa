/*
 * Builds dump paths of the form directory/uuid.dmp, taking a fresh UUIDv7 on each update so that
 * successive dumps get different names.
 */
#include <breakpad/minidumpDescriptor.h>
#include <uuidv7.h>
#include <stdio.h>
#include <string.h>

crashdump::MinidumpDescriptor::MinidumpDescriptor(const char *directory)
{
  dir[0] = file[0] = 0;
  // A null, empty or overlong directory leaves dir empty, and updatePath() then leaves file empty.
  if (directory && *directory && strlen(directory) < sizeof(dir))
    strcpy(dir, directory);
  updatePath();
}

void crashdump::MinidumpDescriptor::updatePath()
{
  if (!dir[0])
    return;
  unsigned char uuid[16];
  char text[40];
  uuidv7(uuid);
  uuidv7_snprintf(uuid, text, int(sizeof(text)));
  const size_t len = strlen(dir);
  snprintf(file, sizeof(file), "%s%s%s.dmp", dir, len && dir[len - 1] == '/' ? "" : "/", text);
}
