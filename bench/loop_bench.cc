// The message loop over inputs in a tmpfs directory: whole inputs of
// typical messages, one message with a long body, and the folding of a
// long path line on its own.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_inputs.h"
#include "platform/files.h"
#include "run/run_state.h"
#include "tests/support/temp_dir.h"
#include "verify/composer.h"

namespace echoback::bench {

namespace {

// Writes the input once, then composes its replies afresh in each pass, with one RunState shared
// by them all. The names are relative, so the files land in the current directory.
void ComposeInput(benchmark::State& state, const std::string& input) {
  testing::WriteBytes("MSG01.IN", input);
  RunState run;
  run.LineEnd = "\r\n";
  run.BoardSign = "Q9BOARD";
  run.ReplyFile = "MSG01.OUT";
  run.ReportFile = "ECHOBACK.LOG";
  for (auto _ : state) {
    Channel channel = OpenFile("MSG01.IN", FileMode::kInput);
    ComposeReplies(run, channel);
    // Closing is timed with the composing, and comes before the two output files are removed.
    CloseAllFiles();
    // The clock stops for the removal, so that each pass starts without the last one's reply and
    // report files and their deletion is not measured.
    state.PauseTiming();
    std::filesystem::remove(run.ReplyFile);
    std::filesystem::remove(run.ReportFile);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  std::filesystem::remove("MSG01.IN");
}

void BM_ComposeMessages(benchmark::State& state) {
  std::size_t count = static_cast<std::size_t>(state.range(0));
  ComposeInput(state, Messages(count));
  // Items are messages: with an argument of 100, each pass counts 100 of them.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          state.range(0));
}
BENCHMARK(BM_ComposeMessages)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

void BM_ComposeLongBody(benchmark::State& state) {
  // 16 << 20 is 16,777,216, the size asked for the body lines that follow the single message.
  ComposeInput(state, Messages(1) + BodyLines(16 << 20, 2));
}
BENCHMARK(BM_ComposeLongBody)->Unit(benchmark::kMillisecond);

void BM_FoldPathLine(benchmark::State& state) {
  Text line = PathLine(30000, 3);
  Text folded;
  for (auto _ : state) {
    // DoNotOptimize keeps the result in use, so the call is not dropped.
    benchmark::DoNotOptimize(FoldPathLine(line, "\r\n", folded));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_FoldPathLine);

}  // namespace

}  // namespace echoback::bench
