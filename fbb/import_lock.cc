#include "fbb/import_lock.h"

#include <cstdio>
#include <optional>

#include "fbb/failure.h"
#include "fbb/files.h"
#include "fbb/process.h"

namespace echoback::fbb {

namespace {

// The host itself tests its lock every 50 ms.
constexpr std::chrono::milliseconds kRetryPause{50};

}  // namespace

// A lock that vanishes between the failed create and the look at its age
// is simply tried again.
ImportLock::ImportLock(std::string path, std::chrono::milliseconds wait)
    : path_(std::move(path)) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (CreateExclusive(path_)) return;
    std::optional<std::chrono::seconds> age = ModifiedAgo(path_);
    if (age && *age > kStaleLockAge) {
      RemoveFile(path_);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Failure("another program held the import file's lock " + path_ +
                    " for more than " + std::to_string(wait.count()) + " ms");
    }
    if (age) Pause(kRetryPause);
  }
}

ImportLock::~ImportLock() {
  try {
    RemoveFile(path_);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "echoback-fbb: %s\n", failure.what());
  }
}

}  // namespace echoback::fbb
