#include "localize.h"
#include <debug/tmv_log.h>
#include <generic/tmv_vector.h>
#include <ioSys/tmv_memIo.h>
#include <util/tmv_localization.h>
#include <util/tmv_string.h>
#include <string.h>

namespace
{
// The result of the latest localisation, without a terminating zero.
tmv::Vector<char> localizedMem(tmpmem);

constexpr char MARKER[] = "@loc:";
constexpr int MARKER_LEN = int(sizeof(MARKER) - 1);
constexpr int STREAM_FIRST_READ = 5120;
constexpr int STREAM_READ_LIMIT = 20 << 20;

void append(const char *from, const char *to) { localizedMem.insert(localizedMem.end(), from, to); }

const char *text_of_key(const char *key)
{
  if (!*key)
    return "";
  if (LocalizedTextEntry *entry = get_localized_text_id(key))
    return get_localized_text(entry);
  // The placeholder of a missing key: its handle is its text, which is the key itself.
  return reinterpret_cast<const char *>(get_fake_loc_for_missing_key(key));
}

// Localises text (its characters, not the terminating zero) into localizedMem. Markers are searched up to
// the first zero byte; the bytes after it are copied as they are.
void localizeString(String &text, bool keepKeyIfQuoted)
{
  localizedMem.clear();
  if (!text.length())
    return;
  const char *cur = text.data(), *end = text.data() + text.length();
  String key;
  for (const char *m; (m = strstr(cur, MARKER)) != nullptr;)
  {
    const char *close = strchr(m + MARKER_LEN, '@');
    // A marker without its end stays as it is, and so does everything after it.
    if (!close)
      break;
    key.setStr(m + MARKER_LEN, int(close - m - MARKER_LEN));
    const char *replacement = text_of_key(key.str());
    if (keepKeyIfQuoted && strpbrk(replacement, "'\""))
      replacement = key.str();
    append(cur, m);
    append(replacement, replacement + strlen(replacement));
    cur = close + 1;
  }
  append(cur, end);
}

InPlaceMemLoadCB *result_stream() { return new InPlaceMemLoadCB(localizedMem.data(), int(localizedMem.size())); }
} // namespace

InPlaceMemLoadCB *localize_mem(MemGeneralLoadCB *source, bool keepKeyIfQuoted)
{
  String text;
  if (source && source->size() > 0 && source->data() && source->data()[0])
    text.setStr(source->data(), source->size());
  localizeString(text, keepKeyIfQuoted);
  return result_stream();
}

InPlaceMemLoadCB *localize_stream(IGenLoad *source, String *out)
{
  String text;
  int used = 0;
  if (source)
  {
    int room = STREAM_FIRST_READ;
    text.resize(uint32_t(room) + 1);
    try
    {
      for (;;)
      {
        const int asked = room - used;
        const int got = source->tryRead(text.data() + used, asked);
        used += got > 0 ? got : 0;
        if (got < asked)
          break;
        if (room >= STREAM_READ_LIMIT)
        {
          // Reported, not fatal: resources come from archives and downloads.
          logerr("localize_stream: check doneReading failed: %s holds %d bytes or more, only that many are localised",
            source->getTargetName(), STREAM_READ_LIMIT);
          break;
        }
        room *= 2;
        text.resize(uint32_t(room) + 1);
      }
    }
    catch (const IGenLoad::LoadException &)
    {
      logerr("localize_stream: read error in %s after %d bytes", source->getTargetName(), used);
    }
  }
  text.resize(used ? uint32_t(used) + 1 : 0);
  if (used)
    text[used] = 0;
  localizeString(text, false);

  if (out)
  {
    if (localizedMem.size() && localizedMem[0])
      out->setStr(localizedMem.data(), int(localizedMem.size()));
    else
      out->clear();
  }
  return result_stream();
}
