// Fields of a multipart/form-data body.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

class ZvFormData
{
public:
  struct Chunk
  {
    zv::string filename; // empty for a text field
    zv::bytes data;
  };

  // One field, filled as form[name] = text or form[name] = path.
  class Proxy
  {
  public:
    explicit Proxy(Chunk &c) : chunk(c) {}
    Proxy &operator=(const zv::string &text);
    Proxy &operator=(const char *text) { return *this = zv::string(text ? text : ""); }
    // A file field when the file can be read; otherwise the field stays as it was.
    Proxy &operator=(const ZvPath &path);
    Chunk &get() const { return chunk; }

  private:
    Chunk &chunk;
  };

  Proxy operator[](const zv::string &name) { return Proxy(fields[name]); }
  size_t size() const { return fields.size(); }
  bool empty() const { return fields.empty(); }
  void clear() { fields.clear(); }

  // The body and its boundary; a form without fields leaves both untouched. The boundary is random and never
  // occurs in any field; '"', CR and LF in names and file names are percent-escaped.
  void encode(zv::bytes &out, zv::string &boundary) const;

  zv::map<zv::string, Chunk> fields;
};
