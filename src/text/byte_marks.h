// Byte marks: the bytes of a block of kMarkBlock bytes that meet a test, as
// bits of one word, so that a scan of text looks at a block at a time and at
// the marked bytes alone. With SSE2 a block is 32 bytes and a mark one bit a
// byte; elsewhere a block is one 64-bit word and a mark a byte's high bit.
#ifndef ECHOBACK_TEXT_BYTE_MARKS_H_
#define ECHOBACK_TEXT_BYTE_MARKS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace echoback {

#if defined(__SSE2__)
inline constexpr std::size_t kMarkBlock = 32;
using ByteMarks = std::uint32_t;

namespace byte_marks_internal {

// The marks of the two 16-byte halves, the first in the low bits.
template <typename Test>
ByteMarks Mark(const char* bytes, Test test) {
  auto half = [&](const char* at) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<ByteMarks>(_mm_movemask_epi8(test(block)));
  };
  return half(bytes) | half(bytes + 16) << 16;
}

}  // namespace byte_marks_internal

// The bytes below 32 of the block at `bytes`.
inline ByteMarks MarksBelow32(const char* bytes) {
  return byte_marks_internal::Mark(bytes, [](__m128i block) {
    // A byte equals its minimum with 31 exactly when it lies below 32.
    return _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(31)), block);
  });
}

// The bytes equal to `c` of the block at `bytes`.
inline ByteMarks MarksOf(const char* bytes, char c) {
  return byte_marks_internal::Mark(bytes, [c](__m128i block) {
    return _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
  });
}

// The offset in its block of the first byte marked; `marks` is not 0.
inline std::size_t FirstMark(ByteMarks marks) {
  return static_cast<std::size_t>(std::countr_zero(marks));
}

// `marks` without the first byte marked.
inline ByteMarks DropFirstMark(ByteMarks marks) { return marks & (marks - 1); }
#else
inline constexpr std::size_t kMarkBlock = sizeof(std::uint64_t);
using ByteMarks = std::uint64_t;

namespace byte_marks_internal {

inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
inline constexpr std::uint64_t kHigh = 0x8080808080808080;

inline std::uint64_t Word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace byte_marks_internal

// The high bit of each byte below 32; no carry crosses a byte.
inline ByteMarks MarksBelow32(const char* bytes) {
  using namespace byte_marks_internal;
  constexpr std::uint64_t kAdd96 = 0x6060606060606060;
  std::uint64_t word = Word(bytes);
  return ~(((word & kLow7) + kAdd96) | word) & kHigh;
}

// The high bit of each byte equal to `c`: of each byte that is 0 once `c`
// is taken away by exclusive or.
inline ByteMarks MarksOf(const char* bytes, char c) {
  using namespace byte_marks_internal;
  std::uint64_t word =
      Word(bytes) ^ (0x0101010101010101 * static_cast<unsigned char>(c));
  return ~(((word & kLow7) + kLow7) | word) & kHigh;
}

inline std::size_t FirstMark(ByteMarks marks) {
  int bit = std::endian::native == std::endian::little
                ? std::countr_zero(marks)
                : std::countl_zero(marks);
  return static_cast<std::size_t>(bit / 8);
}

inline ByteMarks DropFirstMark(ByteMarks marks) {
  constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
  return std::endian::native == std::endian::little
             ? marks & (marks - 1)
             : marks & ~(kTopBit >> std::countl_zero(marks));
}
#endif

}  // namespace echoback

#endif  // ECHOBACK_TEXT_BYTE_MARKS_H_
