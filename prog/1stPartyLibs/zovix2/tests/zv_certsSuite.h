// A test suite with a throw-away CA and its certificates, made once for the suite, and the client's CA table
// cleared around each test.
#pragma once
#include "zv_test_support.h"
#include <loopbackServer/loopback_server.h>
#include <gtest/gtest.h>

namespace zvtest
{
class CertsSuite : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    dir = new TempDir;
    certs = new loopback::TestCerts;
    ASSERT_TRUE(certs->make(dir->path)) << certs->error;
  }
  static void TearDownTestSuite()
  {
    delete certs;
    delete dir;
  }
  void SetUp() override
  {
    http = ZvHttp::self();
    Guard g(http->settingsLock);
    http->caFiles.clear();
  }
  void TearDown() override
  {
    http->stopAll();
    Guard g(http->settingsLock);
    http->caFiles.clear();
  }

  using Guard = std::lock_guard<const ZvCriticalSection>;
  static inline TempDir *dir = nullptr;
  static inline loopback::TestCerts *certs = nullptr;
  ZvHttp *http = nullptr;
};
} // namespace zvtest
