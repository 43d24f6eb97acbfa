// Loading DataBlock trees under read flags, and the flags a tree keeps for its later loads and getters.
#pragma once
#include <generic/tmv_span.h>
#include <ioSys/tmv_dataBlock.h>
#include <stdint.h>
#include <util/tmv_bitFlagsMask.h>

class IGenLoad;

namespace dblk
{
enum class ReadFlag : uint8_t
{
  ROBUST = 1,            // errors go only to an installed error sink; getters stay silent
  BINARY_ONLY = 2,       // text forms are refused
  RESTORE_FLAGS = 4,     // after the load, the robust and binary-only bits are put back as they were
  ALLOW_SIMPLE_STRING = 8, // untyped "name = value" lines are accepted during the load
};
TMV_BIT_FLAGS_ENUM(ReadFlag)
using ReadFlags = BitFlagsMask<ReadFlag>;

bool load(DataBlock &blk, const char *fname, ReadFlags flags = {}, DataBlock::IFileNotify *fnotify = nullptr);
// A leading UTF-8 byte-order mark is skipped; the name ".patch" parses on top of the existing content.
bool load_text(DataBlock &blk, tmv::Span<const char> text, ReadFlags flags = {}, const char *fname = nullptr,
  DataBlock::IFileNotify *fnotify = nullptr);
bool load_from_stream(DataBlock &blk, IGenLoad &crd, ReadFlags flags = {}, const char *fname = nullptr,
  DataBlock::IFileNotify *fnotify = nullptr, unsigned hint_size = 0);

ReadFlags get_flags(const DataBlock &blk);
// Only ROBUST and BINARY_ONLY act here.
void set_flag(DataBlock &blk, ReadFlags flags);
void clr_flag(DataBlock &blk, ReadFlags flags);
} // namespace dblk
