// The signature check of resource archives: the archive comment carries a signature over the archive's content.
// The checker itself belongs to the launcher's script API; until it is built in, the default refuses every
// archive with one log line, and hosts or tests may put a checker of their own in its place.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

// True when the archive held in memory carries a valid signature; logs its own reason otherwise.
bool zipsign_check_mem(const zv::bytes &data);
// The same for an archive file: false when it cannot be read.
bool zipsign_check(const ZvPath &archive);

// The checker zipsign_check_mem runs; null for the default, which refuses.
extern bool (*zipsign_checker)(const zv::bytes &data);
