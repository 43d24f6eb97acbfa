// An HTTP seed on 127.0.0.1 until SIGINT or SIGTERM: zvd_http_seed <path prefix> <folder> [bytes per second]
// serves the files below the folder under the prefix (GET and HEAD, one byte range), at most at the given rate.
// Prints "url http://127.0.0.1:PORT" once it listens, and the bytes it served when it stops.
#include <loopbackServer/loopback_server.h>
#include <testKit/zvd_stopSignals.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
  if ((argc != 3 && argc != 4) || argv[1][0] != '/')
  {
    fprintf(stderr, "usage: zvd_http_seed </path/prefix/> <folder> [bytes per second]\n");
    return 2;
  }
  ZvdStopSignals stop;

  loopback::Server server;
  if (!server.start())
  {
    fprintf(stderr, "zvd_http_seed: %s\n", server.lastError().c_str());
    return 1;
  }
  server.routeFolder(argv[1], argv[2]);
  if (argc == 4)
    server.setFileRate(strtoull(argv[3], nullptr, 10));
  printf("url %s\n", server.url("").c_str());
  fflush(stdout);
  stop.wait();
  server.stop();
  printf("served %llu bytes in %zu requests\n", (unsigned long long)server.bytesServed(), server.requestCount());
  return 0;
}
