/*
 * Runs HTTPS requests against a loopback TLS server and checks which certificates are accepted on
 * either side. The fixture starts the server from the suite's shared certificates and reduces a
 * synchronous GET to its result code, where 0 is success and 60 a rejected server certificate.
 * Trust is set per host in the CA table of the HTTP object before a request is made. The client
 * certificate tests use the asynchronous path: create a handle, attach certificate and key bytes,
 * send, then wait for the recording callback to report the end.
 */
#include "zv_certsSuite.h"
#include <loopbackServer/loopback_server.h>
#include <zovix2/zv_http.h>
#include <gtest/gtest.h>

using loopback::Request;
using loopback::Response;
using loopback::TestCerts;

namespace
{
class HttpTls : public zvtest::CertsSuite
{
protected:
  bool serve(loopback::Server &s, const std::string &cert, const std::string &key, bool requireClient = false)
  {
    // The body names the identity the server saw, so a test can tell a request with a client
    // certificate from one without.
    s.route("/ok", [](const Request &r) { return Response::text(200, r.clientSubject.empty() ? "anonymous" : r.clientSubject); });
    return s.startTls({cert, key, certs->caCert, requireClient});
  }
  int getCode(const std::string &url, std::string *body = nullptr)
  {
    zv::bytes out;
    // Starting at -1 keeps a call that never sets the code from passing as success, which is 0.
    int code = -1;
    http->getSync(url, out, code);
    if (body)
      body->assign(out.begin(), out.end());
    return code;
  }
};
} // namespace

TEST_F(HttpTls, TrustComesFromTheCaTableOnly)
{
  loopback::Server s;
  ASSERT_TRUE(serve(s, certs->serverCert, certs->serverKey)) << s.lastError();

  EXPECT_EQ(getCode(s.url("/ok")), 60); // the system store does not know the test CA

  http->setCaFile("127.0.0.1", certs->caCert);
  std::string body;
  EXPECT_EQ(getCode(s.url("/ok"), &body), 0);
  EXPECT_EQ(body, "anonymous");

  // Another host's entry does not help; "*" serves hosts without their own entry; names ignore case.
  {
    Guard g(http->settingsLock);
    http->caFiles.clear();
  }
  http->setCaFile("localhost", certs->caCert);
  EXPECT_EQ(getCode(s.url("/ok")), 60);
  EXPECT_EQ(getCode(s.url("/ok", "LocalHost")), 0);
  http->setCaFile("*", certs->caCert);
  EXPECT_EQ(getCode(s.url("/ok")), 0);
  // A host's own entry wins over "*" even when it is the worse one: "*" still names the right CA,
  // yet there is no second try with it.
  http->setCaFile("127.0.0.1", certs->strangerCaCert);
  EXPECT_EQ(getCode(s.url("/ok")), 60);
}

TEST_F(HttpTls, NameMismatchFailsVerification)
{
  loopback::Server s;
  ASSERT_TRUE(serve(s, certs->otherNameCert, certs->otherNameKey)) << s.lastError();
  // The CA is right for every host here, which leaves the name in the certificate as the only
  // cause of failure.
  http->setCaFile("*", certs->caCert);
  EXPECT_EQ(getCode(s.url("/ok")), 60);
  EXPECT_EQ(s.requestCount(), 0u);
}

TEST_F(HttpTls, RedirectFromHttpsToPlainHttpIsRefused)
{
  loopback::Server plain;
  ASSERT_TRUE(plain.start());
  plain.route("/ok", [](const Request &) { return Response::text(200, "plain"); });
  loopback::Server s;
  ASSERT_TRUE(serve(s, certs->serverCert, certs->serverKey));
  s.route("/down", [&](const Request &) { return Response::redirect(302, plain.url("/ok")); });
  // This redirect stays on HTTPS, so its success shows that redirects are followed and only the
  // downgrade is refused.
  s.route("/same", [](const Request &) { return Response::redirect(301, "/ok"); });
  http->setCaFile("*", certs->caCert);
  EXPECT_EQ(getCode(s.url("/down")), 1);
  EXPECT_EQ(plain.requestCount(), 0u);
  EXPECT_EQ(getCode(s.url("/same")), 0);
}

TEST_F(HttpTls, ClientCertificateGoesFromMemory)
{
  loopback::Server s;
  ASSERT_TRUE(serve(s, certs->serverCert, certs->serverKey, true)) << s.lastError();
  http->setCaFile("*", certs->caCert);

  const int without = getCode(s.url("/ok"));
  EXPECT_NE(without, 0);
  // 22 stands for an HTTP error status. Ruling it out along with 0 means the exchange broke off
  // before HTTP, which the request count of zero confirms.
  EXPECT_NE(without, 22);
  EXPECT_EQ(s.requestCount(), 0u);

  const std::string cert = TestCerts::readFile(certs->clientCert), key = TestCerts::readFile(certs->clientKey);
  zvtest::RecordingCallback cb;
  void *h = http->createGet(s.url("/ok"), &cb);
  EXPECT_TRUE(http->setSSLCertificate(h, zv::bytes(cert.begin(), cert.end())));
  EXPECT_TRUE(http->setSSLPrivateKey(h, zv::bytes(key.begin(), key.end())));
  EXPECT_TRUE(http->setSSLCertificatePassword(h, ""));
  ASSERT_TRUE(http->send(h));
  ASSERT_TRUE(cb.waitEnds(1));
  EXPECT_EQ(cb.outcome(), (std::vector<std::string>{"headers", "response", "end"}));
  EXPECT_NE(cb.body.find("CN=loopback client"), std::string::npos) << cb.body;
  EXPECT_FALSE(http->setSSLPrivateKey(h, {}));
}

TEST_F(HttpTls, UnusableClientCertificateFailsInsteadOfGoingWithout)
{
  // The server does not ask for a certificate: a request that sent none would succeed.
  loopback::Server s;
  ASSERT_TRUE(serve(s, certs->serverCert, certs->serverKey)) << s.lastError();
  http->setCaFile("*", certs->caCert);
  zvtest::RecordingCallback cb;
  void *h = http->createGet(s.url("/ok"), &cb);
  // The PEM frame is intact but its content cannot be decoded, so the bytes look like a
  // certificate until they are parsed.
  const std::string garbage = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  http->setSSLCertificate(h, zv::bytes(garbage.begin(), garbage.end()));
  http->setSSLPrivateKey(h, zv::bytes(garbage.begin(), garbage.end()));
  ASSERT_TRUE(http->send(h));
  ASSERT_TRUE(cb.waitEnds(1));
  ASSERT_EQ(cb.codes.size(), 1u);
  EXPECT_NE(cb.codes[0], 0);
  EXPECT_EQ(cb.responses, 0);
  EXPECT_EQ(s.requestCount(), 0u);
}
