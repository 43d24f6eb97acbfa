// CRC-32 over the reflected polynomial 0xEDB88320 (IEEE 802.3, as zlib's crc32).
#pragma once

extern "C"
{
  // The register updated over the bytes and inverted: with 0xFFFFFFFF as start, the standard CRC-32.
  unsigned calc_crc32(const void *data, unsigned count, unsigned reg);
  // The register updated over the bytes, not inverted: feed it its own result, invert at the end.
  unsigned calc_crc32_continuous(const void *data, unsigned count, unsigned reg);
}
