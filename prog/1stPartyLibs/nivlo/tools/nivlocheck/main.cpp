/*
 * Passes the command line, less the program name, to the checker.
 */
#include "nivlocheck.h"

int main(int argc, char **argv) { return nivlocheck_run(argc - 1, argv + 1, stdout, stderr); }
