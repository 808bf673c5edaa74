/*
 * Stores each untold hold as a five-line text file and turns the pending files into one message
 * for the sysop. The order of use is PendingNotices, NoticeText, delivery by the caller, then
 * ForgetNotices, with the same list passed along. LeaveNotice and ReadNotice share the file format
 * and must change together.
 */
#include "adapter/notice.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/lines.h"

namespace echoback::adapter {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKept = "kept";
constexpr std::string_view kNotKept = "not kept";

// Five lines: the time, the sender, "kept" or "not kept", where, why.
std::optional<HeldNotice> ReadNotice(std::string_view text) {
  // NextLine gives an empty line once the text is used up, so a short file is caught by the check
  // below: "junk\n" yields the time "junk" and an empty third line, and is turned down.
  HeldNotice notice;
  notice.time = NextLine(text);
  notice.sender = NextLine(text);
  std::string_view kept = NextLine(text);
  notice.where = NextLine(text);
  notice.reason = NextLine(text);
  // Sender and reason may be empty. Text left over means more than five lines.
  if (notice.time.empty() || (kept != kKept && kept != kNotKept) ||
      notice.where.empty() || !text.empty()) {
    return std::nullopt;
  }
  notice.kept = kept == kKept;
  return notice;
}

}  // namespace

void LeaveNotice(const std::string& folder, const std::string& stamp,
                 const std::string& name, const HeldNotice& notice) {
  MakeFolder(folder, 0700);
  // No field may hold a line feed: it would shift the lines behind it, and ReadNotice would turn
  // the notice down.
  std::string text = notice.time + "\n" + notice.sender + "\n" +
                     std::string(notice.kept ? kKept : kNotKept) + "\n" +
                     notice.where + "\n" + notice.reason + "\n";
  NewFile file(folder, text, 0600, true);
  // The text gets its visible name only here, when it is complete. A taken name is an error and
  // not a reason to count on as in KeepRequest, since `name` is unique to the run.
  if (!file.LinkAs(folder + "/" + stamp + "." + name)) {
    throw Failure("a notice named " + stamp + "." + name + " is in " + folder +
                  " already");
  }
  SyncFolder(folder);
}

// A name is the stamp of when the notice was left, so the oldest sort
// first; hidden names (a notice being written) are not notices yet.
std::vector<HeldNotice> PendingNotices(const std::string& folder) {
  std::vector<std::string> names = FolderEntries(folder);
  std::erase_if(names, [](const std::string& n) { return n.starts_with('.'); });
  std::sort(names.begin(), names.end());
  std::vector<HeldNotice> notices;
  for (const std::string& name : names) {
    // Counts notices read, not names, so files passed over use up no place.
    if (notices.size() == kMostNotices) break;
    std::string file = folder + "/" + name;
    std::optional<std::string> text = ReadFileIfPresent(file);
    std::optional<HeldNotice> notice = text ? ReadNotice(*text) : std::nullopt;
    if (!notice) continue;
    notice->file = file;
    notices.push_back(*notice);
  }
  return notices;
}

std::string NoticeText(const std::vector<HeldNotice>& notices) {
  // front() below needs at least one notice; being the oldest, it gives the "since" time.
  if (notices.empty()) return {};
  std::string text = std::to_string(notices.size()) +
                     (notices.size() == 1 ? " request was" : " requests were") +
                     " held since " + notices.front().time + ":";
  text += kLineEnd;
  for (const HeldNotice& notice : notices) {
    text += notice.time + ", from " +
            (notice.sender.empty() ? "an unknown sender" : notice.sender) +
            ": " + notice.reason;
    text += kLineEnd;
    text += notice.kept ? "  kept as " + notice.where
                        : "  not kept; it was in " + notice.where;
    text += kLineEnd;
  }
  return text;
}

void ForgetNotices(const std::vector<HeldNotice>& notices) {
  // `file` is set only by PendingNotices. Going by the list and not the folder leaves notices that
  // came in meanwhile for the next message.
  for (const HeldNotice& notice : notices) RemoveFileOrSay(notice.file);
}

}  // namespace echoback::adapter
