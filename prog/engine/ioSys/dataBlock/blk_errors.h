// Reports of adds that the tree refuses because a limit of its storage would be passed.
#pragma once
#include <stdint.h>

class DataBlock;

namespace dblk
{
void report_name_limit(const DataBlock &blk, const char *name);
void report_block_limit(const DataBlock &blk, const char *name);
void report_param_limit(const DataBlock &blk, uint32_t name_id);
void report_bad_param_name(const DataBlock &blk, uint32_t name_id);
} // namespace dblk
