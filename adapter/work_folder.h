// A run's private work folder, where the responder core answers one
// request: "work.PID.START.BOOT.XXXXXX" (the run's Owner) in a place of the
// adapter's own. The first place is a folder of this user's alone in the
// memory file system, where the core's syncs cost nothing and no other user
// can add names; the other is the adapter's folder on disk. Folders that
// runs now gone left behind go before a run makes its own.
#ifndef ECHOBACK_ADAPTER_WORK_FOLDER_H_
#define ECHOBACK_ADAPTER_WORK_FOLDER_H_

#include <string>
#include <string_view>

namespace echoback::adapter {

// /dev/shm/ADAPTER.UID (AdapterName: /dev/shm/echoback-fbb.0), made unless it
// is there and checked to be this user's alone (MakePrivateFolder); raises a
// Failure that says why it cannot serve.
std::string MemoryPlace();

// At most this many names of a place are looked at for folders of gone runs
// by one run, so that a run's cost is bounded however many there are.
inline constexpr std::size_t kMostNamesLooked = 64;

// The folder, entered and left by the core's run, removed on every way out.
class WorkFolder {
 public:
  // Removes the folders of gone runs among the first kMostNamesLooked names
  // of `place`, then makes this run's. Raises a Failure when it cannot.
  explicit WorkFolder(const std::string& place);
  ~WorkFolder();  // a Failure to remove it is said (Say)
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  std::string File(std::string_view name) const;
  void Enter() const;
  void Leave() const;

 private:
  std::string previous_;
  std::string path_;
};

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_WORK_FOLDER_H_
