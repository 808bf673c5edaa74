#include "fbb/import_lock.h"

#include "adapter/failure.h"
#include "adapter/process.h"

namespace echoback::fbb {

using adapter::AnsweredRecord;
using adapter::CreateExclusiveWith;
using adapter::Failure;
using adapter::FileSize;
using adapter::FolderOf;
using adapter::IsAnswered;
using adapter::MakeFolder;
using adapter::ModifiedAgo;
using adapter::OwnerText;
using adapter::OwnRun;
using adapter::Pause;
using adapter::ReadFileIfPresent;
using adapter::ReadOwner;
using adapter::RecordAnswered;
using adapter::RemoveFile;
using adapter::RemoveFileOrSay;
using adapter::RunIsGone;
using adapter::Say;
using adapter::TakeNumber;
using adapter::TruncateIfLonger;
using adapter::TryLockFile;
using adapter::WriteAtStartAndSync;

namespace {

// The host itself tests its lock every 50 ms.
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr std::string_view kNoteMark = "echoback-fbb ";

[[noreturn]] void TooLong(const std::string& path,
                          std::chrono::milliseconds wait) {
  throw Failure("another program held the import file's lock " + path +
                " for more than " + std::to_string(wait.count()) + " ms");
}

}  // namespace

std::string LockNoteText(const LockNote& note) {
  std::string text = std::string(kNoteMark) + OwnerText(note.owner, ' ');
  if (note.append) {
    text += " " + std::to_string(note.append->length) + " " +
            std::to_string(note.append->end);
    if (!note.append->answers.empty()) text += " " + note.append->answers;
  }
  return text + "\n";
}

std::optional<LockNote> ReadLockNote(std::string_view text) {
  if (!text.starts_with(kNoteMark) || !text.ends_with('\n')) {
    return std::nullopt;
  }
  text.remove_prefix(kNoteMark.size());
  text.remove_suffix(1);
  // The owner's three parts, then the two lengths when there are five.
  std::size_t blanks = 0, third = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && ++blanks == 3) third = i;
  }
  LockNote note;
  std::optional<adapter::Owner> owner = ReadOwner(text.substr(0, third), ' ');
  if (!owner) return std::nullopt;
  note.owner = *owner;
  if (third == std::string_view::npos) return note;
  std::string_view lengths = text.substr(third + 1);
  LockNote::Append append{};
  if (!TakeNumber(lengths, append.length) || !lengths.starts_with(' ')) {
    return std::nullopt;
  }
  lengths.remove_prefix(1);
  if (!TakeNumber(lengths, append.end) || append.end < append.length) {
    return std::nullopt;
  }
  // The copy's name is the rest of the line.
  if (!lengths.empty()) {
    if (!lengths.starts_with(' ') || lengths.size() == 1 ||
        lengths.find('\n') != std::string_view::npos) {
      return std::nullopt;
    }
    append.answers = lengths.substr(1);
  }
  note.append = append;
  return note;
}

// A lock that vanishes between the failed create and the look at it is
// simply tried again. The import file is only written under the lock, so
// a dead run's append is complete exactly when the file has its end.
//
// When the adapters' lock cannot be made at all (its folder unusable), the
// host's lock is still taken, so that a note to the sysop can go, but a
// lock left behind is not judged: another run might judge it meanwhile.
ImportLock::ImportLock(std::string path, const std::string& import_file,
                       const std::string& adapter_lock,
                       const AnsweredRecord& answered,
                       std::chrono::milliseconds wait)
    : path_(std::move(path)), owner_(OwnRun()) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool judge = true;
  for (;;) {
    try {
      MakeFolder(FolderOf(adapter_lock));
      adapters_ = TryLockFile(adapter_lock);
    } catch (const Failure& failure) {
      Say(std::string(failure.what()) +
          ": a lock left behind is not taken over");
      judge = false;
      break;
    }
    if (adapters_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Failure("another run of echoback-fbb held " + adapter_lock +
                    " for more than " + std::to_string(wait.count()) + " ms");
    }
    Pause(kRetryPause);
  }
  for (;;) {
    file_ = CreateExclusiveWith(path_, LockNoteText({owner_, std::nullopt}));
    if (file_) return;
    std::optional<std::chrono::seconds> age = ModifiedAgo(path_);
    std::optional<LockNote> note =
        ReadLockNote(ReadFileIfPresent(path_).value_or(""));
    if (judge && note && RunIsGone(note->owner)) {
      std::optional<std::uint64_t> size = FileSize(import_file);
      if (note->append && size && *size < note->append->end) {
        TruncateIfLonger(import_file, note->append->length);
      } else if (note->append && size && !note->append->answers.empty() &&
                 !IsAnswered(answered, note->append->answers)) {
        RecordAnswered(answered, note->append->answers);
      }
      RemoveFile(path_);
      continue;
    }
    if (judge && age && *age > kStaleLockAge) {
      RemoveFile(path_);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) TooLong(path_, wait);
    if (age) Pause(kRetryPause);
  }
}

void ImportLock::NoteAppend(std::uint64_t length, std::uint64_t end,
                            const std::string& answers) {
  WriteAtStartAndSync(
      *file_, path_,
      LockNoteText({owner_, LockNote::Append{length, end, answers}}));
}

ImportLock::~ImportLock() {
  file_.reset();
  RemoveFileOrSay(path_);
}

}  // namespace echoback::fbb
