// The standard libraries in the root table, as the launcher's start-up puts them there.
#pragma once
#include <sravodiz.h>

// Math, io (the file class and the standard streams), blob, system and date-time into the root table; the
// first stream class registered also binds "stream" there. Leaves the stack as it was.
void sqstd_register_root_libraries(HSRAVODIZVM v);
