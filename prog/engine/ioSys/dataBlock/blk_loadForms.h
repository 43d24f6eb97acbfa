// Pieces shared by the loading entry points and the readers of the shared-name-map forms.
#pragma once
#include <ioSys/tmv_dataBlock.h>
#include <stdint.h>

class IGenLoad;

namespace dblk
{
void set_tree_flag(DataBlock &blk, uint32_t bits, bool on);
// Valid, trimmed and named after fname on success; otherwise invalid with "BLK read error" reported.
bool finish_binary_load(DataBlock &blk, bool ok, const char *fname);
// Forms 3, 4 and 5 (the form byte already read) from a stream over a file of a mounted image.
bool load_shared_nm_form(DataBlock &blk, IGenLoad &crd, uint8_t form, const char *fname);
} // namespace dblk
