/*
 * Provides a sleep that signals do not shorten, and a system identity stored as text in a file.
 * setSystemIdPath() has to come first: it accepts the identity in the file or creates a random
 * one, and remembers only the path. getSystemId() then reads the file anew on each call. The
 * remembered path is shared between threads and guarded by a mutex.
 */
#include <zovix2/zv_system.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <mutex>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

namespace
{
std::mutex id_lock;
// As a function-local static the path is constructed on first use, whatever the order of static
// initialisation.
ZvPath &id_path()
{
  static ZvPath path;
  return path;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
} // namespace

void ZvSystem::sleep(unsigned ms)
{
  // Zero sleeps for 30 microseconds. 1500 ms gives 1 s and 500000000 ns.
  const uint32_t us = ms ? uint32_t(ms * 1000u) : 30u;
  timespec ts{time_t(us / 1000000u), long(us % 1000000u) * 1000L};
  // nanosleep writes the remaining time back into ts, so a repeat after a signal sleeps only for
  // the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    ;
}

bool ZvSystem::isSystemIdText(const zv::string &text)
{
  if (text.size() != 36)
    return false;
  for (size_t i = 0; i < text.size(); i++)
  {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_upper_hex(text[i]))
      return false;
  }
  return true;
}

bool ZvSystem::setSystemIdPath(const ZvPath &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
  {
    zv::bytes content;
    // A file that exists but can't be read is not overwritten, as that would destroy its identity.
    if (!ZvFs::loadFile(path, content))
    {
      ZvDebug::out("Couldn't read System ID file %s, its identity is kept", path.c_str());
      std::lock_guard<std::mutex> g(id_lock);
      id_path() = path;
      return true;
    }
    if (isSystemIdText(zv::string(content.begin(), content.end())))
    {
      std::lock_guard<std::mutex> g(id_lock);
      id_path() = path;
      return true;
    }
    ZvDebug::out("System ID file %s holds no valid identity, a new one is made", path.c_str());
  }
  else if (errno != ENOENT && errno != ENOTDIR)
  {
    ZvDebug::out("Couldn't examine System ID file %s, error %d", path.c_str(), errno);
    std::lock_guard<std::mutex> g(id_lock);
    id_path() = path;
    return true;
  }

  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1)
  {
    ZvDebug::out("Couldn't generate random System ID");
    return false;
  }
  // 32 hex digits, 4 dashes and the final zero take 37 bytes.
  char text[40];
  snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3],
    b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  // The path is taken over only after the save worked, so a failure keeps the former one.
  if (!ZvFs::saveFile(path, zv::string(text)))
    return false;
  std::lock_guard<std::mutex> g(id_lock);
  id_path() = path;
  return true;
}

ZvPath ZvSystem::getSystemIdPath()
{
  std::lock_guard<std::mutex> g(id_lock);
  return id_path();
}

zv::string ZvSystem::getSystemId()
{
  // Works on a copy of the path, so the lock is not held while the file is read. Without a path or
  // content the result is just "unknown_".
  const ZvPath path = getSystemIdPath();
  zv::string second;
  zv::bytes content;
  if (!path.empty() && ZvFs::loadFile(path, content) && !content.empty())
    second.assign(content.begin(), content.end());
  return "unknown_" + second;
}
