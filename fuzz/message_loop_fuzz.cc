// The whole run over an arbitrary input file, in process, with the typical
// configuration and an earlier reply: whatever the bytes, the run ends by
// one of its ends, the reply file keeps its earlier bytes and gains only
// complete blocks, and an error log holds whole records.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "input_bytes.h"
#include "platform/overrides.h"
#include "run/driver.h"
#include "run/run_state.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::string_view kEarlier = "an earlier reply\r\n/EX\r\n";

std::string ReadScratchFile(const char* name, bool& exists) {
  std::ifstream in(name, std::ios::binary);
  exists = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace echoback;
  static const echoback::testing::ScopedTempDir scratch(
      echoback::testing::Place::kMemory);
  scratch.Empty();
  // No resident callbook of the machine may answer: the lookups look for
  // their socket in the scratch directory, where there is none.
  static const bool alone = [] {
    unsetenv("SAMAPI");
    return setenv("ECHOBACK_MUX_DIR", std::filesystem::current_path().c_str(),
                  1) == 0;
  }();
  if (!alone) std::abort();
  TestOverrides().console_detached = true;
  TestOverrides().free_memory = 1 << 20;
  TestOverrides().clock = LocalTime{};
  echoback::testing::WriteBytes("ECHOBACK.CFG", "HQ_SIGN=Q9BOARD\r\n");
  echoback::testing::WriteBytes("MSG01.OUT", kEarlier);
  echoback::testing::WriteBytes("MSG01.IN", fuzz::BytesOf(data, size));
  const char* argv[] = {"echoback", "/", "MSG01"};
  int status = RunEchoback(3, argv);

  bool input_left = false, has_log = false, has_reply = false;
  ReadScratchFile("MSG01.IN", input_left);
  std::string log = ReadScratchFile("ERROR.LOG", has_log);
  std::string reply = ReadScratchFile("MSG01.OUT", has_reply);
  if (status != kExitSuccess && status != kExitFailure) std::abort();
  // A normal end deletes the input; every other end keeps it and says why.
  if (input_left != (status == kExitFailure)) std::abort();
  if (has_log != (status == kExitFailure)) std::abort();
  if (has_log && (log.rfind("*** Echoback *** Execution error #", 0) != 0 ||
                  !log.ends_with(std::string(66, '-') + "\r\n"))) {
    std::abort();
  }
  // Behind the earlier reply only whole blocks, the last one closed by the
  // banner line and "/EX".
  static const std::string kBlockEnd =
      "\r\nBy " + std::string(kBanner) + "\r\n/EX\r\n";
  if (!has_reply || !reply.starts_with(kEarlier) ||
      (reply.size() > kEarlier.size() && !reply.ends_with(kBlockEnd))) {
    std::abort();
  }
  return 0;
}
