#include "vlyn/program/file_set.h"

#include <cstring>
#include <limits>

#include "vlyn/frame/packet.h"
#include "vlyn/frame/registry_params.h"

namespace vlyn {
namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

// The end marker after the converted records: the words 0xFFFFFF and 0.
constexpr uint8_t kEndMarker[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};

// The constant word put in front of the image, after the check word.
constexpr uint32_t kImageConstant = 512;

constexpr uint32_t kWordMask = 0xFFFFFF;

// A length given as unsigned long (64 bits on some hosts) as a 32-bit value.
std::optional<uint32_t> Length32(unsigned long length) {
  if (static_cast<uint64_t>(length) > kMax32) return std::nullopt;
  return static_cast<uint32_t>(length);
}

// Builds the system image of one S-record file into a buffer of bufferSize
// bytes. Returns the status of this file.
PROGRAM_MEDIA_STATUS BuildSRecordImage(const uint8_t* text, uint32_t length, const uint8_t* prefix,
                                       uint32_t prefixLength, uint32_t bufferSize,
                                       PreparedFile* file) {
  // The prefix is made of big-endian 24-bit words.
  if (prefixLength % 3 != 0 || (prefixLength != 0 && prefix == nullptr)) {
    return PROGRAM_MEDIA_BAD_FILE;
  }
  PageBuffer buffer(bufferSize);
  if (!buffer) return PROGRAM_MEDIA_NO_IMAGE_BUFFER;
  uint8_t* image = buffer.data();

  // The records are converted behind the room the prefix takes.
  size_t n = prefixLength;
  FileVersion version;
  bool versionFound = false;
  if (ConvertSRecords(text, length, image, bufferSize, &n, &version, &versionFound) !=
      SRecordResult::kOk) {
    return PROGRAM_MEDIA_BAD_FILE;
  }

  // Big-endian words of the prefix become little-endian.
  for (uint32_t k = 0; k < prefixLength; k += 3) {
    image[k] = prefix[k + 2];
    image[k + 1] = prefix[k + 1];
    image[k + 2] = prefix[k];
  }

  if (bufferSize - n < sizeof kEndMarker) return PROGRAM_MEDIA_BAD_FILE;
  std::memcpy(image + n, kEndMarker, sizeof kEndMarker);
  n += sizeof kEndMarker;

  const std::optional<size_t> encoded = EncodeSystemImage(image, n, bufferSize);
  if (!encoded) return PROGRAM_MEDIA_BAD_FILE;

  file->image = std::move(buffer);
  file->length = static_cast<uint32_t>(*encoded);
  file->version = versionFound ? version : FileVersion{};
  file->versionFound = versionFound;
  return PROGRAM_MEDIA_OK;
}

PROGRAM_MEDIA_STATUS BuildBinaryImage(const uint8_t* data, uint32_t length, uint32_t bufferSize,
                                      PreparedFile* file) {
  PageBuffer buffer(bufferSize);
  if (!buffer) return PROGRAM_MEDIA_NO_IMAGE_BUFFER;
  bool versionFound = false;
  const FileVersion version = ReadBinaryVersion(data, length, &versionFound);
  const std::optional<size_t> packed = PackBinarySectors(data, length, buffer.data(), bufferSize);
  if (!packed) return PROGRAM_MEDIA_NO_IMAGE_BUFFER;
  file->image = std::move(buffer);
  file->length = static_cast<uint32_t>(*packed);
  file->version = version;
  file->versionFound = versionFound;
  return PROGRAM_MEDIA_OK;
}

}  // namespace

uint32_t BlockBytes(const FlashGeometry* geometry) {
  if (geometry == nullptr) return 0;
  return uint32_t(geometry->dataBytesPerPage) * (geometry->pagesPerBlock & 0xFF);
}

std::optional<uint32_t> SectorRound(uint32_t x) {
  const uint64_t sectors = (uint64_t(x) + kSectorFileBytes - 1) / kSectorFileBytes;
  const uint64_t bytes = sectors * kSectorBytes;
  if (bytes > kMax32) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

std::optional<uint32_t> BlockRound(uint32_t x, const FlashGeometry* geometry) {
  const uint64_t block = BlockBytes(geometry);
  if (block == 0) return 0u;
  const std::optional<uint32_t> sectors = SectorRound(x);
  if (!sectors) return std::nullopt;
  const uint64_t bytes = (*sectors + block - 1) / block * block;
  if (bytes > kMax32) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

std::optional<size_t> EncodeSystemImage(uint8_t* image, size_t n, size_t capacity) {
  if (n % 3 != 0 || capacity < n || capacity - n < 9) return std::nullopt;
  const size_t m = n / 3;

  uint32_t check = kImageConstant;
  for (size_t k = 0; k < m; ++k) check += Get24(image + 3 * k);
  check &= kWordMask;

  // X = check, 512, w0 .. w(m-1), then 0. Y(j) = X(j-1) >> 1 | (X(j) & 1) << 23
  // lands at word j, two words above w(j-2): going downward, every word is
  // read before it is overwritten.
  auto x = [&](size_t j) -> uint32_t {
    if (j == 0) return check;
    if (j == 1) return kImageConstant;
    if (j <= m + 1) return Get24(image + 3 * (j - 2));
    return 0;
  };
  for (size_t j = m + 2; j >= 1; --j) {
    Put24(image + 3 * j, (x(j - 1) >> 1) | (x(j) & 1) << 23);
  }
  Put24(image, check & 1);
  return n + 9;
}

std::optional<size_t> PackBinarySectors(const uint8_t* src, size_t length, uint8_t* dst,
                                        size_t capacity) {
  const size_t sectors = (length + kSectorFileBytes - 1) / kSectorFileBytes;
  if (sectors > capacity / kSectorBytes) return std::nullopt;
  for (size_t k = 0; k < sectors; ++k) {
    const size_t offset = k * kSectorFileBytes;
    const size_t chunk = length - offset < kSectorFileBytes ? length - offset : kSectorFileBytes;
    std::memcpy(dst + k * kSectorBytes, src + offset, chunk);
    // The rest of the sector stays zero: the destination is zero-filled.
  }
  return sectors * kSectorBytes;
}

void PreparedFileSet::clear() {
  for (PreparedFile& file : files) file = PreparedFile{};
  count = 0;
}

PROGRAM_MEDIA_STATUS PrepareFileImages(unsigned long flashType, unsigned char* const images[],
                                       const unsigned long imageLengths[],
                                       unsigned char* const prefixes[],
                                       const unsigned long prefixLengths[],
                                       const BinaryFilesInformation* info, PreparedFileSet* set) {
  if (set == nullptr) return PROGRAM_MEDIA_BAD_FILE;
  set->clear();
  if (info == nullptr || images == nullptr || imageLengths == nullptr) {
    return PROGRAM_MEDIA_BAD_FILE;
  }
  const uint32_t count = info->fileCount;
  if (count == 0 || count > kMaxFiles) return PROGRAM_MEDIA_BAD_FILE;

  const FlashGeometry* geometry = GeometryFor(flashType);
  uint32_t length[kMaxFiles] = {};
  uint32_t prefixLength[kMaxFiles] = {};
  uint32_t bufferSize[kMaxFiles] = {};

  // Sizes first, for every file; a size that does not fit 32 bits is a buffer
  // that cannot be obtained.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t kind = info->isSRecord[i];
    if (kind > 1) return PROGRAM_MEDIA_BAD_FILE;
    if (imageLengths[i] == 0) continue;
    if (images[i] == nullptr) return PROGRAM_MEDIA_BAD_FILE;
    const std::optional<uint32_t> len = Length32(imageLengths[i]);
    const std::optional<uint32_t> pre = Length32(prefixLengths ? prefixLengths[i] : 0);
    if (!len || !pre || *len > kMax32 - *pre) return PROGRAM_MEDIA_NO_IMAGE_BUFFER;
    const std::optional<uint32_t> rounded = BlockRound(*len + *pre, geometry);
    if (!rounded || *rounded == 0) return PROGRAM_MEDIA_NO_IMAGE_BUFFER;
    if (kind == 1 && *rounded > kMax32 / 3) return PROGRAM_MEDIA_NO_IMAGE_BUFFER;
    length[i] = *len;
    prefixLength[i] = *pre;
    bufferSize[i] = kind == 1 ? *rounded * 3 : *rounded;
  }

  // S-record files, then binary files, each in file order; the first failure
  // stops everything and releases what was built.
  set->count = count;
  for (uint32_t pass = 1; pass <= 2; ++pass) {
    const uint32_t kind = pass == 1 ? 1 : 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (info->isSRecord[i] != kind || length[i] == 0) continue;
      PreparedFile* file = &set->files[i];
      const PROGRAM_MEDIA_STATUS status =
          kind == 1 ? BuildSRecordImage(images[i], length[i], prefixes ? prefixes[i] : nullptr,
                                        prefixLength[i], bufferSize[i], file)
                    : BuildBinaryImage(images[i], length[i], bufferSize[i], file);
      if (status != PROGRAM_MEDIA_OK) {
        set->clear();
        return status;
      }
    }
  }
  return PROGRAM_MEDIA_OK;
}

PROGRAM_MEDIA_STATUS CheckSystemCapacity(unsigned long flashType, const uint32_t* lengths,
                                         uint32_t count) {
  const FlashGeometry* geometry = GeometryFor(flashType);
  const uint32_t block = BlockBytes(geometry);
  if (block == 0) return PROGRAM_MEDIA_NO_CAPACITY;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The packed length is sector-rounded once more on its way to blocks.
    const std::optional<uint32_t> rounded = BlockRound(lengths[i], geometry);
    if (!rounded) return PROGRAM_MEDIA_NO_CAPACITY;
    total += *rounded;
    if (total > kMax32) return PROGRAM_MEDIA_NO_CAPACITY;
  }
  const uint32_t blocks = static_cast<uint32_t>(total) / block;
  const unsigned reserved = ReadReservedBlocks(geometry->dataBytesPerPage, geometry->pagesPerBlock);
  return blocks < reserved ? PROGRAM_MEDIA_OK : PROGRAM_MEDIA_NO_CAPACITY;
}

PROGRAM_MEDIA_STATUS CheckSystemCapacity(unsigned long flashType, const PreparedFileSet& set) {
  uint32_t lengths[kMaxFiles] = {};
  const uint32_t count = set.count <= kMaxFiles ? set.count : kMaxFiles;
  for (uint32_t i = 0; i < count; ++i) lengths[i] = set.files[i].length;
  return CheckSystemCapacity(flashType, lengths, count);
}

}  // namespace vlyn
