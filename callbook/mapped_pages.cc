/*
 * Keeps one anonymous mapping and gives its pages back from either end. The two bounds only move
 * towards each other while the base stays put, so offsets and pointers into the kept part remain
 * valid. Moving hands over the mapping and empties the source, so no page is unmapped twice.
 */
#include "callbook/mapped_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace echoback::callbook {

namespace {

std::size_t PageSize() {
  static const std::size_t size =
      static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t PagesDown(std::size_t bytes) {
  return bytes / PageSize() * PageSize();
}

std::size_t PagesUp(std::size_t bytes) {
  // With 4096-byte pages, 4097 becomes 8192 and 4096 stays 4096.
  return PagesDown(bytes + PageSize() - 1);
}

}  // namespace

MappedPages::MappedPages(std::size_t bytes) : end_(PagesUp(bytes)) {
  // mmap refuses a length of zero, so an empty object keeps a null base.
  if (end_ == 0) return;
  // Reserved, not committed: pages a writer never reaches cost nothing.
  void* base = mmap(nullptr, end_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(base);
}

MappedPages::MappedPages(MappedPages&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      front_(std::exchange(other.front_, 0)),
      end_(std::exchange(other.end_, 0)) {}

MappedPages& MappedPages::operator=(MappedPages&& other) noexcept {
  if (this != &other) {
    Unmap(front_, end_);
    base_ = std::exchange(other.base_, nullptr);
    front_ = std::exchange(other.front_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

MappedPages::~MappedPages() { Unmap(front_, end_); }

void MappedPages::ReleaseBefore(std::size_t offset) {
  // Rounding down keeps the page that holds the offset: with 4096-byte pages, 12289 releases up to
  // 12288.
  std::size_t to = std::min(PagesDown(offset), end_);
  if (to <= front_) return;
  Unmap(front_, to);
  front_ = to;
}

void MappedPages::ShrinkTo(std::size_t bytes) {
  // Never below front_: pages already returned may since belong to another mapping.
  std::size_t from = std::max(PagesUp(bytes), front_);
  if (from >= end_) return;
  Unmap(from, end_);
  end_ = from;
}

// munmap fails only for a range that is not a mapping of whole pages, which
// the invariant rules out.
void MappedPages::Unmap(std::size_t from, std::size_t to) {
  if (base_ != nullptr && from < to) munmap(base_ + from, to - from);
}

}  // namespace echoback::callbook
