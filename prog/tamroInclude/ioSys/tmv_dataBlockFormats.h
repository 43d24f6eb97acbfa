// The forms a DataBlock tree is stored in: BLK text and the binary body with its names section.
#pragma once
#include <generic/tmv_vector.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_dbNameMap.h>
#include <stdint.h>

class IGenLoad;
class IGenSave;

namespace dblk
{
// First byte of a binary stream.
enum BinFormat : uint8_t
{
  BBF_full_binary_in_stream = 1,
  BBF_full_binary_packed = 2,
  BBF_shared_nm_binary = 3,
  BBF_shared_nm_binary_z = 4,
  BBF_shared_nm_binary_zd = 5,
  BBF_full_binary_dedup = 6,
};

// Nesting limits of every reader: blocks inside blocks, and include files inside include files.
inline constexpr int MAX_NESTING_DEPTH = 256;
inline constexpr int MAX_INCLUDE_DEPTH = 32;

// Names section: the count, the byte total and the zero-terminated texts in id order. `names_hash` (when not
// null) receives the hash of the texts, 0 for an empty map. Writers return false after a save exception;
// readers return false on a malformed section (a short stream throws).
bool write_names(IGenSave &cwr, const DBNameMap &nm, uint64_t *names_hash);
bool write_names_base(IGenSave &cwr, const DBNameMapBase &nm, uint64_t *names_hash);
bool read_names(IGenLoad &crd, DBNameMap &nm, uint64_t *names_hash);
bool read_names_base(IGenLoad &crd, DBNameMapBase &nm, uint64_t *names_hash);

// Writes the byte 1 and a self-contained body into a new file; false when it cannot be created or written.
bool save_to_binary_file(const DataBlock &blk, const char *fname);

// Form 2: a 32-bit word holding the byte 2 and, in bits 8 to 31, the size of the zstd frame that follows, whose
// content is form 1. `approx_sz` is the first chunk of the memory that holds the plain form meanwhile. A frame
// of 16 MiB or more does not fit its size field: nothing is written and SaveException is thrown, as for any
// write error.
void pack_to_stream(const DataBlock &blk, IGenSave &cwr, int approx_sz);
// Form 2 into a new file; false when the tree does not pack, the file cannot be created or a write fails. An
// existing file is only replaced once the tree has packed.
bool pack_to_binary_file(const DataBlock &blk, const char *fname, int approx_sz);
// Re-packs sz bytes of a form-3 body read from crd (without its form byte) as form 4 (5 with cdict), or as
// form 3 when a body of under 128 bytes does not get smaller. Errors throw SaveException.
void pack_shared_nm_dump_to_stream(IGenSave &cwr, IGenLoad &crd, int sz, int level, const ZSTD_CDict *cdict);
inline constexpr int SHARED_NM_PACK_LEVEL = 18;
inline void pack_shared_nm_dump_to_stream(IGenSave &cwr, IGenLoad &crd, int sz, const ZSTD_CDict *cdict)
{
  pack_shared_nm_dump_to_stream(cwr, crd, sz, SHARED_NM_PACK_LEVEL, cdict);
}

// Visits a block and all its descendants (or only the descendants), depth-first in pre-order.
template <typename B, typename F>
inline void iterate_child_blocks(B &blk, F &&visit)
{
  for (uint32_t i = 0, n = uint32_t(blk.blockCount()); i < n; i++)
  {
    B &c = *blk.getBlock(i);
    visit(c);
    iterate_child_blocks(c, visit);
  }
}
template <typename B, typename F>
inline void iterate_blocks(B &blk, F &&visit)
{
  visit(blk);
  iterate_child_blocks(blk, visit);
}
} // namespace dblk

// Compressed unsigned integer: 7 bits a byte, least significant first, bit 7 set on every byte but the last.
void writeCompressedUnsignedGeneric(unsigned value, IGenSave &cwr);
// Up to 5 bytes (a short stream throws).
void readCompressedUnsignedGeneric(unsigned &value, IGenLoad &crd);

// Parses BLK text into `blk` (which is not cleared first). The buffer is prepared and edited in place.
bool parse_from_text(DataBlock &blk, tmv::Vector<char> &text, const char *fname, bool robust,
  DataBlock::IFileNotify *fnotify);
