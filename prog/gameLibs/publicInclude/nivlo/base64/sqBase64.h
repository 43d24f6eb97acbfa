// The native module "base64": Base64 (RFC 4648) of strings, blobs, script
// values through their JSON text and DataBlock trees through their binary
// form.
#pragma once

class SqModules;

namespace bindnivlo
{
void bind_base64_utils(SqModules *modules);
} // namespace bindnivlo
