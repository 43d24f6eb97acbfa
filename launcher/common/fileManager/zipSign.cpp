/*
 * Both checks end in the replaceable checker: the file check loads the whole archive and passes
 * its bytes to the memory check. Without a checker, or without a readable file, the answer is
 * false.
 */
#include "zipSign.h"
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>

bool (*zipsign_checker)(const zv::bytes &data) = nullptr;

bool zipsign_check_mem(const zv::bytes &data)
{
  if (zipsign_checker)
    return zipsign_checker(data);
  logmessage(LOGLEVEL_DEBUG, "No archive signature checker: %d bytes archive refused", int(data.size()));
  return false;
}

bool zipsign_check(const ZvPath &archive)
{
  zv::bytes data;
  if (!ZvFs::loadFile(archive, data))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't read %s for its signature check", archive.c_str());
    return false;
  }
  return zipsign_check_mem(data);
}
