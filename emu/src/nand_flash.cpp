#include "nand_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "image_file.h"
#include "mapped_guard.h"

namespace vlyn::emu {
namespace {

// Writes a complete erased image with the factory-bad blocks marked to a
// temporary file beside `image`, then renames it into place, so that an
// interrupted creation never leaves a half-erased flash.img behind.
void CreateImage(const std::filesystem::path& image, uint32_t pagesPerBlock, uint32_t blockCount,
                 const std::vector<uint32_t>& badBlocks, size_t size) {
  std::filesystem::path temp;
  int fd = CreateTempBeside(image, &temp);
  if (fd < 0) ThrowErrno("cannot create", temp);

  constexpr size_t kChunk = size_t{1} << 20;
  std::vector<uint8_t> erased(std::min(kChunk, size), 0xFF);
  bool ok = true;
  for (size_t at = 0; ok && at < size; at += kChunk) {
    ok = WriteAll(fd, erased.data(), std::min(kChunk, size - at), at);
  }
  const uint8_t bad = 0x00;
  for (uint32_t block : badBlocks) {
    if (!ok) break;
    if (block >= blockCount) continue;  // not on this flash
    size_t at = size_t{block} * pagesPerBlock * NandFlash::kPageBytes + NandFlash::kDataBytes +
                NandFlash::kBadBlockMarkByte;
    ok = WriteAll(fd, &bad, 1, at);
  }
  if (!ok) {
    int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    ThrowErrno("cannot write", temp);
  }
  ::close(fd);
  if (::rename(temp.c_str(), image.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    ThrowErrno("cannot create", image);
  }
}

// The ThreadSanitizer runtime is not ready when the loader runs the resolver
// of a function with several clones, so its builds keep one version.
#if defined(__SANITIZE_THREAD__)
#define VLYN_WIDEST_VECTOR_CLONES
#else
#define VLYN_WIDEST_VECTOR_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

// cell[i] &= data[i] for n bytes that do not overlap. Built for the widest
// vector unit the processor has (x86-64-v4: 64-byte AVX-512 registers), four
// vectors a round.
VLYN_WIDEST_VECTOR_CLONES void AndIntoApart(uint8_t* __restrict cell,
                                            const uint8_t* __restrict data, size_t n) {
#pragma GCC unroll 4
  for (size_t i = 0; i < n; ++i) cell[i] &= data[i];
}

// cell[i] &= data[i] for n bytes: programming clears bits only.
void AndInto(uint8_t* cell, const uint8_t* data, size_t n) {
  const auto c = reinterpret_cast<uintptr_t>(cell), d = reinterpret_cast<uintptr_t>(data);
  if (d + n <= c || c + n <= d) {
    AndIntoApart(cell, data, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) cell[i] &= data[i];  // data taken from the image itself
}

// Every access to the mapping is guarded (mapped_guard.h): a mapped page past
// the end of an image cut short raises SIGBUS when touched, which fails the
// access instead of ending the process. Passes that change the image touch the
// last byte of their stretch first: an image is cut from its end, so when that
// byte is there the whole stretch is, and a pass over a stretch that is gone
// changes nothing.
inline void TouchLast(const uint8_t* begin, size_t size) {
  (void)*static_cast<const volatile uint8_t*>(begin + size - 1);
}

std::vector<uint32_t> Sorted(std::vector<uint32_t> blocks) {
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  return blocks;
}

}  // namespace

NandFlash::NandFlash(std::filesystem::path image, uint32_t pagesPerBlock, uint32_t blockCount,
                     std::vector<uint32_t> badBlocks, std::vector<uint32_t> eraseFail,
                     std::vector<uint32_t> programFail)
    : image_(std::move(image)),
      pagesPerBlock_(pagesPerBlock),
      blockCount_(blockCount),
      eraseFail_(Sorted(std::move(eraseFail))),
      programFail_(Sorted(std::move(programFail))) {
  uint64_t pages = uint64_t{pagesPerBlock} * blockCount;
  if (pages == 0 || pages > UINT32_MAX) {
    throw std::invalid_argument("flash geometry of " + std::to_string(blockCount) + " blocks of " +
                                std::to_string(pagesPerBlock) + " pages");
  }
  size_ = static_cast<size_t>(pages * kPageBytes);

  if (!KeepImageOfSize(image_, size_)) {
    CreateImage(image_, pagesPerBlock_, blockCount_, badBlocks, size_);
  }

  fd_ = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) ThrowErrno("cannot open", image_);
  void* base = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
    ThrowErrno("cannot map", image_);
  }
  base_ = static_cast<uint8_t*>(base);
  InstallMappedGuard();
}

NandFlash::~NandFlash() {
  if (base_ != nullptr) ::munmap(base_, size_);
  if (fd_ >= 0) ::close(fd_);
}

bool NandFlash::eraseFails(uint32_t block) const {
  return std::binary_search(eraseFail_.begin(), eraseFail_.end(), block);
}

bool NandFlash::programFails(uint32_t block) const {
  return std::binary_search(programFail_.begin(), programFail_.end(), block);
}

bool NandFlash::intact() const {
  // The end offset is the file's size; it is the cheapest question to ask,
  // and nothing here depends on this descriptor's file position.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  return end >= 0 && static_cast<uint64_t>(end) >= size_;
}

bool NandFlash::read(uint32_t page, uint32_t offset, uint8_t* out, uint32_t count) const {
  if (count == 0) return true;
  bool done = false;
  if (page < pageCount() && uint64_t{offset} + count <= kPageBytes) {
    const uint8_t* from = pageAt(page) + offset;
    auto copy = [from, out, count] { std::memcpy(out, from, count); };
    done = GuardedAccess(base_, size_, copy);
  }
  if (!done) std::memset(out, 0xFF, count);
  return done;
}

bool NandFlash::program(uint32_t page, uint32_t offset, const uint8_t* data, uint32_t count) {
  if (count == 0) return page < pageCount() && offset <= kPageBytes;
  if (page >= pageCount() || uint64_t{offset} + count > kPageBytes) return false;
  auto pass = [this, page, offset, data, count] {
    TouchLast(pageAt(page) + offset, count);
    programChecked(page, offset, data, count);
  };
  return GuardedAccess(base_, size_, pass);
}

void NandFlash::programChecked(uint32_t page, uint32_t offset, const uint8_t* data,
                               uint32_t count) {
  uint8_t* cell = pageAt(page) + offset;
  if (programFails(page / pagesPerBlock_)) {
    // A worn block: in every data byte one bit, chosen by its position in the
    // page, does not program. The spare area still takes the new bits.
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t at = offset + i;
      uint8_t keep = at < kDataBytes ? static_cast<uint8_t>(1u << (at & 7)) : 0;
      cell[i] &= static_cast<uint8_t>(data[i] | keep);
    }
  } else {
    AndInto(cell, data, count);
  }
}

bool NandFlash::readPages(uint32_t first, uint32_t count, std::vector<uint8_t>* out) const {
  if (!pagesInside(first, count)) return false;
  // Sized outside the guarded copy (which must not allocate); no change when
  // it already has the size, as when a buffer is reused.
  out->resize(size_t{count} * kPageBytes);
  if (!readPages(first, count, out->data())) {
    out->clear();
    return false;
  }
  return true;
}

bool NandFlash::readPages(uint32_t first, uint32_t count, uint8_t* out) const {
  if (!pagesInside(first, count)) return false;
  const uint8_t* from = pageAt(first);
  const size_t size = size_t{count} * kPageBytes;
  auto copy = [from, out, size] { std::memcpy(out, from, size); };
  return GuardedAccess(base_, size_, copy);
}

bool NandFlash::programPages(uint32_t first, uint32_t count, const uint8_t* data) {
  if (!pagesInside(first, count)) return false;
  if (count == 0) return true;
  auto pass = [this, first, count, data] {
    TouchLast(pageAt(first), size_t{count} * kPageBytes);
    if (programFail_.empty()) {
      // The pages follow each other in the image: one stretch.
      AndInto(pageAt(first), data, size_t{count} * kPageBytes);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      programChecked(first + i, 0, data + size_t{i} * kPageBytes, kPageBytes);
    }
  };
  return GuardedAccess(base_, size_, pass);
}

bool NandFlash::erase(uint32_t block) {
  if (block >= blockCount_ || eraseFails(block)) return false;
  uint8_t* at = pageAt(block * pagesPerBlock_);
  const size_t size = size_t{pagesPerBlock_} * kPageBytes;
  auto pass = [at, size] {
    TouchLast(at, size);
    std::memset(at, 0xFF, size);
  };
  return GuardedAccess(base_, size_, pass);
}

}  // namespace vlyn::emu
