// A zero-filled, page-granular buffer obtained for the duration of one call and
// released on every path out of it.
#ifndef VLYN_FRAME_PAGE_BUFFER_H
#define VLYN_FRAME_PAGE_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace vlyn {

class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(size_t bytes);  // null data() when it cannot be obtained
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vlyn

#endif  // VLYN_FRAME_PAGE_BUFFER_H
