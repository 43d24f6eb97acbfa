// The program's command line for scripts: the root table's "__argv".
#include <sqstdlib/sqstdsystem.h>

SQInteger sqstd_register_command_line_args(HSRAVODIZVM v, int argc, const char *const *argv)
{
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, "__argv", -1);
  sq_newarray(v, 0);
  for (int i = 0; i < argc; i++)
  {
    sq_pushstring(v, argv[i], -1);
    sq_arrayappend(v, -2);
  }
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  return 0;
}
