/*
 * Holds form fields and packs them into one multipart/form-data body. Assigning text to a field
 * stores its bytes, assigning a path loads the file at once and keeps its name, and encode() later
 * writes the fields one after another between boundary lines. A non-empty file name is what marks
 * a field as a file in the output. The boundary goes back to the caller, who must name the same
 * one in the Content-Type header.
 */
#include <zovix2/zv_formData.h>
#include <zovix2/zv_fs.h>
#include "base/zv_random.h"
#include <openssl/rand.h>
#include <string.h>

ZvFormData::Proxy &ZvFormData::Proxy::operator=(const zv::string &text)
{
  // A field that held a file turns back into plain text, since encode() goes by the file name.
  chunk.filename.clear();
  chunk.data.assign(text.begin(), text.end());
  return *this;
}

ZvFormData::Proxy &ZvFormData::Proxy::operator=(const ZvPath &path)
{
  zv::bytes content;
  // When loading fails, the field keeps its earlier data and file name.
  if (ZvFs::loadFile(path, content))
  {
    chunk.data.swap(content);
    chunk.filename = path.file().str();
  }
  return *this;
}

namespace
{
// A quoted parameter of the disposition line cannot hold its own quote or a line break.
zv::string quoted_name(const zv::string &name)
{
  zv::string out = "\"";
  for (char c : name)
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  return out + '"';
}

bool contains(const zv::bytes &data, const zv::string &what)
{
  if (data.size() < what.size())
    return false;
  const char *end = data.data() + data.size();
  for (const char *p = data.data(); p + what.size() <= end; p++)
  {
    // Jumps to the next match of the first character; memcmp runs only where the whole text still
    // fits.
    p = static_cast<const char *>(memchr(p, what[0], size_t(end - p)));
    if (!p || p + what.size() > end)
      return false;
    if (memcmp(p, what.data(), what.size()) == 0)
      return true;
  }
  return false;
}

void append(zv::bytes &out, const zv::string &s) { out.insert(out.end(), s.begin(), s.end()); }
} // namespace

void ZvFormData::encode(zv::bytes &out, zv::string &boundary) const
{
  // Without fields both outputs stay as the caller passed them.
  if (fields.empty())
    return;
  out.clear();

  // 24 random upper-case hexadecimal digits that occur in no field; a boundary that did would end the body early.
  static const char hex[] = "0123456789ABCDEF";
  zv::string b;
  for (;;)
  {
    unsigned char r[12];
    if (RAND_bytes(r, sizeof(r)) != 1)
      for (unsigned char &x : r)
        x = (unsigned char)zv::random_u32();
    b.clear();
    for (unsigned char x : r)
    {
      // High half first: the byte 0x3F gives '3' and 'F', so 12 bytes make the 24 digits.
      b += hex[x >> 4];
      b += hex[x & 15];
    }
    bool clash = false;
    for (const auto &f : fields)
      clash = clash || contains(f.second.data, b);
    if (!clash)
      break;
  }
  boundary = b;

  for (const auto &f : fields)
  {
    append(out, "--" + b + "\r\n");
    append(out, "Content-Disposition: form-data; name=" + quoted_name(f.first));
    if (!f.second.filename.empty())
      append(out, "; filename=" + quoted_name(f.second.filename) +
                    "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary");
    append(out, "\r\n\r\n");
    out.insert(out.end(), f.second.data.begin(), f.second.data.end());
    append(out, "\r\n");
  }
  append(out, "--" + b + "--\r\n");
}
