// The downloader's test host; see zvd_host.h in the test kit.
#include <zvd_host.h>

int main(int argc, char **argv) { return zvd_host_main(argc, argv, stdout, stderr); }
