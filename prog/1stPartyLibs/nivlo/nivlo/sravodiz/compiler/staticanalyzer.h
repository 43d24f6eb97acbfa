// The static analyzer's outside face: a run over one kept tree, the text check for spaces at line ends, the
// cross-file report of global names, the host's known names and the configuration lists. The passes
// themselves are not in this compiler yet: a run finds nothing and the configuration lists stay empty.
#pragma once
#include "compilationcontext.h"
#include <sravodiz.h>

// The analyzer's key-equals-value configuration text, loaded by the host; only passed through here.
class KeyValueFile;

namespace SQCompilation
{
class RootBlock;

class StaticAnalyzer
{
public:
  explicit StaticAnalyzer(SQCompilationContext &ctx) : _ctx(ctx) {}
  // Runs every pass over the tree; findings go to the context's diagnostics.
  void runAnalysis(RootBlock *root, const HSQOBJECT *bindings);

  static void checkTrailingWhitespaces(HSRAVODIZVM v, const char *sourcename, const char *code, size_t size);
  static void reportGlobalNamesWarnings(HSRAVODIZVM v);
  // Ignores a null pointer and a value that is not a table.
  static void mergeKnownBindings(const HSQOBJECT *bindings);

private:
  SQCompilationContext &_ctx;
};

void resetAnalyzerConfig();
// False when the file cannot be read or applied.
bool loadAnalyzerConfigFile(const char *path);
bool loadAnalyzerConfigFile(const KeyValueFile &cfg);
} // namespace SQCompilation
