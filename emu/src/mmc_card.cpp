#include "mmc_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image_file.h"

namespace vlyn::emu {
namespace {

constexpr const char* kImageName = "card.img";
constexpr const char* kCsdName = "card-csd.bin";

// The 7-bit CRC of the MMC registers (polynomial x^7 + x^3 + 1), stored in the
// register's last byte as crc << 1 | 1.
uint8_t Crc7(const uint8_t* data, size_t size) {
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      bool in = ((data[i] >> bit) & 1) != 0;
      bool top = (crc & 0x40) != 0;
      crc = static_cast<uint8_t>((crc << 1) & 0x7F);
      if (in != top) crc ^= 0x09;
    }
  }
  return crc;
}

// Sets bits hi..lo (127 = most significant bit of byte 0) of a 128-bit register.
void SetBits(uint8_t* reg, int hi, int lo, uint32_t value) {
  for (int bit = lo; bit <= hi; ++bit, value >>= 1) {
    int byte = 15 - bit / 8;
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (value & 1) {
      reg[byte] |= mask;
    } else {
      reg[byte] &= static_cast<uint8_t>(~mask);
    }
  }
}

// A version 1.1 MMC CSD describing a card of `sectors` 512-byte sectors whose
// erase group is `eraseUnit` sectors.
std::array<uint8_t, 16> DefaultCsd(uint32_t sectors, uint8_t eraseUnit) {
  std::array<uint8_t, 16> csd{};
  uint8_t* r = csd.data();
  SetBits(r, 127, 126, 1);     // CSD_STRUCTURE: version 1.1
  SetBits(r, 125, 122, 3);     // SPEC_VERS: 3.1
  SetBits(r, 119, 112, 0x26);  // TAAC: 1.5 ms
  SetBits(r, 111, 104, 0);     // NSAC
  SetBits(r, 103, 96, 0x2A);   // TRAN_SPEED: 20 MHz
  SetBits(r, 95, 84, 0x0F5);   // CCC: classes 0, 2, 4, 5, 6, 7

  // Capacity = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN: the smallest
  // block length and multiplier whose 12-bit C_SIZE can hold the card.
  uint64_t bytes = uint64_t{sectors} * MmcCard::kSectorBytes;
  uint32_t readBlLen = 9, mult = 0;
  while ((bytes >> (readBlLen + mult + 2)) > 4096 && !(readBlLen == 11 && mult == 7)) {
    if (mult < 7) {
      ++mult;
    } else {
      ++readBlLen;
    }
  }
  uint64_t units = bytes >> (readBlLen + mult + 2);
  uint32_t cSize = units == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(units, 4096) - 1);
  SetBits(r, 83, 80, readBlLen);
  SetBits(r, 73, 62, cSize);
  SetBits(r, 61, 59, 7);  // VDD_R_CURR_MIN
  SetBits(r, 58, 56, 6);  // VDD_R_CURR_MAX
  SetBits(r, 55, 53, 7);  // VDD_W_CURR_MIN
  SetBits(r, 52, 50, 6);  // VDD_W_CURR_MAX
  SetBits(r, 49, 47, mult);

  // Erase group = (ERASE_GRP_SIZE + 1) * (ERASE_GRP_MULT + 1) write blocks: the
  // largest product of two factors up to 32 that does not exceed eraseUnit.
  uint32_t unit = eraseUnit == 0 ? 1 : eraseUnit;
  uint32_t bestSize = 1, bestMult = 1;
  for (uint32_t m = 1; m <= 32; ++m) {
    uint32_t s = std::min<uint32_t>(32, unit / m);
    if (s >= 1 && s * m > bestSize * bestMult) {
      bestSize = s;
      bestMult = m;
    }
  }
  SetBits(r, 46, 42, bestSize - 1);
  SetBits(r, 41, 37, bestMult - 1);
  SetBits(r, 36, 32, 0);  // WP_GRP_SIZE
  SetBits(r, 28, 26, 4);  // R2W_FACTOR
  SetBits(r, 25, 22, 9);  // WRITE_BL_LEN: 512
  r[15] = static_cast<uint8_t>(Crc7(r, 15) << 1 | 1);
  return csd;
}

}  // namespace

MmcCard::MmcCard(std::filesystem::path playerDir, uint32_t sectors, uint8_t eraseUnit,
                 uint8_t attribute)
    : dir_(std::move(playerDir)), sectors_(sectors), eraseUnit_(eraseUnit), attribute_(attribute) {
  const std::filesystem::path image = dir_ / kImageName;
  const uint64_t size = uint64_t{sectors} * kSectorBytes;

  KeepImageOfSize(image, size);

  fd_ = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) ThrowErrno("cannot open", image);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != size) {
    // Fresh image: extending the empty file gives zero-filled sectors.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
      ThrowErrno("cannot size", image);
    }
  }
}

MmcCard::~MmcCard() {
  if (fd_ >= 0) ::close(fd_);
}

bool MmcCard::read(uint32_t firstSector, uint32_t count, uint8_t* out) const {
  size_t bytes = size_t{count} * kSectorBytes;
  if (uint64_t{firstSector} + count > sectors_) {
    std::memset(out, 0, bytes);
    status_ = kStatusReady | kStatusAddressError;
    return false;
  }
  if (!ReadAll(fd_, out, bytes, uint64_t{firstSector} * kSectorBytes)) {
    std::memset(out, 0, bytes);
    status_ = kStatusReady | kStatusAddressError;
    return false;
  }
  status_ = kStatusReady;
  return true;
}

bool MmcCard::write(uint32_t firstSector, uint32_t count, const uint8_t* in) {
  if (uint64_t{firstSector} + count > sectors_ ||
      !WriteAll(fd_, in, size_t{count} * kSectorBytes, uint64_t{firstSector} * kSectorBytes)) {
    status_ = kStatusReady | kStatusAddressError;
    return false;
  }
  status_ = kStatusReady;
  return true;
}

bool MmcCard::erase(uint32_t firstSector, uint32_t lastSector) {
  if (firstSector > lastSector || lastSector >= sectors_) {
    status_ = kStatusReady | kStatusAddressError;
    return false;
  }
  uint64_t offset = uint64_t{firstSector} * kSectorBytes;
  uint64_t length = (uint64_t{lastSector} - firstSector + 1) * kSectorBytes;
  // Punching a hole frees the space and reads back as zeros; where the file
  // system cannot punch holes, zeros are written.
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) != 0) {
    static constexpr size_t kChunk = size_t{1} << 20;
    std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(kChunk, length)), 0);
    for (uint64_t at = 0; at < length; at += kChunk) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(kChunk, length - at));
      if (!WriteAll(fd_, zeros.data(), piece, offset + at)) {
        status_ = kStatusReady | kStatusAddressError;
        return false;
      }
    }
  }
  status_ = kStatusReady;
  return true;
}

std::array<uint8_t, 18> MmcCard::cid() const {
  // MID, OID, product name, revision, serial number (from the card size, so two
  // card sizes tell apart), manufacturing date, CRC; the last two bytes unused.
  std::array<uint8_t, 18> cid{0x56, 'V', 'L', 'V', 'L', 'Y', 'N', 'M', 'C', 0x10};
  cid[10] = static_cast<uint8_t>(sectors_ >> 24);
  cid[11] = static_cast<uint8_t>(sectors_ >> 16);
  cid[12] = static_cast<uint8_t>(sectors_ >> 8);
  cid[13] = static_cast<uint8_t>(sectors_);
  cid[14] = 0x14;  // January 2001
  cid[15] = static_cast<uint8_t>(Crc7(cid.data(), 15) << 1 | 1);
  return cid;
}

std::array<uint8_t, 16> MmcCard::csd() const {
  std::array<uint8_t, 16> csd{};
  int fd = ::open((dir_ / kCsdName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_size == 16 && ReadAll(fd, csd.data(), 16, 0);
    ::close(fd);
    if (ok) return csd;
  }
  return DefaultCsd(sectors_, eraseUnit_);
}

uint32_t MmcCard::ocr() const {
  return 0x80FF8000;  // powered up, 2.7-3.6 V
}

bool MmcCard::programCsd(const uint8_t* csd16) {
  // Written beside the final name and renamed over it, so that a reader never
  // sees a half-written register.
  const std::filesystem::path target = dir_ / kCsdName;
  std::filesystem::path temp;
  int fd = CreateTempBeside(target, &temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, csd16, 16, 0);
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace vlyn::emu
