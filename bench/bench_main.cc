// The benchmarks run inside a scratch directory of their own.
#include <benchmark/benchmark.h>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  const echoback::testing::ScopedTempDir scratch(
      echoback::testing::Place::kMemory);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
