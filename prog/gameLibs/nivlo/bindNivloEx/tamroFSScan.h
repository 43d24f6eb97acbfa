// The listings of "tamro.fs" and "tamro.fs.vrom" and the vromfs dump version.
#pragma once
#include <sravodiz.h>

namespace bindnivlo
{
namespace fsbind
{
SQInteger sq_scan_folder(HSRAVODIZVM vm);
SQInteger sq_scan_vrom_folder(HSRAVODIZVM vm);
SQInteger find_files(HSRAVODIZVM vm);
SQInteger sq_get_vromfs_dump_version(HSRAVODIZVM vm);
} // namespace fsbind
} // namespace bindnivlo
