// The native modules "hash" (digests and CRC-32 of strings and files, time-ordered identifiers),
// "tamro.iso8601" (Unix time to ISO-8601 text and back) and "platform" (platform, host, console model and
// language facts with the console-model constants).
#pragma once

class SqModules;

namespace bindnivlo
{
bool register_hash(SqModules *modules);
bool register_iso8601_time(SqModules *modules);
bool register_platform_module(SqModules *modules);
} // namespace bindnivlo
