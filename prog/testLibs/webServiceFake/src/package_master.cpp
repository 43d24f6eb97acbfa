// The package master of the fake: hash-and-mirror answers with the ignore list honoured.
#include <webServiceFake/web_service_fake.h>
#include <openssl/evp.h>
#include <stdio.h>

namespace wsfake
{
PackageMaster::PackageMaster(Fake &f, const std::string &p) : fake(f), path(p)
{
  // The handler shares the state, so it keeps answering with the last settings after this object
  // is gone. A plain pointer to the fake is enough because the fake itself stores the handler.
  const std::shared_ptr<State> st = state;
  const Fake *owner = &fake;
  fake.handle(path, [st, owner](const Seen &q) { return serve(*owner, *st, q); });
}

void PackageMaster::file(const std::string &b)
{
  std::lock_guard<std::mutex> g(state->lock);
  state->bytes = b;
}

void PackageMaster::mirror(const std::string &p, const std::string &b)
{
  // The path is given its answer before it is listed, so a client isn't sent to a mirror that
  // can't answer yet.
  fake.text(p, b);
  std::lock_guard<std::mutex> g(state->lock);
  state->mirrors.push_back(p);
}

void PackageMaster::mirror(const std::string &p)
{
  // The bytes are copied and the lock released first, since the other overload takes the same
  // non-recursive mutex and would deadlock. A later file() leaves this mirror's bytes alone.
  std::string b;
  {
    std::lock_guard<std::mutex> g(state->lock);
    b = state->bytes;
  }
  mirror(p, b);
}

void PackageMaster::answer(const std::string &body)
{
  std::lock_guard<std::mutex> g(state->lock);
  state->fixed = body;
}

void PackageMaster::hashText(const std::string &h)
{
  std::lock_guard<std::mutex> g(state->lock);
  state->hash = h;
}

std::string PackageMaster::md5(const std::string &b)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(b.data(), b.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  char two[3];
  for (unsigned i = 0; i < len; i++)
  {
    snprintf(two, sizeof(two), "%02x", digest[i]);
    out += two;
  }
  return out;
}

Answer PackageMaster::serve(const Fake &fake, State &st, const Seen &q)
{
  std::lock_guard<std::mutex> g(st.lock);
  // A fixed answer wins over the mirror list; setting it to an empty string brings the list back.
  if (!st.fixed.empty())
    return Answer::text(st.fixed);
  for (const std::string &m : st.mirrors)
  {
    // An ignore entry must equal the mirror's full URL, as in ignore[0]=<url>.
    const std::string u = fake.url(m);
    bool ignored = false;
    for (const auto &f : q.query)
      if (f.first.compare(0, 7, "ignore[") == 0 && f.second == u)
        ignored = true;
    if (!ignored)
      return Answer::text((st.hash.empty() ? md5(st.bytes) : st.hash) + "\n" + u + "\n");
  }
  return Answer::text("NOITEM");
}
} // namespace wsfake
