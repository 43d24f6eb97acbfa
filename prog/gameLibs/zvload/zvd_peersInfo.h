// The peers of a running download, handed to the host, which releases the list with free().
#pragma once
#include "zvd_downloader.h"
#include <zovix2/zv_types.h>

class ZvdPeersInfo : public IZovix2DownloaderPeers
{
public:
  virtual ~ZvdPeersInfo() = default;
  unsigned count() override { return unsigned(peers.size()); }
  const Zovix2DownloaderPeerInfo *at(unsigned i) override { return i < peers.size() ? &peers[i] : nullptr; }
  void free() override { delete this; }

  // A zeroed entry with the address and the client name cut to fit their fields.
  Zovix2DownloaderPeerInfo &add(const zv::string &address, const zv::string &client);

  zv::vector<Zovix2DownloaderPeerInfo> peers;
};
