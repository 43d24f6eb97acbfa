/*
 * Writes a manifest snapshot as text through the caller's line callback, one header first and then
 * one line per entry in index order. The entry count is read once, so the header's number and the
 * lines that follow agree.
 */
#include "zvd_zvpPrint.h"

// A null text prints as an empty pair of quotes, so the fields after it keep their places.
static std::string quoted(const char *s) { return "\"" + std::string(s ? s : "") + "\""; }

void zvd_print_zvp(IZovix2Zvp &zvp, const std::function<void(const std::string &)> &line)
{
  const unsigned count = zvp.getFileCount();
  line("zvp " + quoted(zvp.getProject()) + " " + quoted(zvp.getVersion()) + " " + std::to_string(zvp.getPieceSize()) + " " +
       std::to_string(count));
  for (unsigned i = 0; i < count; i++)
  {
    const IZovix2ZvpFile *f = zvp.getFile(i);
    std::string text = "file " + std::to_string(i) + " " + quoted(f->getPath()) + " " + quoted(f->getHash()) + " " +
                       std::to_string(f->getSize()) + " " + std::to_string(f->getUnpackedSize()) + " " +
                       std::to_string(int(f->getStatus())) + " " + std::to_string(f->getZipIdx()) + " " +
                       std::to_string(f->getUnpackType()) + " " + std::to_string(f->getTagsCount());
    for (unsigned t = 0; t < f->getTagsCount(); t++)
      text += " " + quoted(f->getTag(t));
    line(text);
  }
}
