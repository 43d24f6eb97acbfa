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

// Gives `this` the new native stream of the class tagged typetag with its release hook; false, with nothing
// changed, when `this` is not an instance of that class or of a script class extending it, or when it holds
// a stream already: a stream keeps the object it was made with for its whole life, so a constructor (or
// `_cloned`) called again cannot free one that a running method or another instance still reads.
inline bool sqstd_attach_stream(HSRAVODIZVM v, SQStream *s, SQUserPointer typetag, SQRELEASEHOOK hook)
{
  if (sq_instanceconstructible(v, 1, typetag) != 0 || SQ_FAILED(sq_setinstanceup(v, 1, s)))
    return false;
  sq_setreleasehook(v, 1, hook);
  return true;
}
