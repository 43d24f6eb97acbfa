/*
 * Supplies the positioning and block calls that sequential streams do not support: they raise an
 * assertion, and those with a result return 0 if execution continues. The exception is seekrel on
 * a load stream, which moves forward by reading and dropping bytes.
 */
#include <ioSys/tmv_seqIo.h>
#include <debug/tmv_fatal.h>

static void issueFatal() { G_ASSERT(0 && "restricted by design"); }

int ISequentialLoad::tell()
{
  issueFatal();
  return 0;
}
void ISequentialLoad::seekto(int) { issueFatal(); }
void ISequentialLoad::seekrel(int ofs)
{
  if (ofs < 0)
  {
    issueFatal();
    return;
  }
  // Skipping 10000 bytes takes reads of 4096, 4096 and 1808.
  char buf[4096];
  while (ofs > 0)
  {
    int n = ofs < int(sizeof(buf)) ? ofs : int(sizeof(buf));
    read(buf, n);
    ofs -= n;
  }
}
int ISequentialLoad::beginBlock(unsigned *)
{
  issueFatal();
  return 0;
}
void ISequentialLoad::endBlock() { issueFatal(); }
int ISequentialLoad::getBlockLength()
{
  issueFatal();
  return 0;
}
int ISequentialLoad::getBlockRest()
{
  issueFatal();
  return 0;
}
int ISequentialLoad::getBlockLevel()
{
  issueFatal();
  return 0;
}

int ISequentialSave::tell()
{
  issueFatal();
  return 0;
}
void ISequentialSave::seekto(int) { issueFatal(); }
void ISequentialSave::seektoend(int) { issueFatal(); }
void ISequentialSave::beginBlock() { issueFatal(); }
void ISequentialSave::endBlock(unsigned) { issueFatal(); }
int ISequentialSave::getBlockLevel()
{
  issueFatal();
  return 0;
}
