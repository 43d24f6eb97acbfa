// The JSON tests' fixture: the module fixture's VM with error lines
// captured.
#pragma once
#include <debug/tmv_logCapture.h>
#include <memory>
#include <modules_fixture.h>
#include <string>

class NivloJsonFixture : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    log = std::make_unique<LogCapture>();
  }
  void TearDown() override
  {
    log.reset();
    ModulesFixture::TearDown();
  }
  // Error lines captured that contain part.
  int errorLines(const std::string &part)
  {
    int n = 0;
    for (const LogCapture::Line &l : log->lines())
      n += l.level == LOGLEVEL_ERR && l.text.find(part) != std::string::npos;
    return n;
  }
  std::unique_ptr<LogCapture> log;
};
