#include "callbook/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "callbook/csv_line.h"
#include "callbook/diagnostics.h"
#include "callbook/uls_line.h"

namespace echoback::callbook {

namespace {

constexpr std::size_t kReadSize = 1 << 20;

bool BlankOrComment(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

class FileLoader {
 public:
  FileLoader(Callbook& callbook, FileSummary& summary)
      : callbook_(callbook), summary_(summary) {}

  void Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!format_known_) {
      if (BlankOrComment(line)) return;
      summary_.format = line.find('|') != std::string_view::npos
                            ? FileFormat::kUls
                            : FileFormat::kCsv;
      format_known_ = true;
    }
    ParsedLine parsed = summary_.format == FileFormat::kUls
                            ? ParseUlsLine(line)
                            : ParseCsvLine(line);
    switch (parsed.kind) {
      case LineKind::kNothing:
        return;
      case LineKind::kOtherRecord:
        ++summary_.other_records;
        return;
      case LineKind::kMalformed:
        ++summary_.malformed;
        return;
      case LineKind::kRecord:
        break;
    }
    Callbook::AddResult result = callbook_.Add(parsed.record);
    if (result == Callbook::AddResult::kRejected) {
      ++summary_.malformed;
      return;
    }
    ++summary_.records;
    if (result == Callbook::AddResult::kReplaced) ++summary_.replaced;
  }

 private:
  Callbook& callbook_;
  FileSummary& summary_;
  bool format_known_ = false;
};

// Sizes the callbook once for the lines the file holds, judged from its size
// and the lines of its first read. A short first read of a larger file (a
// network file system) is no sample: the table then grows as it fills.
void ReserveForFile(Callbook& callbook, std::string_view first_read,
                    off_t file_size) {
  constexpr std::size_t kLeastSample = 64 << 10;
  if (first_read.size() < kLeastSample &&
      first_read.size() < static_cast<std::size_t>(file_size)) {
    return;
  }
  std::size_t lines = 1 + static_cast<std::size_t>(std::count(
                              first_read.begin(), first_read.end(), '\n'));
  callbook.Reserve(static_cast<std::size_t>(
      static_cast<double>(file_size) / static_cast<double>(first_read.size()) *
      static_cast<double>(lines)));
}

void LoadFile(const std::string& path, Callbook& callbook,
              FileSummary& summary) {
  // Opened without blocking, so that a FIFO put at the path cannot hold the
  // load (and with it every later reload) waiting for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SystemError("cannot open " + path);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    std::runtime_error error = SystemError("cannot stat " + path);
    CloseLogged(fd, path);
    throw error;
  }
  if (!S_ISREG(status.st_mode)) {
    CloseLogged(fd, path);
    throw std::runtime_error(path + " is not a regular file");
  }
  FileLoader loader(callbook, summary);
  std::string buffer;
  std::size_t scanned = 0;  // no line feed in buffer before this
  bool reserved = false;
  while (true) {
    std::size_t filled = buffer.size();
    buffer.resize(filled + kReadSize);
    ssize_t got = read(fd, buffer.data() + filled, kReadSize);
    if (got < 0) {
      buffer.resize(filled);
      if (errno == EINTR) continue;
      std::runtime_error error = SystemError("cannot read " + path);
      CloseLogged(fd, path);
      throw error;
    }
    buffer.resize(filled + static_cast<std::size_t>(got));
    if (got == 0) break;
    if (!reserved) {
      ReserveForFile(callbook, buffer, status.st_size);
      reserved = true;
    }
    std::string_view view = buffer;
    std::size_t start = 0;
    for (std::size_t end;
         (end = view.find('\n', scanned)) != std::string_view::npos;
         scanned = start = end + 1) {
      loader.Line(view.substr(start, end - start));
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
  if (!buffer.empty()) loader.Line(buffer);
  CloseLogged(fd, path);
}

std::string Describe(const FileSummary& file) {
  std::string line = file.path;
  line += file.format == FileFormat::kUls ? " (EN.dat): " : " (CSV): ";
  line += std::to_string(file.records) + " records";
  if (file.replaced > 0) {
    line += ", " + std::to_string(file.replaced) + " replacing earlier ones";
  }
  if (file.other_records > 0) {
    line += "; skipped " + std::to_string(file.other_records) +
            " records of other types";
  }
  if (file.malformed > 0) {
    line += file.other_records > 0 ? " and " : "; skipped ";
    line += std::to_string(file.malformed) + " malformed lines";
  }
  return line;
}

}  // namespace

LoadResult LoadCallbookFiles(const std::vector<std::string>& paths) {
  auto start = std::chrono::steady_clock::now();
  LoadResult result;
  for (const std::string& path : paths) {
    FileSummary& summary = result.files.emplace_back();
    summary.path = path;
    LoadFile(path, result.callbook, summary);
  }
  result.callbook.FinishAdding();
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return result;
}

std::vector<std::string> DescribeLoad(const LoadResult& result) {
  std::vector<std::string> lines;
  for (const FileSummary& file : result.files) lines.push_back(Describe(file));
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", result.seconds);
  lines.push_back("loaded " + std::to_string(result.callbook.size()) +
                  " callsigns from " + std::to_string(result.files.size()) +
                  (result.files.size() == 1 ? " file" : " files") + " in " +
                  seconds + " s");
  return lines;
}

}  // namespace echoback::callbook
