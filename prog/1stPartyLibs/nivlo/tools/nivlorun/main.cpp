#include "nivlorun.h"

int main(int argc, char **argv)
{
  NivloRunOptions opts;
  if (!nivlorun_parse_args(argc - 1, argv + 1, opts, stderr))
    return NIVLORUN_COMPILE_ERROR;
  return nivlorun_run(opts, stdout, stderr);
}
