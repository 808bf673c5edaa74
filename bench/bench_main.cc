// The benchmarks run inside a scratch directory of their own.
#include <benchmark/benchmark.h>

#include "bench_inputs.h"

int main(int argc, char** argv) {
  echoback::bench::EnterScratchDirectory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
