// The extension protocol (BEP 10) messages of the hostile peer: its extended handshake, the other side's read
// for its ut_metadata id and metadata size, and ut_metadata (BEP 9) requests.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace hostile_peer
{
constexpr uint32_t METADATA_PIECE = 16384;

// Extended message 0 with {"m": {"ut_metadata": 3}}: the id the other side is to use towards this peer.
std::string ext_handshake();
// The other side's extended handshake (the payload after the extended message id): its ut_metadata id (0 when it
// offers none) and the metadata's size (0 when it tells none); false when the payload is no bencoded dictionary.
bool ext_handshake_read(const char *payload, size_t size, int64_t &utMetadata, int64_t &metadataSize);
// A ut_metadata request for the metadata's piece, under the other side's id.
std::string ext_metadata_request(uint8_t id, uint32_t piece);
} // namespace hostile_peer
