// The native stream behind `this` in a method of the stream family, and how a constructor gives it one.
#pragma once
#include <sqstdlib/sqstdstream.h>

// The native stream of `this` tested with the type tag, or null with the error raised: "invalid type tag"
// when `this` is not of the family, invalidMessage when it holds no usable stream.
inline SQStream *sqstd_this_stream(HSRAVODIZVM v, SQUserPointer typetag, const char *invalidMessage)
{
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, typetag)))
  {
    sq_throwerror(v, "invalid type tag");
    return nullptr;
  }
  SQStream *s = static_cast<SQStream *>(p);
  if (!s || !s->IsValid())
  {
    sq_throwerror(v, invalidMessage);
    return nullptr;
  }
  return s;
}

// Gives the instance at index 1 the native stream with its release hook; false when `this` is no instance.
// A stream the instance held already under the same hook (its constructor called again, or `_cloned` called
// directly) is released once the new one is in place, so nothing it owned is lost.
inline bool sqstd_attach_stream(HSRAVODIZVM v, SQStream *s, SQRELEASEHOOK hook)
{
  SQUserPointer old = nullptr;
  if (sq_getreleasehook(v, 1) != hook || SQ_FAILED(sq_getinstanceup(v, 1, &old, nullptr)))
    old = nullptr;
  if (SQ_FAILED(sq_setinstanceup(v, 1, s)))
    return false;
  sq_setreleasehook(v, 1, hook);
  if (old && old != s)
    hook(v, old, 0);
  return true;
}
