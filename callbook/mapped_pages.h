// Memory for a callbook table taken from the system in whole pages, so that
// what the table no longer needs goes back at once, whatever the C library's
// heap would keep: a writer returns the pages it reserved and did not fill,
// a reader that consumes a table front to back returns the pages behind it.
// A page counts in the process's memory only once it is written; fresh pages
// read as zero.
#ifndef ECHOBACK_CALLBOOK_MAPPED_PAGES_H_
#define ECHOBACK_CALLBOOK_MAPPED_PAGES_H_

#include <cstddef>
#include <cstdint>

namespace echoback::callbook {

class MappedPages {
 public:
  MappedPages() = default;
  // Reserves room for `bytes`, rounded up to whole pages. Throws
  // std::bad_alloc when the system refuses.
  explicit MappedPages(std::size_t bytes);
  MappedPages(MappedPages&& other) noexcept;
  MappedPages& operator=(MappedPages&& other) noexcept;
  ~MappedPages();

  // The room, as bytes or as 64-bit words; nullptr for none.
  char* bytes() const { return base_; }
  std::uint64_t* words() const {
    return reinterpret_cast<std::uint64_t*>(base_);
  }
  // Returns the whole pages before byte `offset`; they must not be touched
  // again. An offset at or before what is already returned does nothing.
  void ReleaseBefore(std::size_t offset);
  // Returns the whole pages past the first `bytes`.
  void ShrinkTo(std::size_t bytes);

 private:
  void Unmap(std::size_t from, std::size_t to);

  // Invariant: the bytes [front_, end_) from base_ are mapped, both bounds
  // whole pages; base_ is nullptr when nothing was ever mapped.
  char* base_ = nullptr;
  std::size_t front_ = 0;
  std::size_t end_ = 0;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_MAPPED_PAGES_H_
