// The callbacks a host may leave alone: completions, sizes and update lists are dropped, archive entries keep
// their targets, and the project is not polled.
#include "zvd_downloader.h"

void IZovix2DownloaderProjectCB::onFileComplete(const char *) {}
void IZovix2DownloaderProjectCB::onDownloadSize(int64_t, int64_t) {}
void IZovix2DownloaderProjectCB::onOldZvpUpdateFiles(IZovix2Strings *) {}
IZovix2String *IZovix2DownloaderProjectCB::onFileUnpack(const char *, const char *, UnpackType) { return nullptr; }
bool IZovix2DownloaderProjectCB::usePoll() const { return false; }
