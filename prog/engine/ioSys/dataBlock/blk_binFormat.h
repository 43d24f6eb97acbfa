// Pieces shared by the binary reader and writer of DataBlock bodies.
#pragma once
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_genIo.h>
#include <stddef.h>
#include <stdint.h>

namespace dblk
{
// The 16-bit fields of a block record take at most 3 bytes and keep the low 16 bits.
uint16_t read_compressed_u16(IGenLoad &crd);
// Hash of a names section's texts (never 0).
uint64_t names_hash(const void *bytes, size_t size, uint32_t count);
// Hands every name, the index and the text pages of `from` to `to`, leaving `from` empty.
void move_name_map(DBNameMapBase &to, DBNameMapBase &from);
// Bytes the stream still holds, or -1 when it cannot tell.
int64_t stream_bytes_left(IGenLoad &crd);
} // namespace dblk
