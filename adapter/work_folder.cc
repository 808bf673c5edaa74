#include "adapter/work_folder.h"

#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter_name.h"
#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/owner.h"
#include "adapter/process.h"

namespace echoback::adapter {

namespace {

constexpr std::string_view kMemoryFolder = "/dev/shm/";
constexpr std::string_view kPrefix = "work.";

// A run's work folder is named "work." OWNER "." and six characters.
std::optional<Owner> OwnerOfWorkFolder(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  std::size_t last_dot = name.rfind('.');
  if (last_dot == std::string_view::npos) return std::nullopt;
  return ReadOwner(name.substr(0, last_dot), '.');
}

// Two runs may remove the same folder at once: one that vanished meanwhile
// is passed over in silence. A place that holds no folder is not listed:
// it holds no work folder either.
void RemoveWorkFoldersOfGoneRuns(const std::string& place) {
  if (!MayHoldFolders(place)) return;
  std::vector<std::string> names;
  try {
    names = FolderEntries(place, kMostNamesLooked);
  } catch (const Failure& failure) {
    Say(failure.what());
  }
  for (const std::string& name : names) {
    std::optional<Owner> owner = OwnerOfWorkFolder(name);
    std::string path = place + "/" + name;
    try {
      if (owner && RunIsGone(*owner) && IsOwnFolder(path)) RemoveFolder(path);
    } catch (const Failure& failure) {
      if (IsOwnFolder(path)) Say(failure.what());
    }
  }
}

}  // namespace

std::string MemoryPlace() {
  std::string place = std::string(kMemoryFolder) + std::string(AdapterName()) +
                      "." + std::to_string(OwnUserId());
  MakePrivateFolder(place);
  return place;
}

WorkFolder::WorkFolder(const std::string& place) : previous_(CurrentFolder()) {
  RemoveWorkFoldersOfGoneRuns(place);
  path_ = MakeUniqueFolder(place + "/" + std::string(kPrefix) +
                           OwnerText(OwnRun(), '.') + ".");
}

WorkFolder::~WorkFolder() {
  try {
    ChangeFolder(previous_);
    RemoveFolder(path_);
  } catch (const Failure& failure) {
    Say(failure.what());
  }
}

std::string WorkFolder::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WorkFolder::Enter() const { ChangeFolder(path_); }
void WorkFolder::Leave() const { ChangeFolder(previous_); }

}  // namespace echoback::adapter
