// The native module "regexp2": a script class over one compiled PCRE pattern (see pcreRE2.h).
#pragma once
#include <bindNivloEx/pcreRE2.h>
#include <functional>

class SqModules;

namespace bindnivlo
{
class RegExp
{
public:
  RegExp() : re("") {}
  explicit RegExp(const char *pattern) : re(pattern ? pattern : "") {}

  bool match(const char *text) const;
  bool fullMatch(const char *text) const;
  // The text with every match replaced by the expanded template; null for a null argument.
  const char *replace(const char *replacement, const char *text);
  // Calls cb with the templated string of each successive match.
  void multiExtract(const char *templateStr, const char *text, const std::function<void(const char *)> &cb);
  const char *pattern() const { return re.pattern(); }

private:
  pcrecpp::RE2 re;
};

bool register_reg_exp(SqModules *modules);
} // namespace bindnivlo
