// The native module "regexp2": its export is the class, each instance one compiled pattern.
#include "sqbindSelf.h"
#include <bindNivloEx/tamroRegExp.h>
#include <debug/tmv_fatal.h>
#include <sqmodules/sqmodules.h>

namespace bindnivlo
{
// Succeeds when the pattern matches anywhere in text, while fullMatch needs the whole of it: with
// the pattern b, the text abc passes here and fails there.
bool RegExp::match(const char *text) const
{
  G_ASSERT_TEXT(text != nullptr, "match != NULL");
  // Null is tested again so that a null text gives false wherever the assertion lets execution
  // continue.
  return text && re.PartialMatch(text);
}

bool RegExp::fullMatch(const char *text) const
{
  G_ASSERT_TEXT(text != nullptr, "match != NULL");
  return text && re.FullMatch(text);
}

const char *RegExp::replace(const char *replacement, const char *text)
{
  G_ASSERT_TEXT(replacement != nullptr, "replacement != NULL");
  G_ASSERT_TEXT(text != nullptr, "text != NULL");
  if (!replacement || !text)
    return nullptr;
  return re.GlobalReplace(replacement, text);
}

void RegExp::multiExtract(const char *templateStr, const char *text, const std::function<void(const char *)> &cb)
{
  if (!cb)
    return;
  // Carries the search from one MultiExtract call to the next, so it must live as long as the
  // loop, which ends at the first null result.
  pcrecpp::RE2::MultiExtractState state;
  re.MultiExtractInit(&state, text);
  while (const char *s = re.MultiExtract(&state, templateStr))
    cb(s);
}

namespace
{
SQInteger sq_multi_extract(HSRAVODIZVM vm)
{
  RegExp *self = bound_self<RegExp>(vm);
  if (!self)
    return SQ_ERROR;
  const char *templateStr = nullptr, *text = nullptr;
  sq_getstring(vm, 2, &templateStr);
  sq_getstring(vm, 3, &text);
  sq_newarray(vm, 0);
  // The array is on top of the stack between callbacks: each pushes a string, which puts the array
  // at -2, and sq_arrayappend pops that string again. If either argument is null, the array is
  // returned empty.
  if (templateStr && text)
    self->multiExtract(templateStr, text, [vm](const char *s) {
      sq_pushstring(vm, s, -1);
      sq_arrayappend(vm, -2);
    });
  return 1;
}
} // namespace

bool register_reg_exp(SqModules *modules)
{
  Sqbind::Class<RegExp> cls(modules->getVM(), "regexp2");
  cls.Ctor<const char *>()
    .Func("match", &RegExp::match)
    .Func("fullmatch", &RegExp::fullMatch)
    .Func("replace", &RegExp::replace);
  cls.SravodizFuncDeclString(&sq_multi_extract, "instance.multiExtract(templateStr: string, text: string): array");
  cls.Func("pattern", &RegExp::pattern);
  return modules->addNativeModule("regexp2", cls);
}
} // namespace bindnivlo
