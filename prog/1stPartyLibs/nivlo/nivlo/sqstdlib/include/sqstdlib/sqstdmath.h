// The math library: elementary functions over the VM's 32-bit floats, abs/min/max/clamp, a per-VM random
// generator, structural hashes of script values and four constants.
#pragma once
#include <sravodiz.h>

// Adds the functions and constants to the table on top of the stack and stirs a fresh seed into the VM's
// random state; 0.
SQRESULT sqstd_register_mathlib(HSRAVODIZVM v);
// The hash of the value at idx down to depth levels (depth >= 1), as `deep_hash`; 0 and the hash in out, or
// the error raised.
SQRESULT sqstd_hash_value(HSRAVODIZVM v, SQInteger idx, SQInteger depth, SQInteger *out);
