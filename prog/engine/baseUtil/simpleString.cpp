#include <util/tmv_simpleString.h>

SimpleString::~SimpleString()
{
  if (mStr)
    strmem->free(mStr);
}

void SimpleString::setStr(const char *s)
{
  char *copy = (s && *s) ? str_dup(s, strmem) : nullptr; // before the free: `s` may be our own text
  if (mStr)
    strmem->free(mStr);
  mStr = copy;
}
