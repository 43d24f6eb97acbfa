// The process command line as the kernel keeps it: saved copies, option queries, used-argument bits and
// the process title.
#pragma once

// The saved command line (copies); null and 0 until tsg_init_argv. tsg_argv[tsg_argc] is null.
extern int tsg_argc;
extern char **tsg_argv;

// Saves copies of the arguments and the environment (the process environment then points at the copies) and
// takes the memory the system passed them in as the process-title area. Only the first call has an effect.
void tsg_init_argv(int argc, char **argv);

// Looks for option `name` from argument `index` on; options are written "-name", "--name" or "/name", with
// the value after ':' or '=' or in the next argument when that is not an option itself. Returns the value
// ("" when there is none) and moves `index` past the option, or returns `default_value` and sets `index` to
// tsg_argc when the option is absent.
const char *tsg_get_argv(const char *name, int &index, const char *default_value = nullptr);
// From the first argument on.
inline const char *tsg_get_argv(const char *name, const char *default_value = nullptr)
{
  int index = 1;
  return tsg_get_argv(name, index, default_value);
}

bool tsg_is_arg_used(int i);
void tsg_set_arg_used(int i, bool used);

// Rewrites the title that system tools show for the process (cut to the area's size).
void tsg_setproctitle(const char *title);
const char *tsg_getproctitle();
