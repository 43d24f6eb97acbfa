// URL value: the whole URL as one text, taken apart and rebuilt by plain scanning (no validation).
#pragma once
#include <zovix2/zv_types.h>

class ZvUrl
{
public:
  ZvUrl() = default;
  ZvUrl(const zv::string &text) : text(text) {}
  ZvUrl(const char *text) : text(text ? text : "") {}

  const zv::string &str() const { return text; }
  const char *c_str() const { return text.c_str(); }
  operator const zv::string &() const { return text; }
  bool empty() const { return text.empty(); }

  // Offsets of the host and of the port digits; both -1 (all bits set) when absent.
  void getHostPos(size_t &begin, size_t &end) const;
  void getPortPos(size_t &begin, size_t &end) const;

  zv::string proto() const;
  zv::string host() const;
  zv::string site() const;
  zv::string noProto() const;
  zv::string uri() const;
  unsigned port(unsigned int def) const;

  void setProto(const zv::string &proto);
  void setHost(const zv::string &host);
  void setSite(const zv::string &site);
  void setUri(const zv::string &uri);
  void setPort(unsigned int port);

  void append(const zv::string &part);
  static ZvUrl combine(const ZvUrl &url, const zv::string &part);
  void appendUri(const zv::string &query);

  // Letters, digits and '.' stay, a blank becomes '+', every other byte "%xx" in lower case.
  static zv::string urlencode(const zv::string &text);

private:
  size_t authorityStart() const;
  zv::string text;
};
