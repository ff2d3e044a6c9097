// The firmware manifest: a JSON file that lists the files of a set.
//
//   {"bootFileNumber": 1,
//    "files": [{"letter": "P", "image": "system.srec", "kind": "srecord",
//               "prefix": "system.pre", "version": [1, 2, 3, 4]}, ...]}
//
// Per file: "letter" (one character), "image" (or "path": the file, relative
// to the manifest's folder), the kind as "kind" ("srecord" or "binary") or as
// "isSRecord" (1 or 0), an optional "prefix" image, and an optional "version"
// (four numbers) that the file's own version tag must match. "bootFileNumber"
// is the 1-based number of the boot file. Every mistake is reported with the
// field it is in.
#ifndef VLYNCTL_MANIFEST_H
#define VLYNCTL_MANIFEST_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vlyn.h"

namespace vlynctl {

using Version = std::array<uint16_t, 4>;

struct FileSet {
  BinaryFilesInformation info{};
  std::vector<std::string> imagePaths;
  std::vector<std::vector<unsigned char>> images;
  std::vector<std::vector<unsigned char>> prefixes;
  // The argument arrays of the programming calls, pointing into the vectors.
  std::vector<unsigned char*> imagePointers, prefixPointers;
  std::vector<unsigned long> imageLengths, prefixLengths;

  size_t size() const { return images.size(); }
  Version fileVersion(size_t i) const;
  Version flashVersion(size_t i) const;
};

// Reads the manifest and every file it names, and fills the record (file count,
// boot file number, letters, kinds). On a mistake returns nullopt with a
// message naming the file and field.
std::optional<FileSet> LoadManifest(const std::string& path, std::string* error);

// "1.2.3.4"
std::string VersionText(const Version& version);

}  // namespace vlynctl

#endif  // VLYNCTL_MANIFEST_H
