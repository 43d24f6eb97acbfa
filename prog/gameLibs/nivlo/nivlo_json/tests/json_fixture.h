// The JSON tests' fixture: the bridges' fixture with a run of an outside
// command over bytes in a file.
#pragma once
#include "bridge_fixture.h"
#include <stdio.h>
#include <string>
#include <unistd.h>

class NivloJsonFixture : public BridgeFixture
{
protected:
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
};
