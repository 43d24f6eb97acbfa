// The native modules "tamro.fs" (existence tests, folders, copies and moves, whole-file text, status, named
// mounts and two listings over the engine file layer) and "tamro.fs.vrom" (a listing of the mounted images
// and the version of a vromfs dump), the latter for hosts that want it.
#pragma once

class SqModules;

namespace bindnivlo
{
bool register_tamro_fs_module(SqModules *modules);
bool register_tamro_fs_vrom_module(SqModules *modules);
} // namespace bindnivlo
