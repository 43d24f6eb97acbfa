// Two versions of a small game for the run tests: the installed one and the one the new header image
// describes, with the bytes the rebuilt packs must hold and the statistics the run must report.
#pragma once
#include "resUpdTestUtil.h"

namespace resupdtest
{
struct Versions
{
  std::vector<PackFile> oldPacks, newPacks;
  // What the rebuilt packs hold, by index in newPacks.
  std::vector<std::string> rebuilt;
  long long grpTotal = 0, grpReused = 0, dxpTotal = 0, dxpReused = 0;

  int percent() const { return int((grpReused + dxpReused) * 100 / (grpTotal + dxpTotal)); }
};

// Old: base.grp (keep1, keep2, resized, dropped), extra.grp (mover, other), tex.dxp.bin (grass?Q1, rock, grow,
// reformat). New: base.grp gains "fresh", "resized" changes size and "mover" moves in from extra.grp; in the
// textures "grass" changes its suffix only, "grow" grows with the same DDSx header, "reformat" changes format
// and "newtex" is new.
inline Versions two_versions()
{
  Versions v;
  const std::string keep1 = bytes_of(1, 3000), keep2 = bytes_of(2, 5000), mover = bytes_of(3, 700);
  const std::string other = bytes_of(4, 100), grass = bytes_of(5, 2048), rock = bytes_of(6, 1000);
  const std::string grow = bytes_of(7, 100);
  v.oldPacks = {
    {"packs/base.grp", make_grp({{"keep1", keep1}, {"keep2", keep2}, {"resized", bytes_of(8, 1000)}, {"dropped", "x"}})},
    {"packs/extra.grp", make_grp({{"mover", mover}, {"other", other}})},
    {"tex.dxp.bin",
      make_dxp({{"grass?Q1", grass, 0x31545844, 64, 64}, {"rock", rock, 0x35545844, 32, 32},
        {"grow", grow, 0x31545844, 16, 16}, {"reformat", bytes_of(9, 500), 0x31545844, 8, 8}}),
      true},
  };
  const std::string base = make_grp(
    {{"keep1", keep1}, {"fresh", bytes_of(10, 400)}, {"keep2", keep2}, {"resized", bytes_of(11, 1200)}, {"mover", mover}});
  const std::string extra = make_grp({{"other", other}});
  // Sorted: grass?Q2, grow, newtex, reformat, rock.
  const std::string tex = make_dxp({{"grass?Q2", grass, 0x31545844, 64, 64}, {"rock", rock, 0x35545844, 32, 32},
    {"grow", grow + bytes_of(12, 60), 0x31545844, 16, 16}, {"reformat", bytes_of(13, 500), 0x35545844, 8, 8},
    {"newtex", bytes_of(14, 50)}});
  v.newPacks = {{"packs/base.grp", base}, {"packs/extra.grp", extra}, {"tex.dxp.bin", tex, true}};

  const Range fresh = grp_entry(base, 1), resized = grp_entry(base, 3);
  v.rebuilt.push_back(zero_range(zero_range(base, fresh.ofs, fresh.size), resized.ofs, resized.size));
  v.rebuilt.push_back(extra);
  const Range grown = dxp_tex(tex, 1), newtex = dxp_tex(tex, 2), reformat = dxp_tex(tex, 3);
  v.rebuilt.push_back(zero_range(zero_range(zero_range(tex, grown.ofs + 100, 60), newtex.ofs, newtex.size),
    reformat.ofs, reformat.size));

  v.grpTotal = (long long)(base.size() + extra.size());
  v.grpReused = (long long)(grp_image_size(base) + keep1.size() + keep2.size() + mover.size() + grp_image_size(extra) +
                            other.size());
  v.dxpTotal = (long long)tex.size();
  v.dxpReused = (long long)dxp_image_size(tex);
  for (uint32_t j : {0u, 1u, 4u})
    v.dxpReused += (long long)(dxp_tex(tex, j).size + dxp_pad(tex, j));
  return v;
}
} // namespace resupdtest
