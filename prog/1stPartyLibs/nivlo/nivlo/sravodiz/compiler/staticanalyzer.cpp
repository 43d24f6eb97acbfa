/*
 * Gives the analyzer's entry points bodies that leave their arguments untouched; the one answer
 * that depends on its input comes from the path overload of loadAnalyzerConfigFile, true when the
 * file opens for binary reading.
 */
#include "staticanalyzer.h"
#include <stdio.h>

namespace SQCompilation
{
void StaticAnalyzer::runAnalysis(RootBlock *, const HSQOBJECT *) { (void)_ctx; }

void StaticAnalyzer::checkTrailingWhitespaces(HSRAVODIZVM, const char *, const char *, size_t) {}

void StaticAnalyzer::reportGlobalNamesWarnings(HSRAVODIZVM) {}

void StaticAnalyzer::mergeKnownBindings(const HSQOBJECT *bindings)
{
  if (!bindings || sq_type(*bindings) != OT_TABLE)
    return;
}

void resetAnalyzerConfig() {}

bool loadAnalyzerConfigFile(const char *path)
{
  if (!path)
    return false;
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  fclose(f);
  return true;
}

bool loadAnalyzerConfigFile(const KeyValueFile &) { return true; }
} // namespace SQCompilation
