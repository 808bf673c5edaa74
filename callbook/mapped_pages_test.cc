/*
 * Checks by asking the kernel which pages remain mapped after releases at both ends, a move and an
 * assignment.
 */
#include "callbook/mapped_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace echoback::callbook {
namespace {

// Whether the page at `at` is still mapped: mincore fails with ENOMEM for
// an address that is not.
bool Mapped(const void* at) {
  unsigned char resident;
  // The address must be page-aligned: mincore also fails for one that is not, which would read as
  // unmapped.
  return mincore(const_cast<void*>(at), 1, &resident) == 0;
}

TEST(MappedPagesTest, ReturnsThePagesBeforeAndAfterWhatIsKept) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  MappedPages pages(10 * page);
  char* base = reinterpret_cast<char*>(pages.words());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(pages.words()[0], 0u);
  for (std::size_t i = 0; i < 10 * page; ++i) base[i] = static_cast<char>(i);
  // One byte into page 3 releases pages 0 to 2 only.
  pages.ReleaseBefore(3 * page + 1);
  pages.ReleaseBefore(page);  // already returned: nothing
  // One byte short of page 7 still keeps page 6 whole, leaving pages 3 to 6.
  pages.ShrinkTo(7 * page - 1);
  EXPECT_FALSE(Mapped(base));
  EXPECT_FALSE(Mapped(base + 2 * page));
  EXPECT_FALSE(Mapped(base + 7 * page));
  EXPECT_FALSE(Mapped(base + 9 * page));
  for (std::size_t i = 3 * page; i < 7 * page; ++i) {
    ASSERT_EQ(base[i], static_cast<char>(i)) << i;
  }
  MappedPages moved = std::move(pages);
  EXPECT_TRUE(Mapped(base + 3 * page));
  // Assigning an empty object must unmap what the target held.
  moved = MappedPages();
  EXPECT_FALSE(Mapped(base + 3 * page));
  EXPECT_EQ(MappedPages(0).words(), nullptr);
}

}  // namespace
}  // namespace echoback::callbook
