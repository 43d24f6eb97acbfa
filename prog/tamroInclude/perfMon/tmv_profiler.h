// Profiler and main-cycle performance interfaces. Instrumented code compiles and runs against them;
// on this platform they record nothing.
#pragma once
#include <stdint.h>

namespace tq_profiler
{
// The add and get description calls return this id, and start_event, start_gpu_event and
// create_leaf_event_raw take it.
typedef uint32_t desc_id_t;
typedef uint64_t cpu_ticks_t;
struct ProfilerPlugin;
// The setter takes the whole struct, so to change one field, read the current values with
// get_spike_parameters first; a fresh object would pass 0 for every field left untouched.
struct SpikeParameters
{
  uint32_t minFrames = 0, averageTimesUs = 0, minTimeUs = 0;
};
struct SpikeSaveParameters
{
  uint32_t framesBefore = 0, framesAfter = 0;
};
struct SamplingParameters
{
  uint32_t threadsSamplingRate = 0, maxThreadsSamples = 0;
};

bool register_plugin(const char *name, ProfilerPlugin *plugin);
int unregister_plugin(const char *name);
int set_plugin_enabled(const char *name, bool on);
int register_thread(const char *name, const char *file, uint32_t line);
// desc_id_t is a 32-bit unsigned integer, so an id from add_thread_description can be passed here
// directly.
int register_thread(unsigned description);
void unregister_thread();

cpu_ticks_t get_current_cpu_ticks();
uint32_t get_current_mode();
void add_mode(uint32_t mode);
void remove_mode(uint32_t mode);
void set_mode(uint32_t mode);

desc_id_t add_description(const char *file, int line, uint32_t flags, const char *name, uint32_t color = 0);
desc_id_t add_copy_description(const char *file, int line, uint32_t flags, const char *name, uint32_t color = 0);
desc_id_t get_tls_description(const char *file, int line, uint32_t flags, const char *name, uint32_t color = 0);
desc_id_t get_description(const char *file, int line, uint32_t flags, const char *name, uint32_t color = 0);
desc_id_t add_thread_description(const char *file, int line, uint32_t flags, const char *name, uint32_t color = 0);
desc_id_t create_event(const char *name);
uintptr_t start_event(desc_id_t description, uint32_t flags = 0);
// Takes no handle, so the call itself cannot say which start_event it closes; the pairing rests on
// the order of calls.
void end_event();
uintptr_t start_gpu_event(desc_id_t description);
void end_gpu_event();
uintptr_t get_unique_event(const char *name);
void add_unique_event(uintptr_t event, cpu_ticks_t start, cpu_ticks_t end);
// Here the caller hands back both the event and its start ticks, so it must keep them until the
// end.
void end_unique_event(uintptr_t event, cpu_ticks_t start);
// Both times are passed in at once, so no matching end call is needed.
void create_leaf_event_raw(desc_id_t description, cpu_ticks_t start, cpu_ticks_t end);
void add_short_string_tag(desc_id_t description, const char *text);
// The argument is converted to uint64_t at the call: an int of -1 arrives as 18446744073709551615.
void add_short_string_tag(desc_id_t description, const char *fmt, uint64_t arg);

void set_spike_parameters(const SpikeParameters &p);
void set_spike_save_parameters(const SpikeSaveParameters &p);
void get_spike_parameters(SpikeParameters &p);
void get_spike_save_parameters(SpikeSaveParameters &p);
void set_sampling_parameters(const SamplingParameters &p);
void get_sampling_parameters(SamplingParameters &p);
void set_continuous_limits(uint32_t frames, uint32_t size_mb);
void pause_sampling();
void resume_sampling();
void sync_stop_sampling();

bool start_network_dump_server(int port);
bool stop_network_dump_server();
bool start_file_dump_server(const char *path);
// Unlike the network server, stopping takes the path again, so the caller has to keep it.
bool stop_file_dump_server(const char *path);
bool start_log_dump_server(const char *path);
bool stop_log_dump_server(const char *path);
void request_dump();
void dump_frames();
void shutdown();
void tick_frame();
} // namespace tq_profiler

namespace workcycle_internal
{
void idle_loop();
void set_title(const char *title, bool utf8);
} // namespace workcycle_internal

namespace workcycleperf
{
void reset_summed_cpu_only_cycle_time();
// The result is in microseconds, so 16.6 ms would read as 16600.
double get_avg_cpu_only_cycle_time_usec();
} // namespace workcycleperf

void init_profile_timer();
