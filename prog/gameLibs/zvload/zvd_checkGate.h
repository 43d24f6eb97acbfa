// The result of a torrent's files check, held back while its download sets the torrent up: libtorrent connects a
// torrent's HTTP seeds when its check ends, but not while the torrent is still paused, and then only at its next
// tick, up to half a second later. A download with HTTP seeds and no forced peers opens the gate once it has
// resumed its torrent, any other download before; a torrent registered without a gate gets its result at once.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

class ZvdCheckGate
{
public:
  // The disk I/O's side: deliver runs now when the gate is open, else when it opens.
  void pass(std::function<void()> deliver);
  // The download's side: runs what was held; what is passed later runs at once.
  void open();
  // The disk I/O stops: what is held is dropped, and nothing passed runs any more.
  void drop();

private:
  std::mutex mutex;
  bool opened = false;
  bool dropped = false;
  std::vector<std::function<void()>> held;
};
