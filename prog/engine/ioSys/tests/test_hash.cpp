/*
 * Checks the MD5, SHA-1, SHA-256, SHA-3 and CRC-32 routines against known digests, OpenSSL, zlib
 * and a bit-by-bit CRC. Small wrappers turn each one-shot digest into a hex string, so that tables
 * can compare them as text. Other tests feed the same message in random or fixed pieces and expect
 * the result of a single call, in several cases also comparing the internal state before the
 * digest is finished. The random generators have fixed seeds, so a failure repeats on the next
 * run.
 */
#include <hash/tmv_crc32.h>
#include <hash/tmv_md5.h>
#include <hash/tmv_sha1.h>
#include <hash/tmv_sha256.h>
#include <hash/tmv_sha3.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Writes the high half of each byte first, so 0x3a becomes "3a", the usual form of a printed
// digest.
std::string hex(const void *p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++)
  {
    unsigned char b = static_cast<const unsigned char *>(p)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// This wrapper and the three after it share one signature, so the table of known digests can hold
// them as plain function pointers.
std::string md5_hex(const std::string &m)
{
  md5_state_t c;
  unsigned char d[16];
  md5_init(&c);
  md5_append(&c, m.data(), int(m.size()));
  md5_finish(&c, d);
  return hex(d, 16);
}
std::string sha1_hex(const std::string &m)
{
  unsigned char d[20];
  sha1_csum(m.data(), int(m.size()), d);
  return hex(d, 20);
}
std::string sha256_hex(const std::string &m)
{
  unsigned char d[32];
  sha256_csum(m.data(), int(m.size()), d);
  return hex(d, 32);
}
std::string sha3_256_hex(const std::string &m)
{
  unsigned char d[32];
  sha3_256_csum(m.data(), int(m.size()), d);
  return hex(d, 32);
}
std::string sha3_hex(unsigned bits, unsigned flags, const std::string &m)
{
  // 64 bytes hold the largest digest, 512 bits; only the first bits / 8 bytes are turned into
  // text.
  unsigned char d[64];
  EXPECT_EQ(sha3_HashBuffer(bits, flags, m.data(), unsigned(m.size()), d, sizeof(d)), 0);
  return hex(d, bits / 8);
}

std::string evp_hex(const char *name, const std::vector<unsigned char> &m)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), d, &n, EVP_get_digestbyname(name), nullptr), 1) << name;
  // n is set by OpenSSL to the length of the chosen digest, so one helper serves them all.
  return hex(d, n);
}

std::vector<unsigned char> random_bytes(std::mt19937 &rng, size_t n)
{
  std::vector<unsigned char> v(n);
  for (auto &b : v)
    b = (unsigned char)rng();
  return v;
}

// Feeds `m` to `feed` in random-sized pieces, so block boundaries fall everywhere.
template <typename F>
void feed_in_pieces(std::mt19937 &rng, const std::vector<unsigned char> &m, F feed)
{
  size_t pos = 0;
  while (pos < m.size())
  {
    // A piece has 0 to 149 bytes, cut to what is left. A draw of 0 makes an empty call and leaves
    // pos where it is, which also tests that empty pieces change nothing; the next draw moves on.
    // An empty message makes no call at all.
    size_t n = std::min<size_t>(m.size() - pos, rng() % 150);
    feed(m.data() + pos, int(n));
    pos += n;
  }
}

const std::string million_a(1000000, 'a');
} // namespace

TEST(Digests, PublishedVectors)
{
  struct Case
  {
    std::string (*fn)(const std::string &);
    std::string msg, digest;
  };
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  // This message has 56 bytes. The padding byte and the 8-byte length would bring it to 65, one
  // more than a block holds, so SHA-1 and SHA-256 need a second block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Case cases[] = {
    {md5_hex, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {md5_hex, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {md5_hex, fox, "9e107d9d372bb6826bd81d3542a419d6"},
    {md5_hex, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a"},
    {md5_hex, million_a, "7707d6ae4e027c70eea2a935c2296f21"},
    {sha1_hex, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {sha1_hex, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {sha1_hex, two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {sha256_hex, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {sha256_hex, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {sha256_hex, two_blocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {sha3_256_hex, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {sha3_256_hex, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {sha3_256_hex, million_a, "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
  };
  // Only the first 20 characters are printed on a failure, because one of the messages has a
  // million.
  for (const Case &c : cases)
    EXPECT_EQ(c.fn(c.msg), c.digest) << "message of " << c.msg.size() << " bytes: " << c.msg.substr(0, 20);
}

TEST(Digests, Sha3SizesAndKeccakVariant)
{
  EXPECT_EQ(sha3_hex(384, 0, "abc"),
    "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25");
  EXPECT_EQ(sha3_hex(512, 0, ""), "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
                                  "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
  // Pre-standard Keccak, as Ethereum uses it.
  EXPECT_EQ(sha3_hex(256, SHA3_FLAGS_KECCAK, ""), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(sha3_hex(256, SHA3_FLAGS_KECCAK, "abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");

  sha3_context c;
  // 1 means the size is refused and 0 means success, so 224 bits is not supported.
  EXPECT_EQ(sha3_Init(&c, 224), 1);
  EXPECT_EQ(sha3_Init(&c, 384), 0);
  // The flags that remain in force are returned, and only the lowest bit is kept: 3 becomes 1 and
  // 2 becomes 0. sha3_HashBuffer is stricter and refuses the value 2 below.
  EXPECT_EQ(sha3_SetFlags(&c, 3), 1u);
  EXPECT_EQ(sha3_SetFlags(&c, 2), 0u);

  unsigned char out[64];
  EXPECT_EQ(sha3_HashBuffer(224, 0, "", 0, out, sizeof(out)), 1);
  EXPECT_EQ(sha3_HashBuffer(256, 2, "", 0, out, sizeof(out)), 1);
  // Only min(output size, digest size) bytes are written.
  memset(out, 0xAA, sizeof(out));
  EXPECT_EQ(sha3_HashBuffer(256, 0, "abc", 3, out, 5), 0);
  // Five digest bytes were written, and the sixth still has the 0xAA fill; the full digest would
  // have e2 there.
  EXPECT_EQ(hex(out, 6), "3a985da74faa");
}

TEST(Digests, MatchOpenSslOnRandomDataFedInPieces)
{
  std::mt19937 rng(20240229);
  // The sizes sit around the places where padding and blocks change. 55 bytes plus one padding
  // byte and an 8-byte length fill a 64-byte block exactly, while 56 need another block. 63 to 65
  // surround the block itself, and 135 to 137 surround the 136 bytes that SHA3-256 takes in at a
  // time.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 135u, 136u, 137u, 1000u, 70001u})
  {
    auto m = random_bytes(rng, size);

    md5_state_t md5;
    md5_init(&md5);
    // The generator runs on from one algorithm to the next, so each one gets the message cut at
    // different places.
    feed_in_pieces(rng, m, [&](const void *p, int n) { md5_append(&md5, p, n); });
    unsigned char d[64];
    md5_finish(&md5, d);
    EXPECT_EQ(hex(d, 16), evp_hex("MD5", m)) << size;

    sha1_context s1;
    sha1_starts(&s1);
    feed_in_pieces(rng, m, [&](const void *p, int n) { EXPECT_EQ(sha1_update(&s1, p, n), 1); });
    EXPECT_EQ(sha1_finish(&s1, d), 1);
    EXPECT_EQ(hex(d, 20), evp_hex("SHA1", m)) << size;
    // The counter holds bytes, not bits, and empty pieces have not changed it.
    EXPECT_EQ(s1.total[0], size);

    sha256_context s2;
    sha256_starts(&s2);
    feed_in_pieces(rng, m, [&](const void *p, int n) { EXPECT_EQ(sha256_update(&s2, p, n), 1); });
    EXPECT_EQ(sha256_finish(&s2, d), 1);
    EXPECT_EQ(hex(d, 32), evp_hex("SHA256", m)) << size;

    sha3_256_context s3;
    sha3_256_starts(&s3);
    EXPECT_EQ(s3.digestBits, 256u);
    feed_in_pieces(rng, m, [&](const void *p, int n) { sha3_update(&s3, p, n); });
    sha3_256_finish(&s3, d);
    EXPECT_EQ(hex(d, 32), evp_hex("SHA3-256", m)) << size;

    for (unsigned bits : {384u, 512u})
    {
      sha3_context c;
      sha3_Init(&c, bits);
      feed_in_pieces(rng, m, [&](const void *p, int n) { sha3_Update(&c, p, size_t(n)); });
      // sha3_Finalize returns a pointer to the digest, so no output buffer is passed.
      EXPECT_EQ(hex(sha3_Finalize(&c), bits / 8), evp_hex(bits == 384 ? "SHA3-384" : "SHA3-512", m)) << size;
    }
  }
}

TEST(Digests, NonPositiveCountsAddNothing)
{
  unsigned char a[32], b[32];
  md5_state_t c;
  md5_init(&c);
  md5_append(&c, "abc", 3);
  // The count decides, not the pointer: "xyz" must leave no trace when the count is 0 or negative.
  md5_append(&c, "xyz", 0);
  md5_append(&c, "xyz", -1);
  md5_finish(&c, a);
  EXPECT_EQ(hex(a, 16), md5_hex("abc"));

  sha256_csum("abc", -5, a);
  sha256_csum("", 0, b);
  // A one-shot call with a negative count gives the digest of an empty message.
  EXPECT_EQ(hex(a, 32), hex(b, 32));
}

TEST(Crc32, CheckValueEmptyInputAndZlib)
{
  EXPECT_EQ(calc_crc32("123456789", 9, 0xFFFFFFFF), 0xCBF43926u);
  // calc_crc32 inverts its result, so an empty input gives the inverted start value: ~0xFFFFFFFF
  // is 0. The continuous form returns the register as it is, which is why an empty piece gives
  // back 0x12345678 unchanged.
  EXPECT_EQ(calc_crc32("", 0, 0xFFFFFFFF), 0u);
  EXPECT_EQ(calc_crc32("", 0, 0x12345678), ~0x12345678u);
  EXPECT_EQ(calc_crc32_continuous("", 0, 0x12345678), 0x12345678u);

  std::mt19937 rng(7);
  for (size_t size : {1u, 3u, 1000u, 65537u})
  {
    auto m = random_bytes(rng, size);
    uLong z = crc32(0L, m.data(), uInt(m.size()));
    EXPECT_EQ(calc_crc32(m.data(), unsigned(m.size()), 0xFFFFFFFF), z) << size;

    // A running checksum: the uninverted register fed back, inverted at the end.
    unsigned reg = 0xFFFFFFFF;
    // Each call starts from the register the last one returned. Using calc_crc32 here would invert
    // the value between pieces and break the chain.
    feed_in_pieces(rng, m, [&](const void *p, int n) { reg = calc_crc32_continuous(p, unsigned(n), reg); });
    EXPECT_EQ(~reg, z) << size;
  }
}

namespace
{
// Feeds `m` to `feed` in pieces of `chunk` bytes (the last one shorter).
template <typename F>
void feed_in_chunks(const std::vector<unsigned char> &m, size_t chunk, F feed)
{
  // The step is the chunk size, so chunk must not be zero or the loop would never advance.
  for (size_t pos = 0; pos < m.size(); pos += chunk)
    feed(m.data() + pos, std::min(chunk, m.size() - pos));
}

void expect_same_md5_context(const md5_state_t &a, const md5_state_t &b, size_t chunk)
{
  EXPECT_EQ(a.count[0], b.count[0]) << chunk;
  EXPECT_EQ(a.count[1], b.count[1]) << chunk;
  EXPECT_EQ(hex(a.abcd, sizeof(a.abcd)), hex(b.abcd, sizeof(b.abcd))) << chunk;
  // count[0] holds the length in bits; shifted right by 3 it is bytes, and the low six bits are
  // what waits for a full block. For 12362 bytes that is 12362 - 193 * 64 = 10. Only those bytes
  // are compared, since the rest of buf has no meaning for the digest.
  const size_t pending = (a.count[0] >> 3) & 63;
  EXPECT_EQ(hex(a.buf, pending), hex(b.buf, pending)) << chunk;
}

// Compares field by field, not as raw memory, because the contexts are not cleared beforehand and
// bytes outside these fields could differ. The saved part and both indexes show whether an
// unfinished piece is held the same way.
void expect_same_sha3_context(const sha3_context &a, const sha3_context &b, size_t chunk)
{
  EXPECT_EQ(hex(a.s, sizeof(a.s)), hex(b.s, sizeof(b.s))) << chunk;
  EXPECT_EQ(a.saved, b.saved) << chunk;
  EXPECT_EQ(a.byteIndex, b.byteIndex) << chunk;
  EXPECT_EQ(a.wordIndex, b.wordIndex) << chunk;
  EXPECT_EQ(a.capacityWords, b.capacityWords) << chunk;
}
} // namespace

// Pieces of these sizes cross the 64-byte MD5 block, the SHA3 lane and rate and zlib's own strides at every
// offset; the contexts after the same bytes and the digests are those of one call.
TEST(Digests, OddChunkSizesGiveTheOneShotContextAndDigest)
{
  std::mt19937 rng(49);
  // 12362 bytes is a multiple of none of the chunk sizes except 1, so the others end with a
  // shorter piece: 4095 gives three full chunks and one of 77.
  const auto m = random_bytes(rng, 3 * 4095 + 77);
  for (size_t chunk : {1u, 63u, 64u, 65u, 4095u})
  {
    md5_state_t one, pieces;
    md5_init(&one);
    md5_init(&pieces);
    md5_append(&one, m.data(), int(m.size()));
    feed_in_chunks(m, chunk, [&](const void *p, size_t n) { md5_append(&pieces, p, int(n)); });
    // The states are compared before md5_finish, which goes on to work on them; equal digests
    // alone would not show where a difference began.
    expect_same_md5_context(one, pieces, chunk);
    unsigned char d1[64], d2[64];
    md5_finish(&one, d1);
    md5_finish(&pieces, d2);
    EXPECT_EQ(hex(d2, 16), hex(d1, 16)) << chunk;
    EXPECT_EQ(hex(d1, 16), evp_hex("MD5", m));

    // Both padding variants are run with all three sizes, as the size changes how many bytes are
    // taken in at a time.
    for (unsigned flags : {0u, unsigned(SHA3_FLAGS_KECCAK)})
      for (unsigned bits : {256u, 384u, 512u})
      {
        sha3_context a, b;
        sha3_Init(&a, bits);
        sha3_Init(&b, bits);
        sha3_SetFlags(&a, flags);
        sha3_SetFlags(&b, flags);
        sha3_Update(&a, m.data(), m.size());
        feed_in_chunks(m, chunk, [&](const void *p, size_t n) { sha3_Update(&b, p, n); });
        expect_same_sha3_context(a, b, chunk);
        EXPECT_EQ(hex(sha3_Finalize(&b), bits / 8), hex(sha3_Finalize(&a), bits / 8)) << chunk << " " << bits;
      }

    sha3_256_context s3;
    sha3_256_starts(&s3);
    feed_in_chunks(m, chunk, [&](const void *p, size_t n) { sha3_update(&s3, p, int(n)); });
    sha3_256_finish(&s3, d2);
    sha3_256_csum(m.data(), int(m.size()), d1);
    EXPECT_EQ(hex(d2, 32), hex(d1, 32)) << chunk;
    EXPECT_EQ(hex(d1, 32), evp_hex("SHA3-256", m));

    unsigned reg = 0xFFFFFFFF;
    feed_in_chunks(m, chunk, [&](const void *p, size_t n) { reg = calc_crc32_continuous(p, unsigned(n), reg); });
    // The pieced register, inverted once at the end, must equal both the one-shot call and zlib.
    EXPECT_EQ(~reg, calc_crc32(m.data(), unsigned(m.size()), 0xFFFFFFFF)) << chunk;
    EXPECT_EQ(~reg, unsigned(crc32(0L, m.data(), uInt(m.size())))) << chunk;
  }
}

// Short runs go through the table, longer ones through zlib: both give the same register from any start.
TEST(Crc32, EveryLengthAndStartAgreesWithTheBitwiseDefinition)
{
  std::mt19937 rng(32);
  const auto m = random_bytes(rng, 100);
  for (unsigned start : {0u, 0xFFFFFFFFu, 0x12345678u})
    for (size_t n = 0; n <= m.size(); n++)
    {
      // This is the reference: each byte is folded into the low end of the register, then eight
      // shifts follow, each applying the polynomial when the bit shifted out is 1. With n equal to
      // 0 the register stays at start, which is what the continuous form must return.
      uint32_t r = start;
      for (size_t i = 0; i < n; i++)
      {
        r ^= m[i];
        for (int k = 0; k < 8; k++)
          r = (r & 1) ? 0xEDB88320u ^ (r >> 1) : r >> 1;
      }
      EXPECT_EQ(calc_crc32_continuous(m.data(), unsigned(n), start), r) << n;
      EXPECT_EQ(calc_crc32(m.data(), unsigned(n), start), ~r) << n;
    }
}

// Two states fed the same bytes side by side: each ends exactly as if fed alone, whatever each had pending.
TEST(Digests, Md5AppendTwoMatchesTwoSeparateStates)
{
  std::mt19937 rng(49);
  std::vector<uint8_t> data(5000);
  for (uint8_t &b : data)
    b = uint8_t(rng());
  // Bytes left pending are lead % 64, so these give 0, 1, 17, 63, 0, 1 and 2. Pairing every lead
  // with every other covers states that are equally far into a block and states that are not.
  const int leads[] = {0, 1, 17, 63, 64, 65, 130};
  // The counts lie around one block, two blocks and 4096 bytes, so the shared run may end before,
  // on or after a block border for either state.
  const int counts[] = {0, 1, 62, 63, 64, 65, 127, 128, 129, 1000, 4095, 4096, 4097};
  for (int lead1 : leads)
    for (int lead2 : leads)
      for (int count : counts)
      {
        md5_state_t a1, a2, b1, b2;
        // The states are compared below with memcmp over the whole struct, so every byte is
        // cleared first; otherwise unused buffer bytes could differ without meaning anything.
        memset(&a1, 0, sizeof(a1)), memset(&a2, 0, sizeof(a2)), memset(&b1, 0, sizeof(b1)), memset(&b2, 0, sizeof(b2));
        md5_init(&a1), md5_init(&a2), md5_init(&b1), md5_init(&b2);
        // Each pair gets the same lead bytes, but the first pair reads from offset 500 and the
        // second from 700. Two states with equal non-zero leads thus still hold different data,
        // and mixing them up would show.
        md5_append(&a1, data.data() + 500, lead1), md5_append(&b1, data.data() + 500, lead1);
        md5_append(&a2, data.data() + 700, lead2), md5_append(&b2, data.data() + 700, lead2);
        // One call feeds both states, and the two separate calls below are the reference.
        md5_append_two(&a1, &a2, data.data(), count);
        md5_append(&b1, data.data(), count);
        md5_append(&b2, data.data(), count);
        ASSERT_EQ(memcmp(&a1, &b1, sizeof(a1)), 0) << lead1 << " " << lead2 << " " << count;
        ASSERT_EQ(memcmp(&a2, &b2, sizeof(a2)), 0) << lead1 << " " << lead2 << " " << count;
        unsigned char da[16], db[16];
        // Finishing changes the states, so this comes after the memcmp checks.
        md5_finish(&a1, da), md5_finish(&b1, db);
        ASSERT_EQ(memcmp(da, db, 16), 0);
      }
}
