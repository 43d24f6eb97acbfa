// Floating-point control of the calling thread, the processor probe and the hardware-exception hooks.
#pragma once

void set_default_fp_control_this_thread();
void enable_float_exceptions(bool on);
void update_float_exceptions();
void update_float_exceptions_this_thread(bool on);
bool is_float_exceptions_enabled();
extern bool g_should_throw_float_exceptions;

void check_cpuid();
extern char tsg_cpu_name[128];
// The processor text from CPUID leaf-1 ECX and the brand string (testable without the processor).
void format_cpu_name(char *out, int size, const char *brand, unsigned leaf1_ecx);

namespace systeminfo
{
const char *get_system_id();
}

class TamroException;
namespace TamroHwException
{
struct ProductInfo;
int setHandler(const char *name);
void removeHandler(int id);
void cleanup();
void registerProductInfo(ProductInfo *info);
void updateProductInfo(ProductInfo *info);
void reportException(TamroException &e, bool terminate, const char *add_dump_fname = nullptr);
} // namespace TamroHwException
