// The JSON tests' fixture: the module fixture's VM with error lines
// captured, a value made by a script, and a run of an outside command over
// bytes in a file.
#pragma once
#include <debug/tmv_logCapture.h>
#include <memory>
#include <modules_fixture.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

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
  // What command (a shell command line, "{}" standing for a file holding
  // input) writes to its standard output.
  static std::string runCommand(const std::string &command, const std::string &input)
  {
    char path[] = "/tmp/nivlo_json_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, input.data(), input.size()), ssize_t(input.size()));
    close(fd);
    std::string cmd = command;
    for (size_t at; (at = cmd.find("{}")) != std::string::npos;)
      cmd.replace(at, 2, path);
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r"))
    {
      char buf[65536];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
        out.append(buf, n);
      EXPECT_EQ(pclose(p), 0) << cmd;
    }
    unlink(path);
    return out;
  }

  std::unique_ptr<LogCapture> log;
};
