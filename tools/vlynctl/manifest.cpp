/*
 * Loads a firmware manifest: it parses the JSON, reads each named image and optional prefix
 * relative to the manifest's folder, and fills the BinaryFilesInformation record. It then asks the
 * library for the versions the images carry and checks them against any versions the manifest
 * lists. Every check throws Failure through Refuse, and LoadManifest catches it in one place,
 * turning it into an error string prefixed with the manifest path. FileSet's pointer and length
 * arrays are built only once every image and prefix vector is complete, because they point into
 * those vectors' data.
 */
#include "manifest.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "report.h"

namespace vlynctl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Upper bound on the "files" array; the refusal message repeats the number.
constexpr size_t kMaxFiles = 12;
// 64 << 20 is 67,108,864 bytes, the 64 MiB named in the refusal.
constexpr uintmax_t kMaxFileBytes = 64u << 20;  // far above any firmware file

struct Failure {
  std::string message;
};

// Throws instead of returning, so a check at any depth stops the whole load; only LoadManifest
// catches it.
[[noreturn]] void Refuse(const std::string& field, const std::string& problem) {
  throw Failure{field + ": " + problem};
}

std::vector<unsigned char> ReadFile(const fs::path& path, const std::string& field) {
  std::error_code code;
  // The error_code form reports a missing or inaccessible path as false instead of throwing.
  if (!fs::is_regular_file(path, code)) {
    Refuse(field, "\"" + path.string() + "\" is not a readable file");
  }
  if (fs::file_size(path, code) > kMaxFileBytes) {
    Refuse(field, "\"" + path.string() + "\" is larger than 64 MiB");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(field, "cannot open \"" + path.string() + "\"");
  // Reads the whole file as raw bytes, byte for byte.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// where names the enclosing object, so a missing key is reported as, say, "files[2].letter".
const json& Member(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) Refuse(where + "." + key, "missing");
  return object.at(key);
}

std::string PathField(const json& value, const std::string& field) {
  if (!value.is_string() || value.get<std::string>().empty()) {
    Refuse(field, "must be a file name (a non-empty string)");
  }
  return value.get<std::string>();
}

void LoadFile(const json& entry, size_t i, const fs::path& folder, FileSet* set) {
  const std::string where = "files[" + std::to_string(i) + "]";
  if (!entry.is_object()) Refuse(where, "must be an object");

  const json& letter = Member(entry, "letter", where);
  // Accepts exactly one character from 0x21 to 0x7E: printable ASCII without the space.
  if (!letter.is_string() || letter.get<std::string>().size() != 1 ||
      static_cast<unsigned char>(letter.get<std::string>()[0]) < 0x21 ||
      static_cast<unsigned char>(letter.get<std::string>()[0]) > 0x7E) {
    Refuse(where + ".letter", "must be one printable character, such as \"P\"");
  }
  const char letterChar = letter.get<std::string>()[0];
  // Checks only against earlier entries, whose letters are already stored, so a duplicate is
  // reported at its later position. For example, letters P, Q, P refuse files[2] and name
  // files[0].
  for (size_t j = 0; j < i; ++j) {
    if (set->info.fileLetter[j] == static_cast<unsigned char>(letterChar)) {
      Refuse(where + ".letter", std::string("\"") + letterChar + "\" is also the letter of files[" +
                                    std::to_string(j) + "]");
    }
  }

  bool isSRecord = false;
  // "kind" takes precedence over "isSRecord" when both are present; "s-record" is accepted as a
  // spelling of "srecord".
  if (entry.contains("kind")) {
    const json& kind = entry.at("kind");
    if (kind == "srecord" || kind == "s-record") {
      isSRecord = true;
    } else if (kind != "binary") {
      Refuse(where + ".kind", "must be \"srecord\" or \"binary\"");
    }
  } else if (entry.contains("isSRecord")) {
    const json& flag = entry.at("isSRecord");
    if (!(flag == 0 || flag == 1))
      Refuse(where + ".isSRecord", "must be 1 (S-record) or 0 (binary)");
    isSRecord = flag == 1;
  } else {
    Refuse(where + ".kind", "missing (\"srecord\" or \"binary\")");
  }

  // "image" is preferred; "path" is read only when "image" is absent.
  const char* imageKey = entry.contains("image") ? "image" : "path";
  const std::string imageField = where + "." + imageKey;
  const fs::path imagePath = folder / PathField(Member(entry, imageKey, where), imageField);
  std::vector<unsigned char> image = ReadFile(imagePath, imageField);
  if (image.empty()) Refuse(imageField, "\"" + imagePath.string() + "\" is empty");

  std::vector<unsigned char> prefix;
  // A null prefix is treated the same as an absent one.
  if (entry.contains("prefix") && !entry.at("prefix").is_null()) {
    const std::string field = where + ".prefix";
    prefix = ReadFile(folder / PathField(entry.at("prefix"), field), field);
    // The prefix file is read before the kind is checked, so a prefix on a binary entry that
    // cannot be read is reported as a file error. A prefix of 9 bytes passes; 10 bytes is refused.
    if (!isSRecord) Refuse(field, "only S-record files take a prefix image");
    if (prefix.size() % 3 != 0) {
      Refuse(field, "its length (" + std::to_string(prefix.size()) +
                        " bytes) must be a multiple of 3 (whole 24-bit words)");
    }
  }

  // Stored only after every check has passed, so the duplicate-letter loop of later entries sees
  // only accepted letters.
  set->info.fileLetter[i] = static_cast<unsigned char>(letterChar);
  set->info.isSRecord[i] = isSRecord ? 1 : 0;
  set->imagePaths.push_back(imagePath.string());
  set->images.push_back(std::move(image));
  set->prefixes.push_back(std::move(prefix));
}

// [1, 2, 3, 4] passes; three numbers, a negative number, a fraction or 70000 are refused.
Version ExpectedVersion(const json& entry, size_t i) {
  const std::string field = "files[" + std::to_string(i) + "].version";
  const json& value = entry.at("version");
  if (!value.is_array() || value.size() != 4) Refuse(field, "must be four numbers 0..65535");
  Version version{};
  for (size_t k = 0; k < 4; ++k) {
    if (!value[k].is_number_unsigned() || value[k].get<uint64_t>() > 0xFFFF) {
      Refuse(field, "must be four numbers 0..65535");
    }
    version[k] = uint16_t(value[k].get<uint64_t>());
  }
  return version;
}

}  // namespace

// Joins the two stored pairs into four parts: 12.first, 12.second, 34.first, 34.second.
Version FileSet::fileVersion(size_t i) const {
  return {info.fileVersion12[i].first, info.fileVersion12[i].second, info.fileVersion34[i].first,
          info.fileVersion34[i].second};
}

Version FileSet::flashVersion(size_t i) const {
  return {info.flashVersion12[i].first, info.flashVersion12[i].second, info.flashVersion34[i].first,
          info.flashVersion34[i].second};
}

std::string VersionText(const Version& v) {
  return Format("%u.%u.%u.%u", unsigned(v[0]), unsigned(v[1]), unsigned(v[2]), unsigned(v[3]));
}

std::optional<FileSet> LoadManifest(const std::string& path, std::string* error) {
  try {
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read the manifest (is the path right?)"};
    json manifest;
    try {
      manifest = json::parse(in);
    } catch (const json::parse_error& e) {
      throw Failure{std::string("not valid JSON: ") + e.what()};
    }
    if (!manifest.is_object()) Refuse("(top level)", "must be an object with \"files\"");
    const json& files = Member(manifest, "files", "(top level)");
    if (!files.is_array() || files.empty() || files.size() > kMaxFiles) {
      Refuse("files", "must list 1 to 12 files");
    }
    FileSet set;
    // For a bare file name such as "set.json" the parent path is empty, so the images resolve
    // against the current directory.
    const fs::path folder = fs::path(path).parent_path();
    for (size_t i = 0; i < files.size(); ++i) LoadFile(files[i], i, folder, &set);
    set.info.fileCount = uint32_t(files.size());

    const json& boot = Member(manifest, "bootFileNumber", "(top level)");
    // The number is 1-based: with three files, 1 to 3 pass, and 0 or 4 are refused.
    if (!boot.is_number_unsigned() || boot.get<uint64_t>() < 1 ||
        boot.get<uint64_t>() > files.size()) {
      Refuse("bootFileNumber", "must be the number (1 to " + std::to_string(files.size()) +
                                   ") of the boot file in \"files\"");
    }
    set.info.bootFileNumber = uint32_t(boot.get<uint64_t>());

    // The pointers are collected only here, after loading has finished adding to the vectors. An
    // empty prefix is passed as a null pointer with length 0.
    for (size_t i = 0; i < set.size(); ++i) {
      set.imagePointers.push_back(set.images[i].data());
      set.imageLengths.push_back(set.images[i].size());
      set.prefixPointers.push_back(set.prefixes[i].empty() ? nullptr : set.prefixes[i].data());
      set.prefixLengths.push_back(set.prefixes[i].size());
    }
    // The versions the files carry; a file that cannot be read fails here.
    const PROGRAM_MEDIA_STATUS status =
        VlynGetFileVersion(set.imagePointers.data(), set.imageLengths.data(), &set.info);
    if (status != PROGRAM_MEDIA_OK) {
      throw Failure{"a file's version tag is unreadable (an S9 record with a bad checksum)"};
    }
    for (size_t i = 0; i < set.size(); ++i) {
      // Entries without "version" skip the comparison entirely.
      if (!files[i].contains("version")) continue;
      const Version expected = ExpectedVersion(files[i], i);
      if (expected != set.fileVersion(i)) {
        Refuse("files[" + std::to_string(i) + "].version",
               "says " + VersionText(expected) + " but " + set.imagePaths[i] + " carries " +
                   VersionText(set.fileVersion(i)));
      }
    }
    return set;
  } catch (const Failure& failure) {
    *error = path + ": " + failure.message;
  } catch (const std::exception& e) {
    *error = path + ": " + e.what();
  }
  // Reached only after a caught failure, with *error already set.
  return std::nullopt;
}

}  // namespace vlynctl
