// Zero-filled page-granular buffers from VirtualAlloc.
#include "vlyn/frame/page_buffer.h"

#include <windows.h>

#include <utility>

namespace vlyn {

PageBuffer::PageBuffer(size_t bytes) {
  // A zero size allocates nothing, leaving null data() and size 0 as in a default buffer.
  if (bytes == 0) return;
  // Committed memory arrives zero-filled.
  data_ = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, SIZE_T(bytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  // When VirtualAlloc fails size_ stays 0, so size() never counts bytes that data() lacks.
  if (data_ != nullptr) size_ = bytes;
}

PageBuffer::~PageBuffer() {
  reset();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    // The old pages are released first; other is left empty so its destructor frees nothing.
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageBuffer::reset() {
  // MEM_RELEASE needs size 0 and frees the whole region.
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vlyn
