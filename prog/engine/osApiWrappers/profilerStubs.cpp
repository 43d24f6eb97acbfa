/*
 * Supplies the profiler and work cycle functions with bodies that do nothing, so that callers link
 * and run without profiling. No state is kept, so the calls can come in any order and from any
 * thread. Functions with a result return a constant, which callers see on every call.
 */
#include <perfMon/tmv_profiler.h>

namespace tq_profiler
{
bool register_plugin(const char *, ProfilerPlugin *) { return false; }
int unregister_plugin(const char *) { return 1; }
int set_plugin_enabled(const char *, bool) { return 2; }
int register_thread(const char *, const char *, uint32_t) { return 2; }
int register_thread(unsigned) { return 2; }
void unregister_thread() {}

// Both ends of a measured interval read 0, so its length is 0 as well.
cpu_ticks_t get_current_cpu_ticks() { return 0; }
uint32_t get_current_mode() { return 0; }
void add_mode(uint32_t) {}
void remove_mode(uint32_t) {}
void set_mode(uint32_t) {}

// Every description gets the same id, 0, so ids cannot be used to tell descriptions apart.
desc_id_t add_description(const char *, int, uint32_t, const char *, uint32_t) { return 0; }
desc_id_t add_copy_description(const char *, int, uint32_t, const char *, uint32_t) { return 0; }
desc_id_t get_tls_description(const char *, int, uint32_t, const char *, uint32_t) { return 0; }
desc_id_t get_description(const char *, int, uint32_t, const char *, uint32_t) { return 0; }
desc_id_t add_thread_description(const char *, int, uint32_t, const char *, uint32_t) { return 0; }
desc_id_t create_event(const char *) { return 0; }
// Nothing is opened here, so a start without its matching end leaves nothing behind.
uintptr_t start_event(desc_id_t, uint32_t) { return 0; }
void end_event() {}
uintptr_t start_gpu_event(desc_id_t) { return 0; }
void end_gpu_event() {}
uintptr_t get_unique_event(const char *) { return 0; }
void add_unique_event(uintptr_t, cpu_ticks_t, cpu_ticks_t) {}
void end_unique_event(uintptr_t, cpu_ticks_t) {}
void create_leaf_event_raw(desc_id_t, cpu_ticks_t, cpu_ticks_t) {}
void add_short_string_tag(desc_id_t, const char *) {}
void add_short_string_tag(desc_id_t, const char *, uint64_t) {}

void set_spike_parameters(const SpikeParameters &) {}
void set_spike_save_parameters(const SpikeSaveParameters &) {}
// The argument is left as it was: a caller that reads the parameters afterwards sees its own
// values and must set them first.
void get_spike_parameters(SpikeParameters &) {}
void get_spike_save_parameters(SpikeSaveParameters &) {}
void set_sampling_parameters(const SamplingParameters &) {}
void get_sampling_parameters(SamplingParameters &) {}
void set_continuous_limits(uint32_t, uint32_t) {}
void pause_sampling() {}
void resume_sampling() {}
void sync_stop_sampling() {}

// Starting and stopping both report false, so a false from a stop call does not mean that a server
// is still running.
bool start_network_dump_server(int) { return false; }
bool stop_network_dump_server() { return false; }
bool start_file_dump_server(const char *) { return false; }
bool stop_file_dump_server(const char *) { return false; }
bool start_log_dump_server(const char *) { return false; }
bool stop_log_dump_server(const char *) { return false; }
void request_dump() {}
void dump_frames() {}
void shutdown() {}
void tick_frame() {}
} // namespace tq_profiler

namespace workcycle_internal
{
// Returns at once without waiting, so a loop around it gets no pause from this call.
void idle_loop() {}
void set_title(const char *, bool) {}
} // namespace workcycle_internal

namespace workcycleperf
{
void reset_summed_cpu_only_cycle_time() {}
// Always zero, so a caller must not divide by it.
double get_avg_cpu_only_cycle_time_usec() { return 0.0; }
} // namespace workcycleperf

void init_profile_timer() {}
