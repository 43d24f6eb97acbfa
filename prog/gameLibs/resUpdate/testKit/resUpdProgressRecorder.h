// A progress object for patch runs that records what the patcher reports, cancels at a chosen poll and leaves
// out the packs of an ignore list.
#pragma once
#include <resUpdate.h>
#include <string>
#include <vector>

namespace resupdtest
{
class ProgressRecorder : public IGameResPatchProgressBar
{
public:
  void setStage(int stage) override;
  void setPromilleDone(int promille) override;
  bool isCancelled() override;
  bool ignoreResFile(const char *path) override;

  // Stages in the order reported, and each per-mille report with the stage it came in.
  std::vector<int> stages;
  struct Report
  {
    int stage, promille;
  };
  std::vector<Report> reports;
  // isCancelled() calls so far; with cancelAtPoll n > 0 the n-th and every later one answer true.
  int polls = 0;
  int cancelAtPoll = 0;
  // Pack paths asked about; those ending in one of `ignore` (after a '/') are left out.
  std::vector<std::string> asked;
  std::vector<std::string> ignore;

  int lastStage() const { return stages.empty() ? -1 : stages.back(); }
  // The highest per mille reported in a stage, -1 for none.
  int maxPromille(int stage) const;
};
} // namespace resupdtest
