// Time-ordered unique identifiers in the UUID version 7 layout (RFC 9562).
#pragma once

// A new UUID: 48-bit Unix milliseconds big-endian, version 7, variant 10, the rest random.
void uuidv7(unsigned char *out);
// The lower-case 8-4-4-4-12 text form and its terminator; returns 36, or 0 with nothing written when
// buf_size is below 37.
int uuidv7_snprintf(const unsigned char *uuid, char *buf, int buf_size);
// Parses the 36-character text form (either letter case). On a bad digit the bytes before it are written.
bool uuid7_from_string(const char *text, int len, unsigned char *out);
