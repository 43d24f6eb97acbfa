// The saved command line, its option syntax, the used-argument bits and the process title.
#include <startup/tmv_argv.h>
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <stdint.h>
#include <string.h>

extern char **environ;

int tsg_argc = 0;
char **tsg_argv = nullptr;

namespace
{
bool argv_saved = false;

// Argument-used bits, one per argument index; set by whichever thread queries, hence atomic.
uint32_t *used_bits = nullptr;
int used_bits_count = 0;

// The memory the system passed the arguments and the environment in. Its last byte is the final terminator
// and always stays zero: the system's argument pointers are aimed at it, so they keep reading as "".
char *ps_title = nullptr;
size_t ps_title_size = 0; // bytes the title may use, the final terminator excluded
size_t ps_title_len = 0;
// The environment copy. Kept here as well: a later setenv that adds a variable moves `environ` to an array of the
// C library's own, whose entries still point at our strings.
char **env_copy = nullptr;

char **copy_strings(char *const *src, int count)
{
  char **dst = (char **)strmem->alloc(sizeof(char *) * (size_t(count) + 1));
  for (int i = 0; i < count; i++)
    dst[i] = str_dup(src[i], strmem);
  dst[count] = nullptr;
  return dst;
}

// The argument copies go at exit; the environment copies stay, since the process environment points at them
// to the very end (late getenv calls of other exit handlers included).
struct ArgvStoreCleanup
{
  ~ArgvStoreCleanup()
  {
    char **args = tsg_argv;
    const int n = tsg_argc;
    tsg_argv = nullptr;
    tsg_argc = 0;
    if (args)
    {
      for (int i = 0; i < n; i++)
        strmem->free(args[i]);
      strmem->free(args);
    }
    tmpmem->free(used_bits);
    used_bits = nullptr;
    used_bits_count = 0;
  }
} argv_store_cleanup;

// "/name..." is an option unless another '/' comes before its first ':' or '=' (then it is a path).
bool is_slash_option(const char *s)
{
  if (!s[1])
    return false;
  for (const char *t = s + 1; *t && *t != ':' && *t != '='; t++)
    if (*t == '/')
      return false;
  return true;
}

// The option text after "/", "--" or "-", or null when `s` is not an option.
const char *option_text(const char *s)
{
  if (s[0] == '/')
    return is_slash_option(s) ? s + 1 : nullptr;
  if (s[0] == '-' && s[1] == '-')
    return s[2] ? s + 2 : nullptr;
  if (s[0] == '-')
    return s[1] ? s + 1 : nullptr;
  return nullptr;
}
} // namespace

void tsg_init_argv(int argc, char **argv)
{
  if (argv_saved || tsg_argv)
    return;
  argv_saved = true;
  if (argc < 0 || !argv)
    argc = 0;

  char *block = argc > 0 ? argv[0] : nullptr;
  char *eob = block ? block + strlen(block) : nullptr; // the block's last terminator
  for (int i = 1; i < argc && eob; i++)
    if (argv[i] == eob + 1)
      eob += 1 + strlen(argv[i]);
  tsg_argv = copy_strings(argv, argc);
  tsg_argc = argc;
  G_ASSERT(eob);

  int envc = 0;
  if (environ)
    while (environ[envc])
      envc++;
  for (int i = 0; i < envc && eob; i++)
    if (environ[i] == eob + 1)
      eob += 1 + strlen(environ[i]);
  env_copy = copy_strings(environ, envc);
  environ = env_copy;

  if (eob)
  {
    ps_title = block;
    ps_title_size = size_t(eob - block);
    ps_title_len = ps_title_size;
    for (int i = 1; i < argc; i++)
      argv[i] = eob;
  }

  used_bits_count = argc;
  used_bits = (uint32_t *)tmpmem->alloc(sizeof(uint32_t) * (size_t(argc) / 32 + 1));
  memset(used_bits, 0, sizeof(uint32_t) * (size_t(argc) / 32 + 1));
}

const char *tsg_get_argv(const char *name, int &index, const char *default_value)
{
  const size_t name_len = name ? strlen(name) : 0;
  for (int i = index < 1 ? 1 : index; name && i < tsg_argc; i++)
  {
    const char *opt = option_text(tsg_argv[i]);
    if (!opt || strncmp(opt, name, name_len) != 0)
      continue;
    const char after = opt[name_len];
    if (after != '\0' && after != ':' && after != '=')
      continue;
    tsg_set_arg_used(i, true);
    if (after != '\0')
    {
      index = i + 1;
      return opt + name_len + 1;
    }
    index = i + 2;
    if (i + 1 < tsg_argc && !option_text(tsg_argv[i + 1]))
      return tsg_argv[i + 1];
    return "";
  }
  index = tsg_argc;
  return default_value;
}

bool tsg_is_arg_used(int i)
{
  if (i < 1 || i >= used_bits_count)
    return i == 0;
  return (__atomic_load_n(&used_bits[i / 32], __ATOMIC_RELAXED) >> (i % 32)) & 1;
}

void tsg_set_arg_used(int i, bool used)
{
  if (i < 1 || i >= used_bits_count)
    return;
  const uint32_t bit = 1u << (i % 32);
  if (used)
    __atomic_fetch_or(&used_bits[i / 32], bit, __ATOMIC_RELAXED);
  else
    __atomic_fetch_and(&used_bits[i / 32], ~bit, __ATOMIC_RELAXED);
}

void tsg_setproctitle(const char *title)
{
  G_ASSERT(ps_title && ps_title_size);
  if (!ps_title || !ps_title_size)
    return;
  if (!title)
    title = "";
  size_t len = strlen(title);
  if (len > ps_title_size)
    len = ps_title_size;
  memcpy(ps_title, title, len);
  if (ps_title_len > len)
    memset(ps_title + len, 0, ps_title_len - len);
  ps_title[len < ps_title_size ? len : ps_title_size] = '\0';
  ps_title_len = len;
}

const char *tsg_getproctitle() { return ps_title ? ps_title : ""; }
