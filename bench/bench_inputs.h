// Inputs for the micro-benchmarks, made in memory. The benchmarks write them
// into the scratch directory that the process works in (on /dev/shm when
// there is one, see bench_main.cc): the run's files are named without a
// directory part.
#ifndef ECHOBACK_BENCH_BENCH_INPUTS_H_
#define ECHOBACK_BENCH_BENCH_INPUTS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace echoback::bench {

// Body text: paragraphs wrapped at 72 columns with an empty line between
// them, every line ended by CR LF; `size` bytes or a little more.
std::string BodyLines(std::size_t size, unsigned seed);

// Short lines of 6 to 11 words (45 bytes on average), as a worst case of
// the cost per line.
std::string ShortLines(std::size_t size, unsigned seed);

// A path line of hops, each "!" and a node name, `length` bytes long.
std::string PathLine(std::size_t length, unsigned seed);

// `count` messages of about 2 KB: sender line, header lines, subject, a
// path line of 420 bytes, forwarding lines and a body.
std::string Messages(std::size_t count);

}  // namespace echoback::bench

#endif  // ECHOBACK_BENCH_BENCH_INPUTS_H_
