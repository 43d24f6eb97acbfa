// File and text reading of the settings' DataBlocks.
#pragma once
#include <ioSys/tmv_dataBlock.h>

// Replaces blk by the content of a BLK file (text, or a self-contained binary body); a name without an
// extension is also tried with ".blk". With `robust` a missing or malformed file is not reported.
bool settings_blk_load_file(DataBlock &blk, const char *fname, bool robust);
// Parses BLK text into blk; `patch` keeps blk's content so that the text edits it, otherwise blk is reset
// first.
bool settings_blk_load_text(DataBlock &blk, const char *text, int len, bool patch, bool robust);
