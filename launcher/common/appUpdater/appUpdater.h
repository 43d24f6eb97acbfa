// The updater of one application (a launcher plug-in): it asks the manifest-master service whether the
// application has another version, downloads its package through the service's file protocol, and applies a
// zipped package to a folder, each replaced file moved aside first and moved back when the update fails.
// What the application is and what happens with the results is the subclass's.
#pragma once
#include <zovix2/zv_httpCallback.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <stdint.h>

class AppUpdater : public IHttpCallback
{
public:
  AppUpdater(const zv::string &baseUrl, uint32_t maxRetries);
  AppUpdater(const zv::string &baseUrl, const zv::string_vector &fallbackHosts, const zv::string &fallbackIp,
    uint32_t maxRetries);

  // GET baseUrl/launcher/version.php?app_id=..., over the base host, each non-empty fallback host, then the
  // fallback address; the answer arrives as onAppVersion or onAppVersionError.
  void checkAppVersion();
  // The package through the manifest-master file protocol; onAppUpdate or onAppUpdateError.
  void downloadUpdate();
  // A zip package (named by mime, or by its first bytes when mime is empty) is applied; any other is not.
  bool applyUpdate(const zv::bytes &data, const zv::string &mime, const ZvPath &destFolder, const ZvPath &tempFolder);
  // Only a package whose signature passes is applied; entries are joined below destFolder and refused when they
  // would lead out of it.
  bool applyZipUpdate(const zv::bytes &data, const ZvPath &destFolder, const ZvPath &tempFolder);

  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &url, int code) override;
  void onHttpEnd(const zv::string &url) override;
  void onHttpProgress(const zv::string &url, int percent) override;
  bool onHttpHeaders(const zv::string &url, const zv::string_map &headers) override;

  virtual zv::string getAppId() = 0;
  virtual zv::string getAppVersion() = 0;
  virtual bool appUpdateStopped() = 0;
  virtual void onAppVersion(bool differs) = 0;
  virtual void onAppVersionError(int code) = 0;
  virtual void onAppUpdate(const zv::bytes &data, const zv::string &mime) = 0;
  virtual void onAppUpdateError(int code) = 0;
  // An override may veto a destination or rewrite it in place.
  virtual bool canUpdateFile(ZvPath &dest);
  // An override may veto a write or rewrite the bytes in place.
  virtual bool canWriteFile(const ZvPath &dest, zv::bytes &data);

protected:
  ~AppUpdater() = default;

  uint32_t maxRetries;
  bool checkingVersion = true;
  zv::string contentType;
  zv::string baseUrl;
  zv::string_vector fallbackHosts;
  zv::string fallbackIp;
};
