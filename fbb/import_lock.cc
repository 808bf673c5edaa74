#include "fbb/import_lock.h"

#include <charconv>
#include <cstdio>

#include "fbb/failure.h"
#include "fbb/process.h"

namespace echoback::fbb {

namespace {

// The host itself tests its lock every 50 ms.
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr std::string_view kNoteMark = "echoback-fbb ";

template <typename Number>
bool TakeNumber(std::string_view& text, Number& number) {
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string LockNote(long process, std::uint64_t import_length) {
  return std::string(kNoteMark) + std::to_string(process) + " " +
         std::to_string(import_length) + "\n";
}

std::optional<LockOwner> ReadLockNote(std::string_view note) {
  LockOwner owner{};
  if (!note.starts_with(kNoteMark)) return std::nullopt;
  note.remove_prefix(kNoteMark.size());
  if (!TakeNumber(note, owner.process) || !note.starts_with(' ')) {
    return std::nullopt;
  }
  note.remove_prefix(1);
  if (!TakeNumber(note, owner.import_length) || note != "\n") {
    return std::nullopt;
  }
  return owner;
}

// A lock that vanishes between the failed create and the look at it is
// simply tried again. A lock of the adapter's whose process is gone was
// left in the middle of an append: the import file is cut back to where
// that append began before the lock goes.
ImportLock::ImportLock(std::string path, const std::string& import_file,
                       std::chrono::milliseconds wait)
    : path_(std::move(path)) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    file_ = CreateExclusive(path_);
    if (file_) return;
    std::optional<std::chrono::seconds> age = ModifiedAgo(path_);
    std::optional<std::string> note = ReadFileIfPresent(path_);
    std::optional<LockOwner> owner = ReadLockNote(note.value_or(""));
    if (owner && !ProcessExists(owner->process)) {
      TruncateIfLonger(import_file, owner->import_length);
      RemoveFile(path_);
      continue;
    }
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

void ImportLock::NoteLength(std::uint64_t import_length) {
  WriteAtStart(*file_, LockNote(OwnProcessId(), import_length));
}

ImportLock::~ImportLock() {
  try {
    file_.reset();
    RemoveFile(path_);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "echoback-fbb: %s\n", failure.what());
  }
}

}  // namespace echoback::fbb
