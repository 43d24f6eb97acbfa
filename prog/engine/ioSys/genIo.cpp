/*
 * Checks a string length against the data left and returns the room, or -1 when the total size is
 * unknown.
 */
#include <ioSys/tmv_genIo.h>

int IGenLoad::stringRoomLeft(int len)
{
  int64_t size = getTargetDataSize();
  int pos = size >= 0 ? tell() : 0;
  if (len < 0)
    throw LoadException("invalid string length", pos);
  if (size < 0)
    return -1;
  int64_t left = size - pos;
  if (int64_t(len) > left)
    throw LoadException("string length beyond end of data", pos);
  return int(left);
}
