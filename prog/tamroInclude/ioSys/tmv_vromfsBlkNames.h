// Names that DataBlock and the vromfs loaders share: the shared name-map file of a dump's binary BLK files
// and the name of the zstd dictionary it points at.
#pragma once
#include <generic/tmv_span.h>

namespace dblk
{
// The byte 0xFF followed by "?nm": sorts after every other name of a dump.
extern const char *SHARED_NAMEMAP_FNAME;
// The 32 dictionary-hash bytes at offset 8 of the name-map contents (at least 40 bytes), else empty.
tmv::Span<const char> get_vromfs_dict_hash(tmv::Span<const char> namemap);

// The dictionary file's name: the 32 hash bytes as 64 lower-case hexadecimal digits, then ".dict".
struct VromfsDictName
{
  char text[32 * 2 + 6];
  explicit VromfsDictName(tmv::Span<const char> hash);
};
} // namespace dblk
