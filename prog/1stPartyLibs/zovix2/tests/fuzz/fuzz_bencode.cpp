// Bencode reader under libFuzzer: every input decodes or fails; the torrent path gives the same tree as the
// plain one; what decodes and can be written reads back as the same tree and is written again byte for byte;
// the info hash of the written form is the SHA-1 of the written "info" value.
#include "fuzz_values_common.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_str.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_values_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const zv::bytes input((const char *)data, (const char *)data + size);
  ZvBencoder plain;
  plain.root.assign(zv::string("before"));
  const bool ok = plain.decode(input);
  if (!ok && !(plain.root.isString() && plain.root.s() == "before"))
    fuzz_fail("a failed decode changed the root");

  ZvBencode torrent;
  torrent.root.assign(zv::string("before"));
  zv::bytes hash;
  if (torrent.decodeTorrent(input, hash) != ok || !same_tree(plain.root, torrent.root))
    fuzz_fail("the torrent path reads another tree");
  if (!ok)
    return 0;

  zv::string written;
  if (!plain.save(written))
    return 0; // a float or a null is never decoded, but a tree may still be too deep to write
  const zv::bytes canonical(written.begin(), written.end());
  ZvBencoder back;
  zv::bytes backHash;
  if (!back.decodeTorrent(canonical, backHash) || !same_tree(plain.root, back.root))
    fuzz_fail("written bytes do not read back as the same tree");
  zv::string again;
  if (!back.save(again) || again != written)
    fuzz_fail("the tree read back is not written the same");
  if (plain.root.isDict() && plain.root.in("info"))
  {
    zv::string info;
    zv::bytes want;
    if (!ZvBencoder::bencode(plain.root.at("info"), info))
      fuzz_fail("the info value of a written tree cannot be written");
    ZvStr::sha1(info.data(), info.size(), want);
    if (backHash != want)
      fuzz_fail("info hash of the written form");
  }
  return 0;
}
