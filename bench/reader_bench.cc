// The line reader over page-cached files: bytes per second for wrapped body
// text, for short lines and for long path lines.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_inputs.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "text/text_file.h"

namespace echoback::bench {

namespace {

// 16 MiB, or 16,777,216 bytes.
constexpr std::size_t kFileSize = 16 << 20;

// Each round opens the file, reads it to its end and closes it, so the rate includes the open and
// the close.
void ReadAllLines(benchmark::State& state, const std::string& name,
                  const std::string& bytes) {
  testing::WriteBytes(name, bytes);
  // Declared outside the loop, so that one object serves the ReadLine calls of all rounds.
  Text storage;
  for (auto _ : state) {
    Channel channel = OpenFile(name, FileMode::kInput);
    // The end is tested before each read, so an empty file would give no ReadLine call at all.
    while (!AtEndOfData(channel)) {
      benchmark::DoNotOptimize(ReadLine(channel, storage).data());
    }
    CloseFile(channel);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  std::filesystem::remove(name);
}

void BM_ReadTypicalLines(benchmark::State& state) {
  ReadAllLines(state, "TYPICAL.IN", BodyLines(kFileSize, 1));
}
BENCHMARK(BM_ReadTypicalLines)->Unit(benchmark::kMillisecond);

void BM_ReadShortLines(benchmark::State& state) {
  ReadAllLines(state, "SHORT.IN", ShortLines(kFileSize, 1));
}
BENCHMARK(BM_ReadShortLines)->Unit(benchmark::kMillisecond);

void BM_ReadLongLines(benchmark::State& state) {
  std::string bytes;
  // Each line has its own seed. The last one may carry the size past kFileSize, which is why
  // ReadAllLines counts bytes.size().
  for (unsigned seed = 0; bytes.size() < kFileSize; ++seed) {
    bytes += PathLine(30000, seed) + "\r\n";
  }
  ReadAllLines(state, "LONG.IN", bytes);
}
BENCHMARK(BM_ReadLongLines)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace echoback::bench
