// Conversion between milliseconds since the Unix epoch (UTC) and ISO-8601 date-time text.
#pragma once

// Writes "YYYY-MM-DDThh:mm:ssZ", or "YYYY-MM-DDThh:mm:ss.sssZ" when ms is not a whole second; times at or
// before the epoch give "1970-01-01T00:00:00Z". Returns the length written, or 0 (after an assertion failure,
// with the text cut and zero-terminated) when the buffer is too small.
int iso8601_format(long long ms, char *buf, unsigned long buf_size);

// Milliseconds since the epoch of an ISO-8601 date, or date and time with an optional zone, in the basic or
// extended form. Returns 0 for any text it does not accept (which is also the epoch itself).
long long iso8601_parse(const char *text, unsigned long len);
long long iso8601_parse(const char *text);
