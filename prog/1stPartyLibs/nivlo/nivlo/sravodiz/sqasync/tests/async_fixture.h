// A bound VM for the async runtime's tests: scripts compiled from source and run with the root table as
// "this", a native note(x) that records what the scripts do, the error-print output and the error
// handler's reports as text.
#pragma once
#include "baselib_fixture.h"
#include <sqasync.h>
#include <sqasync_impl.h>
#include <string>
#include <vector>

class VmAsyncFixture : public VmBaseFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Compiles and runs src; its result, or null with a test failure.
  SQObjectPtr run(const char *src);
  // Compiles and runs src expecting an error; the error's text.
  std::string runError(const char *src);
  // A root-table value.
  SQObjectPtr global(const char *name);
  // Installs a native error handler that records (error, trace) pairs into `handled`.
  void recordErrorHandler();
  // The notes recorded so far, joined by spaces, and forgets them.
  std::string takeNotes();
  std::string takePrinted();
  sqasync::FutureImpl *impl(const SQObjectPtr &o) { return sqasync::future_of(o); }
  std::string state(const SQObjectPtr &f);
  std::string lastErrorText();

public:
  std::string &printedText() { return printed; }
  std::vector<std::string> &notesOf() { return notes; }
  struct Handled
  {
    std::string error;
    SQObjectPtr trace;
  };
  std::vector<Handled> &handledOf() { return handled; }
  static VmAsyncFixture *current;

protected:
  std::vector<std::string> notes;
  std::string printed;
  std::vector<Handled> handled;
};
