// Seeds a game with a plain libtorrent session (libtorrent's own storage) on 127.0.0.1 until SIGINT or SIGTERM:
// zvd_lt_seed <game.zvp> <folder>, the folder holding the torrent's top folder. Prints "port N" once it seeds.
#include <testKit/zvd_ltSeed.h>
#include <zovix2/zv_fs.h>
#include <libtorrent/torrent_status.hpp>
#include <testKit/zvd_stopSignals.h>
#include <stdio.h>

namespace lt = libtorrent;

int main(int argc, char **argv)
{
  if (argc != 3)
  {
    fprintf(stderr, "usage: zvd_lt_seed <game.zvp> <folder>\n");
    return 2;
  }
  ZvdStopSignals stop;

  zv::bytes bytes;
  lt::error_code ec;
  if (!ZvFs::loadFile(ZvPath(argv[1]), bytes))
  {
    fprintf(stderr, "zvd_lt_seed: cannot read %s\n", argv[1]);
    return 1;
  }
  auto ti = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), ec, lt::from_span);
  if (ec)
  {
    fprintf(stderr, "zvd_lt_seed: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  zvdtest::PlainSeed seed(ti, argv[2]);
  if (!zvdtest::wait_for([&] { return seed.handle.status().is_seeding; }, 120))
  {
    fprintf(stderr, "zvd_lt_seed: the files below %s do not make the whole game\n", argv[2]);
    return 1;
  }
  printf("port %d\n", seed.port());
  fflush(stdout);
  stop.wait();
  printf("uploaded %lld bytes\n", (long long)seed.handle.status().total_payload_upload);
  return 0;
}
