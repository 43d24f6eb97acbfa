// Localised resources: every "@loc:" KEY "@" marker of a text resource is replaced by the key's text in the
// current language (a key the tables lack by the key itself, an empty key by nothing).
//
// The result lives in one process-wide buffer: the returned stream (the caller's, to delete) reads it in
// place, and it is valid only until the next localisation starts. Main thread only.
#pragma once

class IGenLoad;
class InPlaceMemLoadCB;
class MemGeneralLoadCB;
class String;

// The whole content of a memory stream, whatever its read position; a source that begins with a zero byte
// gives an empty result. With keepKeyIfQuoted a text that holds a quote character is replaced by its bare key.
InPlaceMemLoadCB *localize_mem(MemGeneralLoadCB *source, bool keepKeyIfQuoted);
// The stream from its position to its end (at most 20 MiB of it); `out`, when given, receives a copy of the
// result.
InPlaceMemLoadCB *localize_stream(IGenLoad *source, String *out);
