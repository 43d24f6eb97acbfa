// The module "tamro.time": the engine's clocks and conversions between Unix times and calendar tables, in
// local time and in UTC.
#pragma once

class SqModules;

namespace bindnivlo
{
void bind_tamro_time(SqModules *modules);
} // namespace bindnivlo
