// Dotted launcher versions compared by their numbers: "1.02" equals "1.2", "1.2" is below "1.2.0", pieces
// without a digit count for nothing. Keeps no state and allocates nothing; safe on any thread.
#pragma once

// -1, 0 or 1 as a is below, equal to or above b; null counts as "".
int compareStrVersion(const char *a, const char *b);
