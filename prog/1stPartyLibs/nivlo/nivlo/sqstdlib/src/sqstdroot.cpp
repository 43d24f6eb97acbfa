// The standard libraries in the root table.
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdio.h>
#include <sqstdlib/sqstdmath.h>
#include <sqstdlib/sqstdroot.h>
#include <sqstdlib/sqstdsystem.h>

// Pushes the root table for the library registrations that follow, then returns the stack to its
// height on entry, whatever they left there.
void sqstd_register_root_libraries(HSRAVODIZVM v)
{
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sqstd_register_mathlib(v);
  sqstd_register_iolib(v);
  sqstd_register_bloblib(v);
  sqstd_register_systemlib(v);
  sqstd_register_datetimelib(v);
  sq_settop(v, top);
}
