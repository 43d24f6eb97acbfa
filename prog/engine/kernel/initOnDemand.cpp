/*
 * Defines one process-wide flag, false until other code sets it.
 */
#include <util/tmv_initOnDemand.h>

bool g_destroy_init_on_demand_in_dtor = false;
