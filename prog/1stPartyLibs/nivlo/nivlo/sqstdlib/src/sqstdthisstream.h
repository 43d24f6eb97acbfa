// The native stream behind `this` in a method of the stream family.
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
