// Test certificates made with the openssl command, run without a shell.
#include <loopbackServer/loopback_server.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char **environ;

namespace loopback
{
namespace
{
// The first argument is the program, looked up in PATH. With no shell in between, an argument with
// spaces such as "/CN=Loopback Test CA" needs no quoting.
bool run(const std::vector<std::string> &args, std::string &error)
{
  std::vector<char *> argv;
  // The pointers lead into args, which outlives the spawn; the cast only meets the signature of
  // posix_spawnp, which takes char pointers.
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The order matters: pid is set only when the spawn succeeded, so waitpid comes after the check
  // of rc. A child ended by a signal counts as failed, like a nonzero exit code.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
  {
    error = "openssl failed:";
    for (const std::string &a : args)
      error += " " + a;
    return false;
  }
  return true;
}

bool write_text(const std::string &path, const std::string &text)
{
  std::ofstream f(path, std::ios::binary);
  f << text;
  return bool(f);
}

// P-256 keys are quick to make, and -nodes leaves them unencrypted, so that openssl asks for no
// passphrase.
const char *const EC[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
} // namespace

std::string TestCerts::readFile(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TestCerts::make(const std::string &d)
{
  dir = d;
  // With -x509 the request is signed by its own new key in one step, so no CSR file is needed. The
  // paths are stored in cert and key before openssl runs.
  auto self_signed = [&](const std::string &name, const std::string &cn, std::string &cert, std::string &key) {
    cert = dir + "/" + name + ".pem";
    key = dir + "/" + name + ".key";
    std::vector<std::string> a = {"openssl", "req", "-x509"};
    a.insert(a.end(), std::begin(EC), std::end(EC));
    a.insert(a.end(), {"-keyout", key, "-out", cert, "-days", "3", "-subj", "/CN=" + cn, "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return run(a, error);
  };
  // Counts up with each certificate the CA signs, since serial numbers must differ within one
  // issuer.
  int serial = 1;
  // Two steps: a new key with its CSR, then the CA's signature over it. The extensions come from
  // extFile at signing, not from the CSR. Reads caCert and caKey, so the CA must exist already.
  auto signed_by_ca = [&](const std::string &name, const std::string &cn, const std::string &ext, std::string &cert,
                        std::string &key) {
    cert = dir + "/" + name + ".pem";
    key = dir + "/" + name + ".key";
    const std::string csr = dir + "/" + name + ".csr", extFile = dir + "/" + name + ".ext";
    if (!write_text(extFile, ext + "\nbasicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n"))
      return error = "cannot write " + extFile, false;
    std::vector<std::string> a = {"openssl", "req"};
    a.insert(a.end(), std::begin(EC), std::end(EC));
    a.insert(a.end(), {"-keyout", key, "-out", csr, "-subj", "/CN=" + cn});
    return run(a, error) && run({"openssl", "x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-set_serial",
                                  std::to_string(serial++), "-days", "3", "-extfile", extFile, "-out", cert},
                              error);
  };
  // No field keeps this key: the stranger CA signs nothing but itself.
  std::string strangerKey;
  // The CA comes first because the calls after it sign with its key. The chain ends at the first
  // failure, so error still names that step.
  return self_signed("ca", "Loopback Test CA", caCert, caKey) &&
         signed_by_ca("server", "127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth",
           serverCert, serverKey) &&
         signed_by_ca("other", "other.invalid", "subjectAltName=DNS:other.invalid\nextendedKeyUsage=serverAuth", otherNameCert,
           otherNameKey) &&
         signed_by_ca("local", "service.localhost", "subjectAltName=DNS:service.localhost\nextendedKeyUsage=serverAuth",
           localNameCert, localNameKey) &&
         signed_by_ca("client", "loopback client", "extendedKeyUsage=clientAuth", clientCert, clientKey) &&
         self_signed("stranger", "Stranger CA", strangerCaCert, strangerKey);
}
} // namespace loopback
