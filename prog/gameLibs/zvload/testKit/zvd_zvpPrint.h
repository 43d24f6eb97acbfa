// The lines that describe a manifest snapshot, as the test host prints them.
#pragma once
#include <zvd_downloader.h>
#include <functional>
#include <string>

// "zvp "<project>" "<version>" <pieceSize> <count>", then per entry
// "file <index> "<path>" "<hash>" <size> <unpackedSize> <status> <zipIdx> <unpackType> <tag count> "<tag>"...".
void zvd_print_zvp(IZovix2Zvp &zvp, const std::function<void(const std::string &)> &line);
