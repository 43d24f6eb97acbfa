// The manifest-master stand-in of the script API tests: the web-service fake over HTTP or HTTPS on 127.0.0.1,
// also on 127.0.0.2 and 127.0.0.3 with the same port, and a certificate that names 127.0.0.1 to 127.0.0.4 so
// that every host and the pinned fallback address pass the TLS name check with the loopback CA.
#pragma once
#include <loopbackServer/loopback_server.h>
#include <webServiceFake/web_service_fake.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zvpmtest
{
inline const char *const HOSTS[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

inline bool run_openssl(std::vector<std::string> args)
{
  // Made before the fork: between fork and exec the child only makes system calls.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0)
  {
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Service
{
public:
  // The fake on the first address and the two others; tls: with the loopback CA, trusted for every host.
  bool start(bool tls)
  {
    if (tls)
    {
      char tmpl[] = "/tmp/zvpmasterCertsXXXXXX";
      dir = mkdtemp(tmpl);
      if (!certs.make(dir))
        return false;
      cert = dir + "/multi.pem";
      key = dir + "/multi.key";
      const std::string csr = dir + "/multi.csr", ext = dir + "/multi.ext";
      std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,DNS:localhost\n"
                            "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
      if (!run_openssl({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
            "-out", csr, "-subj", "/CN=127.0.0.1"}) ||
          !run_openssl({"openssl", "x509", "-req", "-in", csr, "-CA", certs.caCert, "-CAkey", certs.caKey, "-set_serial", "77",
            "-days", "3", "-extfile", ext, "-out", cert}))
        return false;
      for (const char *h : HOSTS)
        ZvHttp::self()->setCaFile(h, ZvPath(certs.caCert));
    }
    return fake.startOnAll({HOSTS[0], HOSTS[1], HOSTS[2]}, cert, key);
  }
  ~Service()
  {
    ZvHttp::self()->stopAll();
    fake.stop();
    for (const char *h : HOSTS)
      ZvHttp::self()->setCaFile(h, ZvPath());
    if (!dir.empty())
      ZvFs::removeTree(ZvPath(dir), false);
  }
  // The address a request reached, without its port.
  static std::string address(const wsfake::Seen &s) { return s.address.substr(0, s.address.rfind(':')); }
  std::vector<std::string> arrivals(const std::string &path) const
  {
    std::vector<std::string> out;
    for (const wsfake::Seen &s : fake.requestsTo(path))
      out.push_back(address(s));
    return out;
  }

  wsfake::Fake fake;
  loopback::TestCerts certs;
  std::string dir, cert, key;
};
} // namespace zvpmtest
