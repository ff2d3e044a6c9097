#include "vlyn/program/file_set.h"

#include <cstring>
#include <limits>

#include "vlyn/frame/packet.h"
#include "vlyn/frame/registry_params.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

#if defined(__SSE2__)
// Shifts the image bytes [0, 48 * blocks) into place (up by 9 bytes, right by
// one bit, bit 0 of image byte 48 * blocks on top) from the top block down,
// 48 bytes (16 words) at a time; returns the sum of their words.
uint64_t ShiftBlocks(uint8_t* image, size_t blocks) {
  // Byte lanes summed in 16-bit lanes (even bytes, odd bytes of each of the
  // three 16-byte pieces), emptied before they can overflow.
  __m128i even[3], odd[3];
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  uint64_t sum = 0;
  auto empty = [&] {
    for (int v = 0; v < 3; ++v) {
      uint16_t lanes[2][8];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[0]), even[v]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[1]), odd[v]);
      for (int j = 0; j < 16; ++j) {
        const uint32_t byte = uint32_t(16 * v + j);  // position in the 48 bytes
        sum += uint64_t{lanes[j & 1][j / 2]} << (8 * (byte % 3));
      }
      even[v] = odd[v] = _mm_setzero_si128();
    }
  };
  for (int v = 0; v < 3; ++v) even[v] = odd[v] = _mm_setzero_si128();
  size_t sinceEmptied = 0;
  for (size_t b = blocks; b-- > 0;) {
    uint8_t* at = image + 48 * b;
    __m128i a[3], next[3];
    for (int v = 0; v < 3; ++v) {
      a[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * v));
      next[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * v + 8));
    }
    for (int v = 0; v < 3; ++v) {
      even[v] = _mm_add_epi16(even[v], _mm_and_si128(a[v], lowBytes));
      odd[v] = _mm_add_epi16(odd[v], _mm_srli_epi16(a[v], 8));
      const __m128i shifted = _mm_or_si128(_mm_srli_epi64(a[v], 1), _mm_slli_epi64(next[v], 63));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 9 + 16 * v), shifted);
    }
    if (++sinceEmptied == 255) {
      empty();
      sinceEmptied = 0;
    }
  }
  empty();
  return sum;
}
#endif

}  // namespace

std::optional<size_t> EncodeSystemImage(uint8_t* image, size_t n, size_t capacity) {
  if (n % 3 != 0 || capacity < n || capacity - n < 9) return std::nullopt;

  // X = check, 512, w0 .. w(m-1), then 0; Y(j) = X(j-1) >> 1 | (X(j) & 1) << 23
  // lands at word j. Read as one little-endian number, Y from word 1 on is X
  // shifted right by one bit: output byte d >= 9 is image byte d - 9 shifted
  // right by one with bit 0 of image byte d - 8 on top (0 past the end). One
  // pass from the top down shifts the image and adds up the check word; every
  // byte is read before anything lands on it.
  uint64_t sum = kImageConstant;
  size_t whole = 0;  // leading bytes left to the 48-byte blocks
#if defined(__SSE2__)
  // The blocks whose following byte is still inside the image.
  const size_t blocks = n > 0 ? (n - 1) / 48 : 0;
  whole = 48 * blocks;
#endif
  for (size_t i = n; i > whole; i -= 3) sum += Get24(image + i - 3);
  for (size_t d = n + 8; d >= whole + 9; --d) {
    const uint32_t above = d - 8 < n ? image[d - 8] : 0;
    image[d] = static_cast<uint8_t>(image[d - 9] >> 1 | above << 7);
  }
#if defined(__SSE2__)
  sum += ShiftBlocks(image, blocks);
#endif
  const uint32_t check = static_cast<uint32_t>(sum) & kWordMask;
  const uint32_t first = n > 0 ? image[0] & 1u : 0u;
  Put24(image, check & 1);
  Put24(image + 3, check >> 1);  // 512 has bit 0 clear
  Put24(image + 6, kImageConstant >> 1 | first << 23);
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
