// The native module "tamro.random": a repeatable generator over one process-wide 32-bit state (uniform
// integers and floats, an approximately normal float from lookup tables) and stateless integer hashes.
#pragma once
#include <stdint.h>

class SqModules;

namespace bindnivlo
{
// The generator state; 1233453241 at process start.
extern uint32_t script_rnd_seed;

bool register_random(SqModules *modules);
} // namespace bindnivlo

namespace tamro_random
{
struct GaussRow
{
  float slope, base;
};
// Three tables of 256 rows (standard deviation 0.3, 0.2, 0.1), one after the other.
extern const GaussRow _gauss_table[3 * 256];
} // namespace tamro_random
