// The standard library's test fixture: the script fixture with its print recorder on, and natives of the
// test bound into the scripts' bindings by name. useStdLibs() binds the stream, blob, file, math, system and
// date-time libraries the way a module table gets them, and hex(blob) for the bytes of a blob.
#pragma once
#include <script_fixture.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdio.h>
#include <sqstdlib/sqstdmath.h>
#include <sqstdlib/sqstdsystem.h>
#include <sqtable.h>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <vector>

class SqStdFixture : public ScriptFixture
{
protected:
  void SetUp() override
  {
    ScriptFixture::SetUp();
    recordPrints();
  }
  void bind(const char *name, SQFUNCTION fn)
  {
    sq_newclosure(v, fn, 0);
    sq_setnativeclosurename(v, -1, name);
    _table(bindings())->NewSlot(str(name), v->Top());
    v->Pop();
  }
  void useStdLibs()
  {
    sq_pushobj(v, bindings());
    sqstd_register_iolib(v);
    sqstd_register_bloblib(v);
    sqstd_register_mathlib(v);
    sqstd_register_systemlib(v);
    sqstd_register_datetimelib(v);
    sq_pop(v, 1);
    bind("hex", &hex_of_blob);
  }
  // Each (source, expected outcome) pair through runSource.
  void expectCases(const std::vector<std::pair<const char *, std::string>> &cases)
  {
    for (const auto &[src, expected] : cases)
      EXPECT_EQ(runSource(src, "case.nut"), expected) << src;
  }

  // hex(blob): its bytes as upper-case hex pairs separated by spaces.
  static SQInteger hex_of_blob(HSRAVODIZVM v)
  {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sqstd_getblob(v, 2, &p)))
      return SQ_ERROR;
    const SQInteger n = sqstd_getblobsize(v, 2);
    std::string text;
    for (SQInteger i = 0; i < n; i++)
    {
      char buf[4];
      snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", static_cast<unsigned char *>(p)[i]);
      text += buf;
    }
    sq_pushstring(v, text.c_str(), SQInteger(text.size()));
    return 1;
  }
};

// The standard libraries and a temporary folder of the test's own; "{dir}" in a script stands for it.
class SqStdFolderFixture : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    useStdLibs();
    char tmpl[] = "/tmp/sqstd_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
  }
  void TearDown() override
  {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    SqStdFixture::TearDown();
  }
  std::string run(std::string src)
  {
    for (size_t at; (at = src.find("{dir}")) != std::string::npos;)
      src.replace(at, 5, folder);
    return runSource(src, "folder.nut");
  }

  std::string folder;
};
