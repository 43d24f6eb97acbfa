// The crash-report binder: one process-wide context describing the product and how reports are made, our crash
// handler, and the crash sender "bpreport" started after every minidump with a command line naming the dump, the
// product, the log and the attached files, before the host's callbacks run.
//
// The sender's argument vector is built whenever the context changes (init, configure, the setters), so that the
// crash path only fills in the crash's own four entries. The vector has 255 slots: the fixed entries always fit;
// upload addresses, then attached files, then command-line elements are added while they fit, and what is left
// out is logged when the vector is built.
#pragma once
#include <breakpad/exceptionHandler.h>
#include <generic/tmv_vector.h>
#include <util/tmv_string.h>
#include <stdint.h>

namespace breakpad
{
struct CrashInfo
{
  int32_t type;              // 1: a hang
  const char *crashTypeText; // the "--crashtype" value in place of the configuration's
  const char *message;
  const char *file;
  int32_t line;
  bool explicitDump;
  bool dumpSucceeded;
  const char *productName; // the "--ProductName" value in place of the product's name
};

using CrashCallback = void (*)(const CrashInfo &info);
using CrashTypeCallback = void (*)(CrashInfo &info);

struct Product
{
  explicit Product(bool fill_defaults = true);

  String version;
  String name;
  String buildId;
  String startupTime;
  String releaseChannel;
  String comments;
  tmv::Vector<String> commandLine;
};

struct Configuration
{
  Configuration();
  // "" when the command line has "disable_breakpad"; else the executable's folder and "bpreport".
  static String getSenderPath();

  bool silent;
  bool doubleCrashDump;
  tmv::Vector<String> urls;
  String userAgent;
  String dumpPath;
  String logFile;
  tmv::Vector<String> files;
  String senderPath;
  String systemId;
  uint64_t userId;
  String crashType;
  String locale;
  String environment;
  String productTitle;
  String d3dDriver;
  String gpuVendor;
  CrashCallback cleanupCallback;
  CrashCallback notifyCallback;
  CrashTypeCallback crashTypeCallback;
};

struct Context : Configuration
{
  explicit Context(Configuration &&config) : Configuration(static_cast<Configuration &&>(config)) {}

  String version, name, buildId, startupTime, releaseChannel, comments;
  tmv::Vector<String> commandLine;
  CrashInfo crashInfo{};
};

constexpr int MAX_CLI_ARGUMENTS = 255;

extern Context *context;
extern crashdump::ExceptionHandler *handler;
extern const char *uploader_cmd[MAX_CLI_ARGUMENTS];
extern char user_id[32];

// Installs crash reporting; both arguments are consumed. An empty dump folder installs nothing (an error line).
void init(Product &&product, Configuration &&config);
void shutdown();
// Replaces each of the six product texts that is not empty.
void configure(const Product &product);
// A minidump of the calling thread now; a message or file makes an assertion record of them.
void dump(const CrashInfo &info);
void add_file_to_report(const char *path);
void remove_file_from_report(const char *path);
void set_user_id(uint64_t id);
void set_locale(const char *locale);
void set_product_title(const char *title);
void set_environment(const char *environment);
void set_d3d_driver_data(const char *driver, const char *vendor);
bool is_enabled();
Context *get_configuration();
// Builds the sender's argument vector from the context.
void reset_args();
void reload_args();

crashdump::ExceptionHandler::FilterCallback get_filter_cb();
crashdump::ExceptionHandler::MinidumpCallback get_upload_cb();
// The handler's two callbacks: before the dump (in the crashing thread), after it.
bool filter(void *context);
bool upload(const crashdump::MinidumpDescriptor &descriptor, void *context, bool succeeded);
// The steps of filter without the fatal-error flag, and the parent-side steps of upload without the result.
void preprocess(Context *ctx);
void postprocess(Context *ctx);
} // namespace breakpad
