// Loading callbook files into memory. A file is read as EN.dat when its
// first line that is neither blank nor a '#' comment holds a '|', and as CSV
// otherwise. Files are read in the order given, so a record in a later file
// replaces one of the same callsign in an earlier file, as a later line does
// within a file. Two threads read and parse a file while the caller's stores
// its records in file order.
#ifndef ECHOBACK_CALLBOOK_LOADER_H_
#define ECHOBACK_CALLBOOK_LOADER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "callbook/callbook.h"

namespace echoback::callbook {

enum class FileFormat { kUls, kCsv };

struct FileSummary {
  std::string path;
  FileFormat format = FileFormat::kCsv;
  std::size_t records = 0;   // stored, including those that replaced others
  std::size_t replaced = 0;  // of an earlier record of their callsign
  std::size_t other_records = 0;
  std::size_t malformed = 0;    // including records whose callsign is unusable
  bool header_skipped = false;  // a CSV file's first line, a header
};

// A file that could not be opened, and why: the error number of the open,
// or 0 when it is not a regular file.
struct LeftOut {
  std::string path;
  int error = 0;
};

struct LoadResult {
  Callbook callbook;
  std::vector<FileSummary> files;  // those loaded
  std::vector<LeftOut> left_out;   // in the order given
  double seconds = 0;
};

// Reads every file of `paths`, with CR LF or LF line ends. A file that
// cannot be opened, or is not a regular file, is left out when its path is
// one of `may_leave_out`. Throws std::runtime_error naming the file when
// another cannot be opened, or when one cannot be read; nothing loaded
// survives then.
LoadResult LoadCallbookFiles(
    const std::vector<std::string>& paths,
    const std::vector<std::string>& may_leave_out = {});

// The summary for the log: a line per file, after it the file's warnings,
// each beginning "warning: " (a file that holds no records; one of whose
// lines, blanks and comments apart, more than half are malformed), then a
// line of totals.
std::vector<std::string> DescribeLoad(const LoadResult& result);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_LOADER_H_
