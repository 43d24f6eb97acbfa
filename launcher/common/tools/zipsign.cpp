// zipsign: signs zip archives in place for the launcher, the signature going into the archive comment.
//   zipsign [--pass-file FILE] KEY.pem ARCHIVE...
// The key is an RSA private key in PEM form (PKCS#1 or PKCS#8); an encrypted key takes its pass phrase from the
// first line of FILE. Each archive's result is printed; the exit code is 0 when all were signed, 1 when one
// failed, 2 for a wrong command line.
#include <zipSignWriter.h>
#include <debug/tmv_log.h>
#include <stdio.h>
#include <string.h>

namespace
{
int print_line(int, const char *fmt, const void *args, int n, const char *, int)
{
  char buf[4096];
  TamroSafeArg::mixed_print_fmt(buf, int(sizeof(buf)), fmt ? fmt : "", static_cast<const TamroSafeArg *>(args), n);
  fprintf(stderr, "%s\n", buf);
  return 0;
}

int usage()
{
  fprintf(stderr, "usage: zipsign [--pass-file FILE] KEY.pem ARCHIVE...\n");
  return 2;
}
} // namespace

int main(int argc, char **argv)
{
  debug_set_log_callback(print_line);
  int i = 1;
  ZvPath passFile;
  if (i < argc && strcmp(argv[i], "--pass-file") == 0)
  {
    if (i + 1 >= argc)
      return usage();
    passFile = ZvPath(argv[i + 1]);
    i += 2;
  }
  if (argc - i < 2 || argv[i][0] == '-')
    return usage();
  const ZvPath key(argv[i++]);
  int rc = 0;
  for (; i < argc; i++)
  {
    const bool ok = zipsign_sign(ZvPath(argv[i]), key, passFile);
    printf("%s %s\n", ok ? "signed" : "FAILED", argv[i]);
    rc |= ok ? 0 : 1;
  }
  return rc;
}
