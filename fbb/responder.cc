#include "fbb/responder.h"

#include <optional>
#include <string>
#include <vector>

#include "fbb/failure.h"
#include "fbb/files.h"
#include "fbb/owner.h"
#include "run/driver.h"

namespace echoback::fbb {

namespace {

// The core syncs its scratch files as it would a mailbox's; in a memory
// file system those syncs cost nothing, so the work folder goes there when
// it can, else under the base folder.
constexpr std::string_view kMemoryFolder = "/dev/shm";
constexpr std::string_view kMemoryPrefix = "echoback-fbb-work.";
constexpr std::string_view kBasePrefix = "work.";

// A run's work folder is named "PREFIX" OWNER "." and six characters.
std::optional<Owner> OwnerOfWorkFolder(std::string_view name,
                                       std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  std::size_t last_dot = name.rfind('.');
  if (last_dot == std::string_view::npos) return std::nullopt;
  return ReadOwner(name.substr(0, last_dot), '.');
}

// Work folders of runs that were killed go before a new one is made. Two
// runs may remove the same one at once: a folder that vanished meanwhile
// is passed over in silence.
void RemoveWorkFoldersOfGoneRuns(const std::string& folder,
                                 std::string_view prefix) {
  std::vector<std::string> names;
  try {
    names = FolderEntries(folder);
  } catch (const Failure& failure) {
    Say(failure.what());
  }
  for (const std::string& name : names) {
    std::optional<Owner> owner = OwnerOfWorkFolder(name, prefix);
    std::string path = folder + "/" + name;
    try {
      if (owner && RunIsGone(*owner) && IsOwnFolder(path)) RemoveFolder(path);
    } catch (const Failure& failure) {
      if (IsOwnFolder(path)) Say(failure.what());
    }
  }
}

// The work folder, left and removed on every way out of Respond.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& base) : previous_(CurrentFolder()) {
    bool memory = IsWritableFolder(std::string(kMemoryFolder));
    std::string folder = memory ? std::string(kMemoryFolder) : base;
    std::string_view prefix = memory ? kMemoryPrefix : kBasePrefix;
    RemoveWorkFoldersOfGoneRuns(folder, prefix);
    path_ = MakeUniqueFolder(folder + "/" + std::string(prefix) +
                             OwnerText(OwnRun(), '.') + ".");
  }
  ~WorkFolder() {
    try {
      ChangeFolder(previous_);
      RemoveFolder(path_);
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  std::string File(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }
  void Enter() const { ChangeFolder(path_); }
  void Leave() const { ChangeFolder(previous_); }

 private:
  std::string previous_;
  std::string path_;
};

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

Answer Respond(const std::string& base_folder, std::string_view board,
               std::string_view input, std::string& core_record) {
  MakeFolder(base_folder);
  WorkFolder work(base_folder);
  WriteNewFile(work.File("ECHOBACK.CFG"),
               "HQ_SIGN=" + std::string(board) + "\r\n");
  WriteNewFile(work.File("MSG.IN"), input);
  const char* const arguments[] = {"echoback", "/", "MSG"};
  work.Enter();
  int status = RunEchoback(3, arguments);
  work.Leave();
  core_record = ReadFileIfPresent(work.File("ERROR.LOG")).value_or("");
  if (status != kExitSuccess) {
    throw Failure(core_record.empty()
                      ? "the responder core ended with status " +
                            std::to_string(status) +
                            " without an error record (its console lines"
                            " tell why)"
                      : "the responder core failed: " + FirstLine(core_record));
  }
  std::optional<std::string> replies = ReadFileIfPresent(work.File("MSG.OUT"));
  if (!replies || replies->empty()) {
    throw Failure("the responder core composed no reply");
  }
  return {*replies, ReadFileIfPresent(work.File("ECHOBACK.LOG")).value_or("")};
}

}  // namespace echoback::fbb
