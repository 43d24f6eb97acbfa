#include "sqobject.h"

// The mask bits of one type letter; 0 for a character that is no type letter.
static SQInteger typemask_letter_bits(char c)
{
  switch (c)
  {
    case 'o': return _RT_NULL;
    case 'i': return _RT_INTEGER;
    case 'f': return _RT_FLOAT;
    case 'n': return _RT_FLOAT | _RT_INTEGER;
    case 'b': return _RT_BOOL;
    case 's': return _RT_STRING;
    case 't': return _RT_TABLE;
    case 'a': return _RT_ARRAY;
    case 'u': return _RT_USERDATA;
    case 'c': return _RT_CLOSURE | _RT_NATIVECLOSURE;
    case 'g': return _RT_GENERATOR;
    case 'p': return _RT_USERPOINTER;
    case 'v': return _RT_THREAD;
    case 'y': return _RT_CLASS;
    case 'x': return _RT_INSTANCE;
    case 'r': return _RT_WEAKREF;
    default: return 0;
  }
}

// A malformed text leaves `res` as it was.
bool CompileTypemask(sqvector<SQInteger> &res, const char *typemask)
{
  const sqvector<SQInteger>::size_type before = res.size();
  SQInteger mask = 0;
  for (const char *p = typemask; *p; p++)
  {
    const char c = *p;
    if (c == ' ')
      continue;
    if (c == '.')
    {
      res.push_back(SQInteger(-1));
      mask = 0;
      continue;
    }
    const SQInteger bits = typemask_letter_bits(c);
    if (!bits)
    {
      res.resize(before);
      return false;
    }
    mask |= bits;
    if (p[1] == '|')
    {
      p++;
      if (!p[1])
      {
        res.resize(before); // a bar must be followed by another letter
        return false;
      }
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
  return true;
}
