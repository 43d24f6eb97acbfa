// The SDK's string results, shared by every library that hands strings across its boundary (the web-service
// session, the downloader) and by their hosts. Each is released through its own free(); the pointers it
// hands out stay valid until then. No virtual destructors: the slot order is the interface.
#pragma once
#include <stdint.h>

// One string.
class IZovix2String
{
public:
  virtual void free() = 0;
  virtual unsigned length() const = 0;
  // The zero-terminated bytes.
  virtual const char *string() const = 0;

protected:
  ~IZovix2String() = default;
};

// A list of strings.
class IZovix2Strings
{
public:
  virtual void free() = 0;
  virtual uint32_t count() const = 0;
  // The i-th string; null for i not below the count.
  virtual const char *get(uint32_t i) const = 0;

protected:
  ~IZovix2Strings() = default;
};
