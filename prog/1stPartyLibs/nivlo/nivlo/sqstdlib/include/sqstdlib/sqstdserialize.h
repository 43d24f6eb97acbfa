// Script values in their binary serialized form: the start marker 0xEA, one tagged value, the end marker
// 0xFA. Instances are written by class name and the state their class's __getstate gives, and read back
// through __setstate, with a table of available classes (name -> class) on both sides.
#pragma once
#include <sqobject.h>
#include <sqstdlib/sqstdstream.h>

// Writes the value; 0, or the error raised (the bytes written so far stay, without an end marker).
SQRESULT sqstd_serialize_object_to_stream(HSRAVODIZVM v, SQStream *stream, const SQObjectPtr &value,
  const SQObjectPtr &availableClasses);
// Reads one value and leaves the stack one slot above its entry height in every case: the value read on
// success (0), else the error is raised and the slot is null.
SQRESULT sqstd_deserialize_object_from_stream(HSRAVODIZVM v, SQStream *stream, const SQObjectPtr &availableClasses);
