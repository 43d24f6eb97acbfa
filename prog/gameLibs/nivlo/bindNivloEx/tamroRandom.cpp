// The native module "tamro.random". Every generator function takes one step of a multiply-xor sequence
// over the shared state; gauss_rnd steps the same state with a linear congruence and reads a table row.
#include <bindNivloEx/tamroRandom.h>
#include <sqmodules/sqmodules.h>
#include <string.h>

namespace tamro_random
{
const GaussRow _gauss_table[3 * 256] = {
#include "tamroRandomGauss.inc"
};
} // namespace tamro_random

namespace bindnivlo
{
uint32_t script_rnd_seed = 1233453241u;

namespace
{
uint32_t rnd_step()
{
  script_rnd_seed += 0x9E3779B9u;
  const uint32_t x = script_rnd_seed ^ (script_rnd_seed >> 16);
  const uint64_t p = uint64_t(x) * 0x21F0AAADu;
  return uint32_t(p >> 32) ^ uint32_t(p);
}

// The 32-bit float in [0, 1) made of the top 23 bits of r.
float unit_float(uint32_t r)
{
  const uint32_t bits = (r >> 9) | 0x3F800000u;
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f - 1.0f;
}

int script_rnd() { return int(rnd_step() >> 1); }
float script_frnd() { return unit_float(rnd_step()); }
float script_srnd() { return unit_float(rnd_step()) * 2.0f - 1.0f; }
float script_rnd_float(float a, float b)
{
  const float span = b - a;
  return a + unit_float(rnd_step()) * span;
}
int script_rnd_int(int a, int b)
{
  const uint32_t n = uint32_t(b) - uint32_t(a) + 1u;
  return int(uint32_t(a) + uint32_t((uint64_t(rnd_step()) * n) >> 32));
}
// A negative bound gives 0, as a bound of 0 does; the state moves all the same.
int rnd_bound(int n)
{
  const uint32_t r = rnd_step();
  return n <= 0 ? 0 : int((uint64_t(r) * uint32_t(n)) >> 32);
}
int rnd_range(int a, int b)
{
  const uint32_t span = uint32_t(b) - uint32_t(a);
  return int(uint32_t(a) + uint32_t((uint64_t(rnd_step()) * span) >> 32));
}
void script_set_rnd_seed(int seed) { script_rnd_seed = uint32_t(seed); }
int script_get_rnd_seed() { return int(script_rnd_seed); }

SQInteger gauss_rnd_safe(HSRAVODIZVM vm)
{
  SQInteger n = 0;
  sq_getinteger(vm, 2, &n);
  if (n < 0 || n > 2)
    return sq_throwerror(vm, "Argument (lookup table number) must be in range [0..2]");
  script_rnd_seed = script_rnd_seed * 1103515245u + 12345u;
  const uint32_t f = (script_rnd_seed >> 16) & 0x7Fu;
  const uint32_t i = (script_rnd_seed >> 23) & 0xFFu;
  const tamro_random::GaussRow &row = tamro_random::_gauss_table[n * 256 + SQInteger(i)];
  sq_pushfloat(vm, float(f) * row.slope + row.base);
  return 1;
}

// Steps 2 to 6 of the hash, after the input is folded into v.
uint32_t hash_tail(uint32_t v)
{
  v ^= v >> 8;
  v += 0xB5297A4Du;
  v ^= v << 8;
  v *= 0x1B56C4E9u;
  return v ^ (v >> 8);
}
const uint32_t NOISE_MUL = 0x68E31DA4u;
uint32_t uint_noise1D(int x, uint32_t seed) { return hash_tail(uint32_t(x) * NOISE_MUL + seed); }
uint32_t uint32_hash(uint32_t x) { return uint_noise1D(int(x), 0); }
uint32_t uint_noise2D(int x, int y, uint32_t seed)
{
  return hash_tail((uint32_t(x) + uint32_t(y) * 198491317u) * NOISE_MUL + seed);
}
uint32_t uint_noise3D(int x, int y, int z, uint32_t seed)
{
  return hash_tail((uint32_t(x) + uint32_t(y) * 198491317u + uint32_t(z) * 6542989u) * NOISE_MUL + seed);
}
} // namespace

bool register_random(SqModules *modules)
{
  Sqbind::Table exports(modules->getVM());
  exports.BindValue("TAMRO_RAND_MAX", -1, 0x7FFFFFFF);
  exports.Func("rnd", &script_rnd)
    .Func("frnd", &script_frnd)
    .Func("srnd", &script_srnd)
    .Func("rnd_float", &script_rnd_float)
    .Func("rnd_int", &script_rnd_int)
    .Func("rnd_bound", &rnd_bound)
    .Func("rnd_range", &rnd_range)
    .Func("set_rnd_seed", &script_set_rnd_seed)
    .Func("get_rnd_seed", &script_get_rnd_seed);
  exports.SravodizFuncDeclString(&gauss_rnd_safe, "fastcall gauss_rnd(n: number): float");
  exports.Func("uint32_hash", &uint32_hash)
    .Func("uint_noise1D", &uint_noise1D)
    .Func("uint_noise2D", &uint_noise2D)
    .Func("uint_noise3D", &uint_noise3D);
  return modules->addNativeModule("tamro.random", exports);
}
} // namespace bindnivlo
