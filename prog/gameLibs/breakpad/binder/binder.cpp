// Set-up, settings and explicit dumps of the crash-report binder.
#include "binder_internal.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <startup/tmv_argv.h>
#include <util/tmv_unicode.h>
#include <string.h>
#include <utility>

namespace breakpad
{
Context *context = nullptr;
crashdump::ExceptionHandler *handler = nullptr;

namespace
{
// The message from its file name on: "src/app/main.cpp,12: bad state" gives "main.cpp,12: bad state". Only a
// separator before the first comma counts, and not one that starts the message.
const char *without_leading_path(const char *message)
{
  // Without a comma there is no file part to shorten, so the message is returned whole. In
  // "/main.cpp,12: bad" the separator is the first character, and that text also stays as it is.
  const char *comma = strchr(message, ',');
  if (!comma)
    return message;
  const char *sep = nullptr;
  for (const char *p = message; p < comma; p++)
    if (*p == '/' || *p == '\\')
      sep = p;
  return sep && sep != message ? sep + 1 : message;
}

// The array reference ties the output to exactly 128 units, the limit handed to the conversion, so
// a buffer of another size does not compile.
void to_utf16(const char *text, uint16_t (&out)[128])
{
  utf8_to_utf16(text, int(strlen(text)), out, 128);
}

// An empty field means "not given", so a caller can change some values and keep the rest, but
// cannot clear one this way.
void replace_if_given(String &to, const String &from)
{
  if (!from.empty())
    to = from;
}
} // namespace

void init(Product &&product, Configuration &&config)
{
  G_ASSERT_TEXT(!context && !handler, "!context && !handler");
  if (context || handler)
    return;
  // Leaving before the context is set keeps the setters and dump() as no-ops, since they test it
  // first.
  if (config.dumpPath.empty())
  {
    logerr("breakpad: no dump folder is given, crash reporting is not installed");
    return;
  }
  Context *c = new Context(std::move(config));
  c->version = std::move(product.version);
  c->name = std::move(product.name);
  c->buildId = std::move(product.buildId);
  c->startupTime = std::move(product.startupTime);
  c->releaseChannel = std::move(product.releaseChannel);
  c->comments = std::move(product.comments);
  c->commandLine = std::move(product.commandLine);
  memset(&c->crashInfo, 0, sizeof(c->crashInfo));
  context = c;

  // add_file_to_report() ends in reset_args(), which does nothing while this flag is off. The
  // vector is built once below, when the handler that supplies the dump path exists.
  internal::args_building = false;
  int index = 1;
  while (const char *file = tsg_get_argv("add_file_to_report", index, nullptr))
    add_file_to_report(file);

  const crashdump::MinidumpDescriptor descriptor(c->dumpPath.str());
  // The context is handed over as the callbacks' argument, so it has to outlive the handler.
  handler = new crashdump::ExceptionHandler(descriptor, &filter, &upload, c, true);
  // A handler that is not ready is dropped but the context stays: settings are still accepted,
  // is_enabled() is false and dump() returns at once.
  if (!handler->ready())
  {
    delete handler;
    handler = nullptr;
  }
  G_ASSERT_TEXT(handler, "handler");
  internal::args_building = true;
  internal::build_args(true);
}

void shutdown()
{
  // The handler goes first because its callbacks work on the context.
  delete handler;
  handler = nullptr;
  delete context;
  context = nullptr;
  // The entries point into strings of the deleted context, so the vector is cut to an empty one.
  uploader_cmd[0] = nullptr;
}

void configure(const Product &product)
{
  if (!context)
    return;
  replace_if_given(context->version, product.version);
  replace_if_given(context->name, product.name);
  replace_if_given(context->buildId, product.buildId);
  replace_if_given(context->startupTime, product.startupTime);
  replace_if_given(context->releaseChannel, product.releaseChannel);
  replace_if_given(context->comments, product.comments);
  // Assigning a string can move its text, which leaves the old vector entries dangling until this
  // rebuild. The product's command line is not taken over here.
  internal::build_args(true);
}

void dump(const CrashInfo &info)
{
  if (!context || !handler)
    return;
  // The callbacks read the crash details from the context, so they must be in place before the
  // dump is written. The explicit mark is set after the copy and overrides the caller's value.
  context->crashInfo = info;
  context->crashInfo.explicitDump = true;
  if (!info.message && !info.file)
    handler->writeMinidump(nullptr);
  else
  {
    // Zeroed first, so a missing message or file leaves its field empty.
    crashdump::MDRawAssertionInfo record{};
    if (info.message)
      to_utf16(without_leading_path(info.message), record.expression);
    if (info.file)
      to_utf16(info.file, record.file);
    record.line = uint32_t(info.line);
    handler->writeMinidump(&record);
  }
  // The copied details may point at the caller's texts, which need not live beyond this call.
  memset(&context->crashInfo, 0, sizeof(context->crashInfo));
}

void add_file_to_report(const char *path)
{
  if (!context || !path || !*path)
    return;
  const size_t len = strlen(path);
  // A path in quotes is stored without them: "a.log" with its quotes is 7 characters long, and 5
  // are kept from the second on. The length test keeps a lone quote from counting as both ends.
  if (len >= 2 && path[0] == '"' && path[len - 1] == '"')
    context->files.push_back(String(path + 1, int(len) - 2));
  else
    context->files.push_back(String(path));
  reset_args();
}

void remove_file_from_report(const char *path)
{
  if (!context || !path || !*path)
    return;
  // Drops every entry equal to the path, duplicates included. Quotes were stripped when the file
  // was added, so the path has to be given without them.
  tmv::Vector<String> kept;
  for (const String &f : context->files)
    if (strcmp(f.str(), path) != 0)
      kept.push_back(f);
  context->files = std::move(kept);
  reset_args();
}

void set_user_id(uint64_t id)
{
  if (!context)
    return;
  context->userId = id;
  reset_args();
}

#define BREAKPAD_TEXT_SETTER(fn, field) \
  void fn(const char *value)            \
  {                                     \
    if (!context)                       \
      return;                           \
    context->field = value;             \
    reset_args();                       \
  }
BREAKPAD_TEXT_SETTER(set_locale, locale)
BREAKPAD_TEXT_SETTER(set_product_title, productTitle)
BREAKPAD_TEXT_SETTER(set_environment, environment)
#undef BREAKPAD_TEXT_SETTER

void set_d3d_driver_data(const char *driver, const char *vendor)
{
  if (!context)
    return;
  context->d3dDriver = driver;
  context->gpuVendor = vendor;
  reset_args();
}

// A context alone is not enough: it also exists when the handler could not be installed.
bool is_enabled() { return context && handler; }
Context *get_configuration() { return context; }
} // namespace breakpad
