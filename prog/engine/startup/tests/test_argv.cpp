/*
 * Tests the command-line store: how options and their values are recognised, which arguments count
 * as used, and how the process title is written over the system's argument memory. The store
 * accepts only its first set-up, so each scenario runs in a forked child through in_fresh_process.
 * Most tests feed it made-up arguments from PackedArgs, while the title test needs the real
 * argument vector saved by the test's main.
 */
#include "real_argv.h"
#include <startup/tmv_argv.h>
#include <debug/tmv_assertCapture.h>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Arguments laid out one after another in one buffer, as the system passes them.
struct PackedArgs
{
  std::vector<char> text;
  std::vector<char *> ptrs;
  explicit PackedArgs(const std::vector<std::string> &args)
  {
    // The text is completed before any pointer is taken, since a growing vector may move its
    // buffer. For "prog" and "-x" it holds 8 bytes, and the pointers are at offsets 0 and 5.
    for (const std::string &a : args)
      text.insert(text.end(), a.c_str(), a.c_str() + a.size() + 1);
    for (size_t ofs = 0, i = 0; i < args.size(); ofs += args[i].size() + 1, i++)
      ptrs.push_back(text.data() + ofs);
    // The closing null matches the layout of a system argv and is left out of argc().
    ptrs.push_back(nullptr);
  }
  int argc() const { return int(ptrs.size()) - 1; }
};

// One lookup: the search starts at argument from, and index_after is where the next search would
// go on.
struct Query
{
  const char *name;
  int from;
  const char *expected; // null: the default comes back
  int index_after;
};

struct Case
{
  std::vector<std::string> args;
  std::vector<Query> queries;
};

std::string read_cmdline()
{
  // Read anew on each call, because Linux serves this file from the process's current argument
  // memory. The arguments in it are separated by zero bytes, hence the binary mode.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
} // namespace

TEST(Argv, OptionSyntax)
{
  const char *DEF = "<default>";
  // The expected indexes follow a pattern. A value attached with ':' or '=' moves the index by
  // one. A bare option moves it by two even when no value follows, so "--quiet" as the last of 2
  // arguments gives 3. A failed search ends at the argument count. A following argument that looks
  // like an option, "-5" included, is not taken as the value, whereas "-", "--", "/" and "/opt/y"
  // are.
  const std::vector<Case> cases = {
    {{"prog", "-rootdir:/a/b"}, {{"rootdir", 1, "/a/b", 2}}},
    {{"prog", "--quiet"}, {{"quiet", 1, "", 3}}},
    {{"prog", "-config", "x.blk"}, {{"config", 1, "x.blk", 3}}},
    {{"prog", "-config", "-other"}, {{"config", 1, "", 3}, {"other", 3, nullptr, 3}, {"other", 1, "", 4}}},
    {{"prog", "/usr/bin/tool"}, {{"usr", 1, nullptr, 2}}},
    {{"prog", "-rootdirX"}, {{"rootdir", 1, nullptr, 2}}},
    {{"prog", "-Quiet"}, {{"quiet", 1, nullptr, 2}}},
    {{"prog", "-n", "-5"}, {{"n", 1, "", 3}}},
    {{"prog", "/cfg:a/b.blk", "/cfg=c"}, {{"cfg", 1, "a/b.blk", 2}, {"cfg", 2, "c", 3}}},
    {{"prog", "-x=1", "--x", "two", "/x", "/", "-x", "/opt/y"},
      {{"x", 1, "1", 2}, {"x", 2, "two", 4}, {"x", 4, "/", 6}, {"x", 6, "/opt/y", 8}, {"x", 8, nullptr, 8}}},
    {{"prog", "-a", "--", "-b", "-", "value"}, {{"a", 1, "--", 3}, {"b", 3, "-", 5}}},
    {{"prog", "---x", "-", "--"}, {{"-x", 1, "-", 3}, {"x", 1, nullptr, 4}}},
    {{"prog", "-empty:", "-eq="}, {{"empty", 1, "", 2}, {"eq", 1, "", 3}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.args[1]);
    in_fresh_process([&] {
      // Starts at 1 to show that a lookup on the empty store writes the index too, setting it to
      // the argument count of 0.
      int idx = 1;
      EXPECT_STREQ(tsg_get_argv("quiet", idx, DEF), DEF) << "before the store is set up";
      EXPECT_EQ(idx, 0);
      PackedArgs a(c.args);
      tsg_init_argv(a.argc(), a.ptrs.data());
      for (const Query &q : c.queries)
      {
        int index = q.from;
        const char *v = tsg_get_argv(q.name, index, DEF);
        EXPECT_STREQ(v, q.expected ? q.expected : DEF) << q.name << " from " << q.from;
        EXPECT_EQ(index, q.index_after) << q.name << " from " << q.from;
      }
    });
  }
}

TEST(Argv, UsedBitsAndOnlyTheFirstInitCounts)
{
  in_fresh_process([] {
    PackedArgs a({"prog", "-rootdir", "/r/x", "-quiet"});
    tsg_init_argv(a.argc(), a.ptrs.data());
    PackedArgs other({"other", "-x"});
    // The second set-up must change nothing: the count stays 4 and the first argument stays
    // "prog".
    tsg_init_argv(other.argc(), other.ptrs.data());
    ASSERT_EQ(tsg_argc, 4);
    EXPECT_STREQ(tsg_argv[0], "prog");
    EXPECT_EQ(tsg_argv[4], nullptr);

    EXPECT_TRUE(tsg_is_arg_used(0));
    // Covers indexes below and past the range as well as real arguments nobody has asked for yet;
    // only argument 0 counts as used from the start.
    for (int i : {-1, 1, 2, 3, 4, 100})
      EXPECT_FALSE(tsg_is_arg_used(i)) << i;
    // A successful lookup marks the option it found, here argument 1.
    EXPECT_STREQ(tsg_get_argv("rootdir"), "/r/x");
    EXPECT_TRUE(tsg_is_arg_used(1));
    EXPECT_FALSE(tsg_is_arg_used(2)) << "a value argument is not marked";
    tsg_set_arg_used(3, true);
    tsg_set_arg_used(4, true); // outside the arguments: ignored
    tsg_set_arg_used(1, false);
    EXPECT_FALSE(tsg_is_arg_used(1));
    EXPECT_TRUE(tsg_is_arg_used(3));
    EXPECT_FALSE(tsg_is_arg_used(4));
  });
}

// The title is written over the memory the system passed the arguments and environment in; the saved
// arguments and the environment that later start-up steps (and GTK) read must survive it.
TEST(Argv, ProcessTitleKeepsArgumentsAndEnvironment)
{
  ASSERT_GE(real_argc, 1);
  in_fresh_process([] {
    setenv("TMV_TITLE_PROBE", "probe-value", 1); // not in the system's block: copied all the same
    // Arguments and PATH are copied as strings before the set-up, because afterwards the system's
    // argument pointers read as empty.
    std::vector<std::string> args(real_argv, real_argv + real_argc);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    char **system_env = environ;

    tsg_init_argv(real_argc, real_argv);
    EXPECT_NE(environ, system_env);
    ASSERT_EQ(tsg_argc, real_argc);
    EXPECT_STREQ(tsg_getproctitle(), args[0].c_str());
    for (int i = 1; i < real_argc; i++)
      EXPECT_STREQ(real_argv[i], "") << "the system's argument pointers read as empty strings";

    // One MiB is more than the title area is expected to hold, so the title shown must be a
    // shorter prefix of it.
    const std::string huge(1 << 20, 'T');
    // The short title comes after the long one on purpose: any rest of the first title would show
    // behind "t2".
    for (const std::string &title : {std::string("tmv-title-first-and-rather-long"), std::string("t2"), huge})
    {
      tsg_setproctitle(title.c_str());
      const std::string shown = tsg_getproctitle();
      EXPECT_EQ(shown, title.substr(0, shown.size()));
      EXPECT_LT(shown.size(), huge.size());
      const std::string cmdline = read_cmdline();
      EXPECT_EQ(cmdline.compare(0, shown.size(), shown), 0) << "visible to system tools";
      if (title.size() < args[0].size())
      {
        EXPECT_EQ(cmdline.find_first_not_of('\0', title.size()), std::string::npos)
          << "no trace of a longer title: " << cmdline;
      }
      for (int i = 0; i < real_argc; i++)
        EXPECT_EQ(tsg_argv[i], args[i]);
      for (int i = 1; i < real_argc; i++)
        EXPECT_STREQ(real_argv[i], "");
      EXPECT_EQ(getenv("PATH") ? getenv("PATH") : "", path);
      EXPECT_STREQ(getenv("TMV_TITLE_PROBE"), "probe-value");
    }
    // The environment must still accept new variables after it has been moved.
    EXPECT_EQ(setenv("TMV_AFTER_TITLE", "1", 1), 0);
    EXPECT_STREQ(getenv("TMV_AFTER_TITLE"), "1");
  });
}

TEST(Argv, TitleWithoutAreaIsAnAssertion)
{
  in_fresh_process([] {
    AssertCapture asserts;
    // No tsg_init_argv has run in this process, so there is no memory to write the title to; the
    // call must assert and leave the title empty.
    tsg_setproctitle("x");
    EXPECT_EQ(asserts.last(), "ps_title && ps_title_size");
    EXPECT_STREQ(tsg_getproctitle(), "");
  });
}
