// The notice of requests held while the sysop could not be told (the
// import file locked or unwritable): a folder with a file for each such
// request, written whole, that says when it was held, from whom, why, and
// where it is kept. The next run that writes the import file delivers them
// in one message to the sysop and then removes them; a run killed between
// the two delivers them once more.
#ifndef ECHOBACK_ADAPTER_NOTICE_H_
#define ECHOBACK_ADAPTER_NOTICE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace echoback::adapter {

struct HeldNotice {
  std::string time;  // "YYYY-MM-DD HH:MM:SS"
  std::string sender;
  bool kept = false;
  std::string where;   // the kept copy, or the request that was not kept
  std::string reason;  // one line
  std::string file;    // the notice's own file, once it is read
};

// At most this many notices go in one message; the rest wait for the next.
inline constexpr std::size_t kMostNotices = 50;

// Writes the notice into `folder` (made when missing) as "STAMP.NAME",
// `name` unique to the run. Raises a Failure when it cannot.
void LeaveNotice(const std::string& folder, const std::string& stamp,
                 const std::string& name, const HeldNotice& notice);

// The oldest notices in `folder`, at most kMostNotices of them; none when
// there is no folder. A file that is no notice is passed over. Raises a
// Failure when the folder cannot be read.
std::vector<HeldNotice> PendingNotices(const std::string& folder);

// "N requests were held since TIME:" ("1 request was"), then for each its
// time, sender and reason, and where it is kept; lines end CR LF.
std::string NoticeText(const std::vector<HeldNotice>& notices);

// Removes the notices' files; a Failure to remove one is said (Say).
void ForgetNotices(const std::vector<HeldNotice>& notices);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_NOTICE_H_
