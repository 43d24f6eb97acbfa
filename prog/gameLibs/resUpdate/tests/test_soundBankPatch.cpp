#include "resUpdSndTestUtil.h"
#include <ioSys/tmv_fileIo.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

using namespace resupdtest;

namespace
{
using Kept = std::vector<std::optional<std::vector<int>>>;

// Two chunks of samples in two versions: renamed, resized, reordered, duplicated and new samples, extra chunks
// in mode words, an odd chunk before the first SND chunk and a lead before an FSB5 bank.
struct TwoVersions
{
  BankFile old = make_bank({other_chunk("LIST", "odd-sized lst"),
    snd_chunk({{smp("amb/wind", 96, 0, 2), smp("ui/click", 64), smp("dup", 32, 1), smp("dup", 32, 2),
      smp("gone", 40), smp("music/theme", 300, 0, 1)}}),
    snd_chunk({{smp("x", 1000), smp("y", 33), smp("z", 64)}, true, 16})});
  BankFile fresh = make_bank({other_chunk("LIST", "odd-sized LST"),
    snd_chunk({{smp("new1", 50), smp("amb/wind", 96, 0, 3), smp("dup", 32, 1), smp("dup", 32, 2),
      smp("ui/click", 100), smp("music/theme", 300, 0, 1)}}),
    snd_chunk({{smp("y", 33), smp("x", 1000), smp("w", 64)}, true, 16})});
  // New samples whose audio the patch copies from the old bank.
  Kept kept = {std::vector<int>{1, 2, 3, 5}, std::vector<int>{0, 1}};
};

TEST_F(SoundBankTest, IndexOfNewBankPatchesOldBank)
{
  const TwoVersions v;
  // Nothing of the new bank lies outside the bytes the index carries and the audio.
  ASSERT_EQ(v.fresh.snd[0].chunkEnd, v.fresh.snd[1].chunkOfs);
  ASSERT_EQ(v.fresh.snd[1].chunkEnd, v.fresh.bytes.size());
  const std::string index = install(v.old, v.fresh);

  LogCapture logs;
  ASSERT_TRUE(patchMem(index));
  const std::string patched = read_file(oldBank());
  ASSERT_EQ(patched.size(), v.fresh.bytes.size());
  // The new bank with the audio of every sample that was not kept zeroed.
  std::string expected = v.fresh.bytes;
  for (size_t i = 0; i < v.fresh.snd.size(); i++)
    for (int j = 0; j < int(v.fresh.snd[i].samples.size()); j++)
      if (std::find(v.kept[i]->begin(), v.kept[i]->end(), j) == v.kept[i]->end())
        expected = zero_range(expected, v.fresh.snd[i].samples[j].ofs, v.fresh.snd[i].samples[j].len);
  EXPECT_TRUE(patched == expected);
  EXPECT_TRUE(patched == expected_bank(v.old, v.fresh, v.kept));
  EXPECT_TRUE(noTmpLeft());

  EXPECT_EQ(lines_with(logs, "patching bank file"),
    std::vector<std::string>{"patching bank file " + oldBank() + "..."});
  EXPECT_EQ(lines_with(logs, "FSB5 audio"), (std::vector<std::string>{"  FSB5 audio: 4/6 matched (66.7% reused)",
                                              "  FSB5 audio: 2/3 matched (66.7% reused)"}));
  EXPECT_EQ(logs.count("bank " + oldBank() + " updated successfully"), 1);

  // Patching the patched bank again changes nothing: every kept sample is where the index puts it.
  ASSERT_TRUE(patchMem(index));
  EXPECT_TRUE(read_file(oldBank()) == expected);
}

// The edge cases of matching and of the bank's length, one bank each.
TEST_F(SoundBankTest, EdgeCases)
{
  const std::string longName(4095, 'n');
  FsbBank namesInAudio{{smp("a", 64), smp("b", 32)}};
  // The second sample's data offset lies behind the chunk: the first one's audio would run into the next chunk.
  BankFile runsOut = make_bank({snd_chunk({{smp("a", 64), smp("b", 32)}}), other_chunk("TAIL", std::string(512, 't'))});
  {
    const size_t mode = runsOut.snd[0].fsbOfs + 60 + 8;
    const uint64_t bits = (uint64_t(0x7FFFFFF) << 7);
    put_at<uint64_t>(runsOut.bytes, mode, (get_at<uint64_t>(runsOut.bytes, mode) & ~bits) | (uint64_t(320 / 32) << 7));
  }
  struct Case
  {
    const char *what;
    BankFile old, fresh;
    std::vector<std::string> lines; // the FSB5 lines and errors of the patch, in order
    Kept kept;
  } cases[] = {
    {"a name twice pairs with the first, then the second old sample of that name",
      make_bank({snd_chunk({{smp("dup", 64, 1), smp("other", 32), smp("dup", 32, 2)}})}),
      make_bank({snd_chunk({{smp("dup", 64, 1), smp("dup", 32, 2), smp("dup", 32, 3)}})}),
      {"  FSB5 audio: 2/3 matched (66.7% reused)"}, {std::vector<int>{0, 1}}},
    {"a pairing uses the old sample up even when the lengths differ",
      make_bank({snd_chunk({{smp("dup", 64, 1), smp("dup", 32, 2)}})}),
      make_bank({snd_chunk({{smp("dup", 32, 2), smp("dup", 64, 1)}})}), {"  FSB5 audio: 0/2 matched (0.0% reused)"},
      {std::vector<int>{}}},
    {"a changed name or length keeps zeros",
      make_bank({snd_chunk({{smp("a", 64), smp("b", 64), smp("c", 32)}})}),
      make_bank({snd_chunk({{smp("a", 96), smp("bb", 64), smp("c", 32)}})}),
      {"  FSB5 audio: 1/3 matched (33.3% reused)"},
      {std::vector<int>{2}}},
    {"a bank that grew has zeros after the old end",
      make_bank({snd_chunk({{smp("a", 64)}})}),
      make_bank({snd_chunk({{smp("a", 64)}}), other_chunk("TAIL", std::string(300, 't'))}),
      {"  FSB5 audio: 1/1 matched (100.0% reused)"}, {std::vector<int>{0}}},
    {"a bank that shrank is cut",
      make_bank({other_chunk("HEAD", "h"), snd_chunk({{smp("a", 64), smp("b", 2000)}}),
        other_chunk("TAIL", std::string(301, 't'))}),
      make_bank({other_chunk("HEAD", "h"), snd_chunk({{smp("a", 64)}})}), {"  FSB5 audio: 1/1 matched (100.0% reused)"},
      {std::vector<int>{0}}},
    {"an odd chunk between SND chunks keeps its bytes, pad byte included",
      make_bank(
        {snd_chunk({{smp("a", 64)}}), other_chunk("ODD ", "seven b"), snd_chunk({{smp("b", 64), smp("c", 32)}})}),
      make_bank(
        {snd_chunk({{smp("a", 64)}}), other_chunk("ODD ", "seven b"), snd_chunk({{smp("c", 32), smp("b", 64)}})}),
      {"  FSB5 audio: 1/1 matched (100.0% reused)", "  FSB5 audio: 2/2 matched (100.0% reused)"},
      {std::vector<int>{0}, std::vector<int>{0, 1}}},
    {"a new bank without a name table matches nothing", make_bank({snd_chunk({{smp("a", 64), smp("b", 32)}})}),
      make_bank({snd_chunk({{smp("a", 64), smp("b", 32)}, false})}), {"  FSB5 audio: 0/2 matched (0.0% reused)"},
      {std::vector<int>{}}},
    {"an old bank without a name table matches nothing",
      make_bank({snd_chunk({{smp("a", 64), smp("b", 32)}, false})}),
      make_bank({snd_chunk({{smp("a", 64), smp("b", 32)}})}), {"  FSB5 audio: 0/2 matched (0.0% reused)"},
      {std::vector<int>{}}},
    {"a bank without samples", make_bank({snd_chunk({{smp("a", 64)}})}), make_bank({snd_chunk({})}),
      {"  FSB5 audio: 0/0 matched (100.0% reused)"}, {std::vector<int>{}}},
    {"a name of 4095 characters", make_bank({snd_chunk({{smp(longName, 64), smp("b", 32)}})}),
      make_bank({snd_chunk({{smp("b", 32), smp(longName, 64)}})}), {"  FSB5 audio: 2/2 matched (100.0% reused)"},
      {std::vector<int>{0, 1}}},
    {"a sample that runs out of its chunk matches nothing", runsOut, runsOut,
      {"  FSB5 audio: 0/2 matched (0.0% reused)"},
      {std::vector<int>{}}},
    {"a blob whose FSB5 does not load keeps the old audio area",
      make_bank({snd_chunk({{smp("a", 64), smp("b", 32)}}), snd_chunk({{smp("c", 32)}})}),
      make_bank({snd_chunk(namesInAudio), snd_chunk({{smp("c", 32)}})}),
      {"failed to load FSB5 data for blob 0 in index file, skipping audio patching for this blob",
        "  FSB5 audio: 1/1 matched (100.0% reused)"},
      {std::nullopt, std::vector<int>{0}}},
  };
  // The last case's new bank names its first sample with bytes of its audio: the bank file holds the name,
  // the index (which carries no audio) does not.
  BankFile &bad = cases[std::size(cases) - 1].fresh;
  const SndLayout &l = bad.snd[0];
  put_at<uint32_t>(bad.bytes, l.names, l.samples[0].ofs + 60 - l.names);
  bad.bytes[l.samples[0].ofs + 60] = '\0';

  for (Case &c : cases)
  {
    const std::string index = install(c.old, c.fresh);
    LogCapture logs;
    ASSERT_TRUE(patchMem(index)) << c.what;
    std::vector<std::string> got;
    for (const LogCapture::Line &line : logs.lines())
      if (line.text.rfind("  FSB5 audio", 0) == 0 || line.text.rfind("failed", 0) == 0)
        got.push_back(line.text);
    EXPECT_EQ(got, c.lines) << c.what;
    EXPECT_TRUE(read_file(oldBank()) == expected_bank(c.old, c.fresh, c.kept)) << c.what;
    EXPECT_TRUE(noTmpLeft()) << c.what;
  }
}

// Index files of several blocks, read from a file and from memory; a corrupt block stops the run after the banks
// before it were patched.
TEST_F(SoundBankTest, IndexOfSeveralBlocks)
{
  const TwoVersions v;
  const BankFile old2 = make_bank({snd_chunk({{smp("s", 64), smp("t", 32)}})});
  const BankFile new2 = make_bank({snd_chunk({{smp("t", 32), smp("u", 64), smp("s", 64)}})});
  write_file(newBank("missing.fev"), v.fresh.bytes);
  const auto installOld = [&] {
    write_file(oldBank("one.fev"), v.old.bytes);
    write_file(oldBank("two.fev"), old2.bytes);
  };
  install(v.old, v.fresh, "one.fev");
  install(old2, new2, "two.fev");
  const std::string index = index_of({newBank("one.fev"), newBank("missing.fev"), newBank("two.fev")});
  ASSERT_EQ(index_blocks(index).size(), 3u);
  const std::string indexFile = tmp.path("banks.idx");
  {
    FullFileSaveCB cwr(indexFile.c_str());
    for (const char *name : {"one.fev", "missing.fev", "two.fev"})
      ASSERT_TRUE(write_index_for_sound_bank_to_stream(newBank(name).c_str(), cwr));
  }
  EXPECT_TRUE(read_file(indexFile) == index) << "a file and a memory stream get the same blocks";
  const std::string one = expected_bank(v.old, v.fresh, v.kept);
  const std::string two = expected_bank(old2, new2, {std::vector<int>{0, 2}});

  for (bool fromFile : {true, false})
  {
    installOld();
    LogCapture logs;
    ASSERT_TRUE(fromFile ? patch_update_sound_bank(indexFile.c_str(), game().c_str()) : patchMem(index));
    EXPECT_TRUE(read_file(oldBank("one.fev")) == one);
    EXPECT_TRUE(read_file(oldBank("two.fev")) == two);
    EXPECT_FALSE(file_exists(oldBank("missing.fev")));
    EXPECT_EQ(lines_with(logs, "patching bank file"),
      (std::vector<std::string>{"patching bank file " + oldBank("one.fev") + "...",
        "patching bank file " + oldBank("missing.fev") + "...", "patching bank file " + oldBank("two.fev") + "..."}));
    EXPECT_EQ(logs.count("bank file " + oldBank("missing.fev") + " does not exist, skipping..."), 1);
    EXPECT_EQ(lines_with(logs, "FSB5 audio").back(), "  FSB5 audio: 2/3 matched (66.7% reused)");
  }

  // The second block loses its tag: the first bank is patched, the third is not reached.
  std::vector<std::string> blocks = index_blocks(index);
  blocks[1][idx::TAG] = 'X';
  write_file(indexFile, blocks[0] + blocks[1] + blocks[2]);
  installOld();
  LogCapture logs;
  EXPECT_FALSE(patch_update_sound_bank(indexFile.c_str(), game().c_str()));
  EXPECT_TRUE(read_file(oldBank("one.fev")) == one);
  EXPECT_TRUE(read_file(oldBank("two.fev")) == old2.bytes);
  EXPECT_EQ(logs.count("file is not a valid sound index (missing SNDI block)"), 1);
  EXPECT_EQ(logs.count("failed to load index file"), 1);

  EXPECT_FALSE(patch_update_sound_bank(tmp.path("none.idx").c_str(), game().c_str()));
  EXPECT_EQ(logs.count("failed to open index file " + tmp.path("none.idx")), 1);
}

// Banks that are not patched stay as they were, and the blocks after them go on.
TEST_F(SoundBankTest, BanksThatCannotBePatchedStayAsTheyWere)
{
  const TwoVersions v;
  const std::string good = install(v.old, v.fresh);
  const std::string expected = expected_bank(v.old, v.fresh, v.kept);

  // Names from the index that are not one plain file name in the bank folder.
  write_file(tmp.path("x"), "outside");
  std::string index;
  for (const char *name : {"../x", "a/b", ".", "", "..", "a\\b"})
    index += with_bank_name(good, name);
  {
    LogCapture logs;
    ASSERT_TRUE(patchMem(index + good));
    for (const char *name : {"../x", "a/b", ".", "", "..", "a\\b"})
      EXPECT_EQ(logs.count(std::string("invalid bank name ") + name + " in index file"), 1) << name;
    EXPECT_EQ(lines_with(logs, "patching bank file").size(), 1u) << "only the last block patches a bank";
    EXPECT_EQ(read_file(tmp.path("x")), "outside");
    EXPECT_TRUE(read_file(oldBank()) == expected);
  }

  struct Case
  {
    const char *what;
    std::string oldBytes;
    std::string line;
  } cases[] = {
    {"another SND chunk count", make_bank({snd_chunk({{smp("a", 64)}})}).bytes,
      "SND chunk count mismatch between bank file and index file: 1 in bank, 2 in index"},
    {"not a bank", "RIFF\x04\0\0\0FEV ", "failed to parse bank file " + oldBank()},
  };
  for (const Case &c : cases)
  {
    write_file(oldBank(), c.oldBytes);
    write_file(oldBank("next.fev"), v.old.bytes);
    write_file(newBank("next.fev"), v.fresh.bytes);
    LogCapture logs;
    ASSERT_TRUE(patchMem(good + index_of({newBank("next.fev")}))) << c.what;
    EXPECT_EQ(logs.count(c.line), 1) << c.what;
    EXPECT_TRUE(read_file(oldBank()) == c.oldBytes) << c.what;
    EXPECT_TRUE(read_file(oldBank("next.fev")) == expected) << c.what << ": the next block goes on";
    EXPECT_TRUE(noTmpLeft()) << c.what;
  }

  // A write that fails (the temporary file leads to a full device): the bank stays, the temporary file goes.
  write_file(oldBank(), v.old.bytes);
  if (file_exists("/dev/full"))
  {
    std::filesystem::create_symlink("/dev/full", oldBank() + ".tmp");
    LogCapture logs;
    EXPECT_TRUE(patchMem(good));
    EXPECT_EQ(logs.count("failed to rebuild bank file " + oldBank() + ": "), 1);
    EXPECT_EQ(logs.count("updated successfully"), 0);
    EXPECT_TRUE(read_file(oldBank()) == v.old.bytes);
    EXPECT_FALSE(std::filesystem::is_symlink(oldBank() + ".tmp"));
  }

  // A folder where the temporary file cannot be made (for root, which may write anyway, a folder is in its way).
  write_file(oldBank(), v.old.bytes);
  if (geteuid() == 0)
    std::filesystem::create_directory(oldBank() + ".tmp");
  chmod(game().c_str(), 0555);
  {
    LogCapture logs;
    EXPECT_TRUE(patchMem(good));
    EXPECT_EQ(logs.count("failed to create tmp bank file " + oldBank() + ".tmp"), 1);
  }
  chmod(game().c_str(), 0755);
  EXPECT_TRUE(read_file(oldBank()) == v.old.bytes);
}

TEST_F(SoundBankTest, IndexOfBankThatDoesNotLoad)
{
  write_file(tmp.path("garbage.fev"), "RIFF garbage, not a bank");
  DynamicMemGeneralSaveCB cwr(tmpmem);
  LogCapture logs;
  EXPECT_FALSE(write_index_for_sound_bank_to_stream(tmp.path("none.fev").c_str(), cwr));
  EXPECT_FALSE(write_index_for_sound_bank_to_stream(tmp.path("garbage.fev").c_str(), cwr));
  EXPECT_EQ(logs.count("failed to open bank file " + tmp.path("none.fev")), 1);
  EXPECT_EQ(logs.count("failed to parse bank file " + tmp.path("garbage.fev")), 1);
  EXPECT_EQ(cwr.size(), 0);
}
} // namespace
