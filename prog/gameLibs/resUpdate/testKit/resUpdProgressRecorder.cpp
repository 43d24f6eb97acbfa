/*
 * Keeps what a patch run reports in plain vectors for a test to inspect afterwards; each per-mille
 * report is filed under the last stage seen, or under -1 before the first setStage().
 */
#include "resUpdProgressRecorder.h"

namespace resupdtest
{
void ProgressRecorder::setStage(int stage) { stages.push_back(stage); }

void ProgressRecorder::setPromilleDone(int promille) { reports.push_back({lastStage(), promille}); }

bool ProgressRecorder::isCancelled()
{
  polls++;
  return cancelAtPoll > 0 && polls >= cancelAtPoll;
}

bool ProgressRecorder::ignoreResFile(const char *path)
{
  const std::string p = path ? path : "";
  asked.push_back(p);
  // A name matches only as whole trailing path components: "b.grp" matches "a/b.grp", but neither
  // "a/xb.grp" nor a bare "b.grp".
  for (const std::string &name : ignore)
    if (p.size() > name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0 &&
        p[p.size() - name.size() - 1] == '/')
      return true;
  return false;
}

int ProgressRecorder::maxPromille(int stage) const
{
  int best = -1;
  for (const Report &r : reports)
    if (r.stage == stage && r.promille > best)
      best = r.promille;
  return best;
}
} // namespace resupdtest
