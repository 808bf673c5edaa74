/*
 * Turns the result of a load into text for the operator. LogLoad writes the log lines when a load
 * is done, and ServingStatus builds one line of status from the same result; both take the reason
 * for a file left out from Why, so log and status agree. Nothing is kept between calls.
 */
#include "callbook/load_report.h"

#include <cerrno>
#include <string_view>

#include "callbook/diagnostics.h"
#include "platform/system_error.h"

namespace echoback::callbook {

namespace {

// Why `file` is not loaded, and what to do.
std::string Why(const LeftOut& file) {
  // An error of 0 stands for a file that was opened but is not regular, so it must not reach
  // ErrorText, which would describe no failure.
  std::string why = file.error == ENOENT ? "it does not exist"
                    : file.error == 0    ? "it is not a regular file"
                                         : ErrorText(file.error);
  // The name is tested before the folder: "/tmp/EN.dat" gets the advice on callbookd-update, not
  // the one on hidden folders.
  std::string_view path = file.path;
  // The data that callbookd-update fetches: it reloads callbookd when done.
  if (path == "EN.dat" || path.ends_with("/EN.dat")) {
    return why +
           "; fetch the licence data with callbookd-update: systemctl start "
           "callbookd-update.service, which reloads callbookd";
  }
  // Where the service's sandbox hides files (ProtectHome=, PrivateTmp=).
  for (std::string_view hidden : {"/home/", "/root/", "/run/user/", "/tmp/"}) {
    // The prefixes end in a slash, so "/homework/a.csv" does not match "/home/".
    if (path.starts_with(hidden)) {
      return why +
             "; callbookd.service sees no /home, /root and /run/user and a "
             "/tmp of its own: keep callbook files elsewhere, such as "
             "/var/lib/callbookd";
    }
  }
  return why;
}

}  // namespace

void LogLoad(const LoadResult& loaded) {
  for (const LeftOut& file : loaded.left_out) {
    LogLine("not loading " + file.path + ": " + Why(file) +
                "; serving without it until a reload can read it",
            Priority::kError);
  }
  for (const std::string& line : DescribeLoad(loaded)) {
    // The priority hangs on the prefix that the loader's Warning puts first; changed there alone,
    // warnings would be logged as information.
    LogLine(line, line.starts_with("warning: ") ? Priority::kWarning
                                                : Priority::kInfo);
  }
}

std::string ServingStatus(const LoadResult& loaded) {
  std::string status =
      "serving " + std::to_string(loaded.callbook.size()) + " callsigns";
  // With no file loaded the loop adds nothing, leaving "serving 0 callsigns" without "from".
  for (std::size_t i = 0; i < loaded.files.size(); ++i) {
    status += i == 0 ? " from " : ", ";
    status += loaded.files[i].path;
  }
  for (std::size_t i = 0; i < loaded.left_out.size(); ++i) {
    status += i == 0 ? "; not loaded: " : ", ";
    status += loaded.left_out[i].path + " (" + Why(loaded.left_out[i]) + ")";
  }
  return status;
}

}  // namespace echoback::callbook
