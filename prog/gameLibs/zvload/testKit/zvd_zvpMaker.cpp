/*
 * Builds a bencoded torrent manifest from a folder, in a v1 layout or a v2 layout with padding,
 * tags and archive listings. Command-line arguments become options; zvd_make_zvp_file then scans
 * the folder, builds the value tree, adds the extra entries, encodes it and saves it. The scan
 * hashes the byte stream that the tree's file list describes, so both must agree on order and
 * padding. Callers that run the scan and zvd_make_zvp_tree_of separately must therefore pass the
 * same options to both.
 */
#include "zvd_zvpMaker.h"
#include "zvd_testZip.h"
#include <zvd_fileUtils.h>
#include <zvd_zvpTags.h>
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_str.h>
#include <openssl/evp.h>
#include <stdlib.h>

namespace
{
// SHA-1 of each piece of a byte stream; the last piece may be short.
class PieceHasher
{
public:
  // The length must be above zero or feed would never advance; the scan checks it beforehand. The
  // digest is started here so that feed can add bytes at once.
  explicit PieceHasher(int64_t length) : pieceLength(length), ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr); }
  ~PieceHasher() { EVP_MD_CTX_free(ctx); }

  // Cuts the input at piece boundaries. With pieces of 16384 and 10000 bytes already held, feeding
  // 20000 takes 6384, closes the piece and leaves 13616 in the next.
  void feed(const char *data, int64_t n)
  {
    while (n > 0)
    {
      const int64_t take = std::min(n, pieceLength - filled);
      EVP_DigestUpdate(ctx, data, (size_t)take);
      filled += take;
      n -= take;
      if (data)
        data += take;
      if (filled == pieceLength)
        close();
    }
  }
  void feedZeros(int64_t n)
  {
    static const char zeros[4096] = {};
    while (n > 0)
    {
      const int64_t take = std::min<int64_t>(n, sizeof(zeros));
      feed(zeros, take);
      n -= take;
    }
  }
  // Closes a short last piece, if there is one, and moves the digests out, so it is called once at
  // the end.
  zv::bytes finish()
  {
    if (filled)
      close();
    return std::move(out);
  }

private:
  void close()
  {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    out.insert(out.end(), (const char *)digest, (const char *)digest + len);
    // A finalised digest takes no more data until it is started again, so the context is made
    // ready for the next piece.
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    filled = 0;
  }

  int64_t pieceLength;
  // Bytes in the open piece, below pieceLength between calls.
  int64_t filled = 0;
  EVP_MD_CTX *ctx;
  // The 20-byte digests end to end in stream order, the form the torrent's "pieces" string has.
  zv::bytes out;
};

// Bytes from the end of a file to the next piece boundary: 10000 gives 6384 for pieces of 16384,
// and 32768 gives 0.
int64_t pad_after(int64_t size, int64_t pieceLength)
{
  const int64_t rest = size % pieceLength;
  return rest ? pieceLength - rest : 0;
}

void append_string(ZvParserVal::Array &list, const zv::string &text)
{
  ZvParserVal v;
  v.assign(text);
  list.push_back(std::move(v));
}

// Torrents store a path as a list of its parts, so a/b.bin becomes the two strings a and b.bin.
ZvParserVal path_list(const zv::string &path)
{
  ZvParserVal::Array parts;
  for (const zv::string &part : ZvStr::explode(path, '/'))
    append_string(parts, part);
  ZvParserVal v;
  v.assign(parts);
  return v;
}

ZvParserVal bytes_value(const zv::bytes &b)
{
  ZvParserVal v;
  v.assign(b);
  return v;
}

ZvParserVal int_value(int64_t i)
{
  ZvParserVal v;
  v.assign(i);
  return v;
}

ZvParserVal string_list(const zv::vector<zv::string> &items)
{
  ZvParserVal::Array list;
  for (const zv::string &s : items)
    append_string(list, s);
  ZvParserVal v;
  v.assign(list);
  return v;
}

zv::string last_component(const ZvPath &folder) { return folder.file().str(); }

// Gathers the tags of every pattern that matches the path and lets the special tags decide whether
// the file is to be unpacked. The scan and the tree both ask here, so they agree on which files
// carry a zip listing.
bool needs_archive(const ZvdTagPatterns &patterns, const zv::string &path)
{
  ZvdZvp::File file;
  file.path = ZvPath(path);
  patterns.forEachMatch(file.path, path.find('/') != zv::string::npos,
    [&](const ZvStrISet &tags) { file.tags.insert(tags.begin(), tags.end()); });
  zvd_apply_special_tags(file);
  return file.unpackable;
}
} // namespace

void zvd_make_zvp_tags(const ZvdZvpMakeOptions &options, ZvParserVal &tags)
{
  // Assigned up front so that no tags still gives an empty dictionary.
  tags.assign(ZvParserVal::Dict());
  for (const ZvdZvpMakeTag &t : options.tags)
  {
    ZvParserVal &list = tags.at(t.name).at(t.platform);
    // Patterns with the same name and platform collect in one list, in option order, instead of
    // replacing each other.
    ZvParserVal::Array items = list.a();
    append_string(items, t.pattern);
    list.assign(items);
  }
}

bool zvd_make_zvp_scan(const ZvPath &folder, const ZvdZvpMakeOptions &options, zv::vector<ZvdZvpMakeFile> &files,
  zv::bytes &pieces, zv::string &error)
{
  files.clear();
  pieces.clear();
  // A power of two shares no bit with the number below it: 16384 & 16383 is 0, while 49152 & 49151
  // is 32768 and is refused.
  if (options.pieceLength < 16384 || (options.pieceLength & (options.pieceLength - 1)))
  {
    error = "piece length must be a power of two of at least 16384";
    return false;
  }
  if (!ZvFs::dirExists(folder))
  {
    error = "no folder " + folder.str();
    return false;
  }

  ZvParserVal tags;
  zvd_make_zvp_tags(options, tags);
  ZvdTagPatterns patterns;
  if (!options.v1)
    patterns.build(tags, nullptr);

  // The set orders full paths byte-wise, which is the order of the relative paths below one folder.
  const ZvPathSet found = ZvFs::findFiles(folder, "*", true);
  // Skips the folder and its slash: for /data/game the cut is 11, so /data/game/a.txt becomes
  // a.txt.
  const size_t cut = folder.length() + (folder.str().back() == '/' ? 0 : 1);
  // Runs parallel to files. Hashing waits until the list is complete, because padding depends on
  // whether another non-empty file follows. All contents stay in memory until then.
  zv::vector<zv::bytes> contents;
  for (const ZvPath &full : found)
  {
    ZvdZvpMakeFile f;
    f.path = full.str().substr(cut);
    zv::bytes data;
    if (!ZvFs::loadFile(full, data))
    {
      error = "couldn't read " + full.str();
      return false;
    }
    // Empty files add no bytes to any piece and are left out of the manifest.
    if (data.empty())
      continue;
    f.size = (int64_t)data.size();
    f.mtime = options.mtime ? ZvFs::getFileTime(full) : 0;
    f.sha1 = zvd_sha1(data.data(), data.size());
    // The listing read here later fills the entry's zip and zipp values.
    if (!options.v1 && needs_archive(patterns, f.path) && !zvd_test_read_zip_listing(full, f.zipNames, f.zipSize))
    {
      error = "file " + f.path + " is tagged as an archive but is not a zip";
      return false;
    }
    files.push_back(std::move(f));
    contents.push_back(std::move(data));
  }
  if (files.empty())
  {
    error = "no files in " + folder.str();
    return false;
  }

  PieceHasher hasher(options.pieceLength);
  for (size_t i = 0; i < files.size(); i++)
  {
    hasher.feed(contents[i].data(), (int64_t)contents[i].size());
    // In v2 each file after the first starts on a piece boundary. Files of 10000 and 5000 bytes
    // with pieces of 16384 give a stream of 21384 bytes, two pieces; v1 joins them into 15000
    // bytes, one piece. The last file gets no padding.
    if (!options.v1 && i + 1 < files.size())
      hasher.feedZeros(pad_after(files[i].size, options.pieceLength));
  }
  pieces = hasher.finish();
  return true;
}

// Works from the scan's results without touching the disk; files must keep the scan's order, since
// the piece hashes depend on it.
void zvd_make_zvp_tree_of(const zv::string &folderName, const ZvdZvpMakeOptions &options,
  const zv::vector<ZvdZvpMakeFile> &files, const zv::bytes &pieces, ZvParserVal &root)
{
  root.clear();
  ZvParserVal::Array infoFiles, zvpFiles;
  ZvParserVal tags;
  zvd_make_zvp_tags(options, tags);
  ZvdTagPatterns patterns;
  if (!options.v1)
    patterns.build(tags, nullptr);

  for (size_t i = 0; i < files.size(); i++)
  {
    const ZvdZvpMakeFile &f = files[i];
    ZvParserVal entry;
    entry.at("length") = int_value(f.size);
    entry.at("path") = path_list(f.path);
    if (options.v1)
    {
      // In v1 the hash goes into the zvp section as hex text, and the info entry keeps only length
      // and path. In v2 the raw hash sits in the info entry itself.
      ZvParserVal listed;
      listed.at("path").assign(f.path);
      listed.at("hash").assign(zvd_hex_string(f.sha1));
      listed.at("size") = int_value(f.size);
      zvpFiles.push_back(std::move(listed));
      infoFiles.push_back(std::move(entry));
      continue;
    }
    entry.at("sha1") = bytes_value(f.sha1);
    if (options.mtime)
      entry.at("mtime") = int_value(f.mtime);
    if (needs_archive(patterns, f.path))
    {
      entry.at("zip") = int_value(f.zipSize);
      entry.at("zipp") = string_list(f.zipNames);
    }
    infoFiles.push_back(std::move(entry));
    const int64_t pad = pad_after(f.size, options.pieceLength);
    // The same condition as in the scan: a pad entry missing or added here would shift every later
    // file against the piece hashes.
    if (pad && i + 1 < files.size())
    {
      ZvParserVal padEntry;
      padEntry.at("attr").assign("p");
      padEntry.at("length") = int_value(pad);
      // A gap of 6384 bytes is listed as .pad/6384, and the p attribute marks it as padding.
      padEntry.at("path") = string_list({".pad", std::to_string(pad)});
      infoFiles.push_back(std::move(padEntry));
    }
  }

  ZvParserVal &info = root.at("info");
  info.at("files").assign(infoFiles);
  info.at("name").assign(options.name.empty() ? folderName : options.name);
  info.at("piece length") = int_value(options.pieceLength);
  info.at("pieces") = bytes_value(pieces);

  ZvParserVal &zvp = root.at("zvp");
  zvp.at("project").assign(options.project.empty() ? folderName : options.project);
  zvp.at("version").assign(options.version);
  if (options.v1)
    zvp.at("files").assign(zvpFiles);
  else
  {
    zvp.at("zvp_version") = int_value(2);
    zvp.at("tags") = tags;
  }
}

bool zvd_make_zvp_tree(const ZvPath &folder, const ZvdZvpMakeOptions &options, ZvParserVal &root, zv::string &error)
{
  zv::vector<ZvdZvpMakeFile> files;
  zv::bytes pieces;
  if (!zvd_make_zvp_scan(folder, options, files, pieces, error))
    return false;
  zvd_make_zvp_tree_of(last_component(folder), options, files, pieces, root);
  // Extras go in after the manifest sections, each holding a file's raw bytes under its own
  // top-level key. A repeated key keeps the last file.
  for (const auto &extra : options.extras)
  {
    if (extra.first == "info" || extra.first == "zvp")
    {
      error = "extra key " + extra.first + " would replace a manifest section";
      return false;
    }
    zv::bytes data;
    if (!ZvFs::loadFile(extra.second, data))
    {
      error = "couldn't read " + extra.second.str();
      return false;
    }
    root.at(extra.first) = bytes_value(data);
  }
  return true;
}

bool zvd_encode_zvp(const ZvParserVal &root, zv::bytes &out)
{
  zv::string text;
  if (!ZvBencoder::bencode(root, text))
    return false;
  out.assign(text.begin(), text.end());
  return true;
}

// The output is written only once the whole manifest is encoded, so a failed scan or encoding
// leaves an existing file untouched.
bool zvd_make_zvp_file(const ZvPath &folder, const ZvdZvpMakeOptions &options, const ZvPath &out, zv::string &error)
{
  ZvParserVal root;
  if (!zvd_make_zvp_tree(folder, options, root, error))
    return false;
  zv::bytes bytes;
  if (!zvd_encode_zvp(root, bytes))
  {
    error = "couldn't encode the manifest";
    return false;
  }
  if (!ZvFs::saveFile(out, bytes))
  {
    error = "couldn't write " + out.str();
    return false;
  }
  return true;
}

const char ZVD_MAKE_ZVP_USAGE[] =
  "usage: zvd_make_zvp [--project P] [--version V] [--name N] [--piece-length N] [--v1] [--no-mtime]\n"
  "                    [--tag NAME[@PLATFORM]=PATTERN]... [--extra KEY=FILE]... <folder> <out.zvp>\n";

// Options are filled in as arguments are read, so a failure can leave them partly changed; folder
// and out are set only on success.
bool zvd_make_zvp_args(const zv::vector<zv::string> &args, ZvdZvpMakeOptions &options, ZvPath &folder, ZvPath &out,
  zv::string &error)
{
  zv::vector<zv::string> positional;
  for (size_t i = 0; i < args.size(); i++)
  {
    const zv::string &a = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so --name --v1 sets the
    // name to --v1.
    auto value = [&](zv::string &into) {
      if (i + 1 >= args.size())
      {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    zv::string v;
    if (a == "--v1")
      options.v1 = true;
    else if (a == "--no-mtime")
      options.mtime = false;
    else if (a == "--project")
    {
      if (!value(options.project))
        return false;
    }
    else if (a == "--version")
    {
      if (!value(options.version))
        return false;
    }
    else if (a == "--name")
    {
      if (!value(options.name))
        return false;
    }
    else if (a == "--piece-length")
    {
      if (!value(v))
        return false;
      char *end = nullptr;
      options.pieceLength = strtoll(v.c_str(), &end, 10);
      // Trailing characters are refused, so 16k fails at the k. The range is left to the scan.
      if (v.empty() || *end)
      {
        error = "bad piece length " + v;
        return false;
      }
    }
    else if (a == "--tag")
    {
      if (!value(v))
        return false;
      // The first equals sign splits the argument, so a pattern may itself contain one.
      const size_t eq = v.find('=');
      if (eq == zv::string::npos || eq == 0)
      {
        error = "bad tag " + v + ", NAME[@PLATFORM]=PATTERN expected";
        return false;
      }
      ZvdZvpMakeTag tag;
      tag.name = v.substr(0, eq);
      tag.pattern = v.substr(eq + 1);
      // For a@b=*.zip the name is first a@b; the part after the at sign becomes the platform and
      // the name shrinks to a.
      const size_t at = tag.name.find('@');
      if (at != zv::string::npos)
      {
        tag.platform = tag.name.substr(at + 1);
        tag.name.resize(at);
      }
      options.tags.push_back(std::move(tag));
    }
    else if (a == "--extra")
    {
      if (!value(v))
        return false;
      const size_t eq = v.find('=');
      if (eq == zv::string::npos || eq == 0 || eq + 1 == v.size())
      {
        error = "bad extra entry " + v + ", KEY=FILE expected";
        return false;
      }
      options.extras.emplace_back(v.substr(0, eq), ZvPath(v.substr(eq + 1)));
    }
    else if (a.size() > 1 && a[0] == '-' && a[1] == '-')
    {
      error = "unknown option " + a;
      return false;
    }
    else
      positional.push_back(a);
  }
  // Only a double dash marks an option, so an argument such as -x counts as one of these two.
  if (positional.size() != 2)
  {
    error = "a folder and an output file expected";
    return false;
  }
  folder = ZvPath(positional[0]);
  out = ZvPath(positional[1]);
  return true;
}
