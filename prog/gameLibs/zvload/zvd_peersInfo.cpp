/*
 * Appends zeroed peer records with cut, zero-terminated strings; the reference handed back holds
 * only until the next add, which may move the vector's storage.
 */
#include "zvd_peersInfo.h"
#include <string.h>

namespace
{
template <size_t N>
void copy_cut(char (&to)[N], const zv::string &from)
{
  const size_t n = std::min(from.size(), N - 1);
  memcpy(to, from.data(), n);
  to[n] = 0;
}
} // namespace

Zovix2DownloaderPeerInfo &ZvdPeersInfo::add(const zv::string &address, const zv::string &client)
{
  Zovix2DownloaderPeerInfo &p = peers.emplace_back();
  memset(&p, 0, sizeof(p));
  copy_cut(p.address, address);
  copy_cut(p.client, client);
  return p;
}
