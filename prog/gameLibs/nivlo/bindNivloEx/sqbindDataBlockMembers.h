// The members of the script class DataBlock that edit blocks, the metamethods, equality, text and files.
#pragma once
#include "sqbindDataBlockInstances.h"

namespace bindnivlo
{
namespace blkbind
{
// Editing (plain members).
Child add_block(const Self &s, const char *name);
Child add_new_block(const Self &s, const char *name);
bool remove_param(const Self &s, const char *name);
bool remove_param_by_id(const Self &s, SQInteger index);
bool remove_block(const Self &s, const char *name);
bool remove_block_by_id(const Self &s, SQInteger index);
void set_param_from(const Self &s, const char *name, BlkSrc src, SQInteger index);
void set_params_from(const Self &s, BlkSrc src);
void set_from(const Self &s, BlkSrc src);
void clear_data(const Self &s);
void reset(const Self &s);
void change_block_name(const Self &s, const char *name);
// Replaces the content of `to` by a deep copy of `from` (nothing when they are one block); the borrowed
// instances inside `to` are cut off.
void copy_into(HSRAVODIZVM vm, DataBlock &to, const DataBlock &from);

// Typed declarations.
SQInteger blk_get(HSRAVODIZVM vm);
SQInteger blk_set(HSRAVODIZVM vm);
SQInteger blk_newslot(HSRAVODIZVM vm);
SQInteger blk_modulo(HSRAVODIZVM vm);
SQInteger blk_nexti(HSRAVODIZVM vm);
SQInteger blk_is_equal(HSRAVODIZVM vm);
SQInteger blk_load_from_text(HSRAVODIZVM vm);
SQInteger blk_load(HSRAVODIZVM vm);
SQInteger blk_try_load(HSRAVODIZVM vm);
SQInteger blk_save_to_text_file(HSRAVODIZVM vm);
SQInteger blk_save_to_text_file_compact(HSRAVODIZVM vm);
SQInteger blk_format_as_string(HSRAVODIZVM vm);
// The file members of a module registered without file operations.
SQInteger blk_fs_na(HSRAVODIZVM vm);

// Deep equality by position; reals and float components equal when they compare equal or are both NaN.
bool blk_equal(const DataBlock &a, const DataBlock &b);
} // namespace blkbind
} // namespace bindnivlo
