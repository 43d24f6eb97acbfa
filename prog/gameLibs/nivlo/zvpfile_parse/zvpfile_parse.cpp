// Values read out of package manifests, and the script module over them.
#include <ioSys/tmv_bencode.h>
#include <nivlo/zvpfile_parse/zvpfile_parse.h>
#include <osApiWrappers/tmv_files.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <string.h>

// Loads a bencoded manifest into a tree, finds values in it by slash-separated path and offers
// string and integer lookups to scripts. zvp_load builds the tree, zvp_get walks it and the typed
// getters add a type check. What they return points into the tree, so it is valid only until
// zvp_free. Each script call goes through that whole cycle and keeps nothing for the next one.
static_assert(sizeof(long long) == sizeof(int64_t));

be_node *zvp_load(const char *file_name)
{
  df_handle h = df_open(file_name, DF_READ | DF_NO_MISSING_HOOK);
  if (!h)
    return nullptr;
  int len = 0;
  const void *bytes = df_mmap(h, &len, 0, 0);
  if (!bytes)
  {
    df_close(h);
    return nullptr;
  }
  be_node *tree = be_decoden(static_cast<const char *>(bytes), len);
  // The mapping ends here while the tree lives on, so no node may refer to the mapped bytes.
  df_unmap(bytes, len);
  df_close(h);
  return tree;
}

const be_node *zvp_get(const be_node *tree, const char *path)
{
  if (!tree || tree->type != BE_DICT)
    return nullptr;
  // The whole path is walked, however long: a cut one could name another key.
  const be_node *node = tree;
  for (const char *p = path; *p;)
  {
    if (*p == '/')
    {
      p++;
      continue;
    }
    const char *end = strchr(p, '/');
    const size_t n = end ? size_t(end - p) : strlen(p);
    // Checked only when another segment follows, so "info/name/" still reaches the string while
    // "info/name/deeper" fails.
    if (node->type != BE_DICT)
      return nullptr;
    const be_node *next = nullptr;
    // The first of several equal keys wins. For the segment "info", the key "information" passes
    // strncmp but has 'r' at index 4; a shorter key such as "in" already fails strncmp, so key[n]
    // is not read past its end.
    for (const be_dict *d = node->val.d; d && d->val; d++)
      if (strncmp(d->key, p, n) == 0 && d->key[n] == 0)
      {
        next = d->val;
        break;
      }
    if (!next)
      return nullptr;
    node = next;
    p += n;
  }
  return node;
}

const char *zvp_get_str(const be_node *tree, const char *path)
{
  const be_node *n = zvp_get(tree, path);
  return n && n->type == BE_STR ? n->val.s : nullptr;
}

const int64_t *zvp_get_int(const be_node *tree, const char *path)
{
  const be_node *n = zvp_get(tree, path);
  // A pointer lets callers tell a stored 0 from a missing value; the cast relies on the size check
  // at the top.
  return n && n->type == BE_INT ? reinterpret_cast<const int64_t *>(&n->val.i) : nullptr;
}

void zvp_free(be_node *tree)
{
  if (tree)
    be_free(tree);
}

namespace
{
template <typename Push>
SQInteger get_value(HSRAVODIZVM vm, Push push)
{
  const char *file = nullptr, *key = nullptr;
  sq_getstring(vm, 2, &file);
  sq_getstring(vm, 3, &key);
  be_node *tree = zvp_load(file);
  // Must push exactly one value, the result announced by return 1, and must do so before the tree
  // holding the string is freed.
  push(tree, key);
  zvp_free(tree);
  return 1;
}

SQInteger get_str(HSRAVODIZVM vm)
{
  return get_value(vm, [vm](const be_node *tree, const char *key) {
    if (const char *s = zvp_get_str(tree, key))
      sq_pushstring(vm, s, -1);
    else
      sq_pushnull(vm);
  });
}

SQInteger get_int(HSRAVODIZVM vm)
{
  return get_value(vm, [vm](const be_node *tree, const char *key) {
    if (const int64_t *i = zvp_get_int(tree, key))
      sq_pushinteger(vm, SQInteger(*i));
    else
      sq_pushnull(vm);
  });
}
} // namespace

namespace bindnivlo
{
bool register_zvpfile_module(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  Sqbind::Table exports(vm);
  // Both answer null for what they cannot find: the declared results say so, or the VM would refuse it.
  exports.SravodizFuncDeclString(&get_str, "getStr(zvpfilename: string, key: string): string|null")
    .SravodizFuncDeclString(&get_int, "getInt(zvpfilename: string, key: string): int|null");
  return modules->addNativeModule("zvpfile_parse", exports);
}
} // namespace bindnivlo
