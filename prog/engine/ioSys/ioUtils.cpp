/*
 * Copies a stream or writes zeros in pieces of at most 32768 bytes through a stack buffer; a size
 * of zero or less moves nothing.
 */
#include <ioSys/tmv_ioUtils.h>
#include <string.h>

static constexpr int COPY_PIECE = 32768;

void copy_stream_to_stream(IGenLoad &from, IGenSave &to, int size)
{
  char buf[COPY_PIECE];
  while (size > 0)
  {
    int n = size < COPY_PIECE ? size : COPY_PIECE;
    from.read(buf, n);
    to.write(buf, n);
    size -= n;
  }
}

void write_zeros(IGenSave &to, int size)
{
  char buf[COPY_PIECE];
  // Only the part that will be written is cleared.
  memset(buf, 0, size < COPY_PIECE ? (size > 0 ? size : 0) : COPY_PIECE);
  for (; size > COPY_PIECE; size -= COPY_PIECE)
    to.write(buf, COPY_PIECE);
  if (size > 0)
    to.write(buf, size);
}
