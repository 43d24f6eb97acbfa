// Hardware-exception hooks: inactive on this platform; only reporting a caught engine exception works.
#include <perfMon/tmv_fpControl.h>
#include <ioSys/tmv_genIo.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <osApiWrappers/tmv_miscApi.h>

namespace TamroHwException
{
int setHandler(const char *) { return -1; }
void removeHandler(int) {}
void cleanup() {}
void registerProductInfo(ProductInfo *) {}
void updateProductInfo(ProductInfo *) {}

void reportException(TamroException &e, bool terminate, const char *)
{
  out_debug_str_fmt("reportException: code=%d", e.excCode);
  out_debug_str(e.excDesc);
  if (terminate)
    terminate_process(2);
}
} // namespace TamroHwException
