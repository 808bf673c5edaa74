#include "callbook/loader.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "callbook/callbook_builder.h"
#include "callbook/csv_line.h"
#include "callbook/uls_line.h"
#include "platform/posix_fd.h"
#include "platform/system_error.h"

namespace echoback::callbook {

namespace {

// A piece of a file read at once, cut after its last line end.
constexpr std::size_t kReadSize = 64 << 10;
// Threads that split lines and clean fields while the loading thread stores
// the records, in file order, so that a later record of a callsign still
// replaces an earlier one.
constexpr std::size_t kParsers = 2;
// Pieces read ahead of the one being stored: enough to keep every parser
// busy, few enough to add little to a reload's peak of memory.
constexpr std::size_t kPiecesAhead = kParsers + 1;
// A line shorter than most, for the room of a piece's records.
constexpr std::size_t kShortLine = 32;
// How many records ahead of the one stored the fetches of its index slots
// and, once those have come, of its texts are started.
constexpr std::size_t kPrefetchSlotsAhead = 16;
constexpr std::size_t kPrefetchTextsAhead = 8;

bool BlankOrComment(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

// The line of `lines` at `at`, without its line end; `at` moves past it.
// For `at` at the end, an empty line.
std::string_view NextLine(std::string_view lines, std::size_t& at) {
  std::size_t end = lines.find('\n', at);
  if (end == std::string_view::npos) end = lines.size();
  std::string_view line = lines.substr(at, end - at);
  at = std::min(end + 1, lines.size());
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A piece of a file: its lines as read, and what a parser made of them.
struct Piece {
  enum class State { kFree, kRead, kParsed };
  State state = State::kFree;
  FileFormat format = FileFormat::kCsv;
  std::string lines;
  bool last = false;
  // The cleaned records and their texts, back to back in their order, in
  // room for the bytes of the lines, which is left unwritten (and so takes
  // no memory) past what the records need.
  std::vector<CleanedRecord> records;
  std::unique_ptr<char[]> text;
  std::size_t text_room = 0;
  std::string unquoted;  // CSV fields that held a doubled quote
  std::size_t other_records = 0;
  std::size_t malformed = 0;  // including records CleanRecord refused
};

void Parse(Piece& piece) {
  piece.records.clear();
  if (piece.text_room < piece.lines.size()) {
    piece.text_room = piece.lines.size();
    piece.text.reset(new char[piece.text_room]);
  }
  piece.other_records = piece.malformed = 0;
  char* out = piece.text.get();
  for (std::size_t at = 0; at < piece.lines.size();) {
    std::string_view line = NextLine(piece.lines, at);
    ParsedLine parsed = piece.format == FileFormat::kUls
                            ? ParseUlsLine(line)
                            : ParseCsvLine(line, piece.unquoted);
    switch (parsed.kind) {
      case LineKind::kNothing:
        continue;
      case LineKind::kOtherRecord:
        ++piece.other_records;
        continue;
      case LineKind::kMalformed:
        ++piece.malformed;
        continue;
      case LineKind::kRecord:
        break;
    }
    CleanedRecord& cleaned = piece.records.emplace_back();
    if (!CleanRecord(parsed.record, out, cleaned)) {
      piece.records.pop_back();
      ++piece.malformed;
      continue;
    }
    for (std::uint8_t size : cleaned.sizes) out += size;
  }
}

// One file's load: the parsers take the pieces in turn, each read under the
// lock so that the file is read in order, and the loading thread stores
// them in the same order.
class FileLoad {
 public:
  FileLoad(const std::string& path, UniqueFd fd)
      : path_(path), fd_(std::move(fd)) {}
  FileLoad(const FileLoad&) = delete;
  FileLoad& operator=(const FileLoad&) = delete;
  ~FileLoad() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& parser : parsers_) parser.join();
  }

  void StoreAll(CallbookBuilder& builder, FileSummary& summary) {
    // The pieces' room is taken here, so that the parsers seldom allocate:
    // what a thread frees stays with its own heap of the C library.
    for (Piece& piece : pieces_) {
      piece.lines.reserve(kReadSize);
      piece.text.reset(new char[kReadSize]);
      piece.text_room = kReadSize;
      piece.records.reserve(kReadSize / kShortLine);
    }
    for (std::size_t i = 0; i < kParsers; ++i) {
      parsers_.emplace_back([this] { ParseAll(); });
    }
    for (std::size_t sequence = 0;; ++sequence) {
      Piece& piece = pieces_[sequence % kPiecesAhead];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return failure_ || piece.state == Piece::State::kParsed;
        });
        if (failure_) std::rethrow_exception(failure_);
      }
      Store(piece, builder, summary);
      bool last = piece.last;
      {
        std::lock_guard lock(mutex_);
        piece.state = Piece::State::kFree;
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  FileFormat format() const { return format_.value_or(FileFormat::kCsv); }
  bool header_skipped() const { return header_skipped_; }

 private:
  static void Store(const Piece& piece, CallbookBuilder& builder,
                    FileSummary& summary) {
    const char* text = piece.text.get();
    for (std::size_t i = 0; i < piece.records.size(); ++i) {
      if (i + kPrefetchSlotsAhead < piece.records.size()) {
        builder.PrefetchSlots(piece.records[i + kPrefetchSlotsAhead]);
      }
      if (i + kPrefetchTextsAhead < piece.records.size()) {
        builder.PrefetchTexts(piece.records[i + kPrefetchTextsAhead]);
      }
      const CleanedRecord& record = piece.records[i];
      ++summary.records;
      builder.Insert(record, text);
      for (std::uint8_t size : record.sizes) text += size;
    }
    summary.other_records += piece.other_records;
    summary.malformed += piece.malformed;
  }

  void ParseAll() {
    try {
      while (Piece* piece = ReadNext()) {
        Parse(*piece);
        {
          std::lock_guard lock(mutex_);
          piece->state = Piece::State::kParsed;
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  // The next piece, read; nullptr once the file is read or the load ends.
  Piece* ReadNext() {
    std::unique_lock lock(mutex_);
    Piece* piece;
    changed_.wait(lock, [&] {
      piece = &pieces_[next_ % kPiecesAhead];
      return stopping_ || failure_ || read_all_ ||
             piece->state == Piece::State::kFree;
    });
    if (stopping_ || failure_ || read_all_) return nullptr;
    ++next_;
    Read(*piece);
    piece->state = Piece::State::kRead;
    return piece;
  }

  // Reads up to and including a line end, or to the end of the file; a line
  // longer than one read takes more. Called under the lock.
  void Read(Piece& piece) {
    piece.lines.swap(rest_);
    rest_.clear();
    piece.last = false;
    while (true) {
      std::size_t filled = piece.lines.size();
      std::size_t room = filled < kReadSize ? kReadSize - filled : kReadSize;
      piece.lines.resize(filled + room);
      ssize_t got = RetryOnEintr(
          [&] { return read(fd_.get(), piece.lines.data() + filled, room); });
      if (got < 0) {
        int error = errno;
        piece.lines.resize(filled);
        throw SystemError(error, "cannot read " + path_);
      }
      piece.lines.resize(filled + static_cast<std::size_t>(got));
      if (got == 0) {
        piece.last = read_all_ = true;
        break;
      }
      const void* end = memrchr(piece.lines.data() + filled, '\n',
                                static_cast<std::size_t>(got));
      if (end != nullptr) {
        std::size_t cut =
            static_cast<const char*>(end) - piece.lines.data() + 1;
        rest_.assign(piece.lines, cut);
        piece.lines.resize(cut);
        break;
      }
    }
    if (!format_) DecideFormat(piece);
    piece.format = format();
  }

  // The first line that is neither blank nor a comment decides; the lines
  // before it are dropped, and so is it when it is a CSV header. A UTF-8
  // byte order mark, which spreadsheets put before a CSV export, is no part
  // of the first line.
  void DecideFormat(Piece& piece) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (next_ == 1 && piece.lines.starts_with(kByteOrderMark)) {
      piece.lines.erase(0, kByteOrderMark.size());
    }
    for (std::size_t at = 0; at < piece.lines.size();) {
      std::size_t start = at;
      std::string_view line = NextLine(piece.lines, at);
      if (BlankOrComment(line)) continue;
      format_ = line.find('|') != std::string_view::npos ? FileFormat::kUls
                                                         : FileFormat::kCsv;
      if (format_ == FileFormat::kCsv && IsCsvHeader(line)) {
        header_skipped_ = true;
        start = at;
      }
      piece.lines.erase(0, start);
      return;
    }
    piece.lines.clear();
  }

  const std::string& path_;
  UniqueFd fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Piece, kPiecesAhead> pieces_;
  std::size_t next_ = 0;  // the sequence of the next piece to read
  std::string rest_;      // read past the last line end of the last piece
  std::optional<FileFormat> format_;
  bool header_skipped_ = false;
  bool read_all_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> parsers_;
};

// The file at `path`, opened for a load; not valid, with `error` set as
// LeftOut has it, when it cannot be opened or is not a regular file.
UniqueFd OpenForLoad(const std::string& path, int& error) {
  // Opened without blocking, so that a FIFO put at the path cannot hold the
  // load (and with it every later reload) waiting for a writer.
  UniqueFd fd = OpenFd(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) {
    error = errno;
    return fd;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) {
    throw SystemError(errno, "cannot stat " + path);
  }
  if (!S_ISREG(status.st_mode)) {
    error = 0;
    return UniqueFd();
  }
  return fd;
}

void LoadFile(const std::string& path, UniqueFd fd, CallbookBuilder& builder,
              FileSummary& summary) {
  FileLoad load(path, std::move(fd));
  load.StoreAll(builder, summary);
  summary.format = load.format();
  summary.header_skipped = load.header_skipped();
}

std::string Describe(const FileSummary& file) {
  std::string line = file.path;
  line += file.format == FileFormat::kUls ? " (EN.dat): " : " (CSV): ";
  line += std::to_string(file.records) + " records";
  if (file.replaced > 0) {
    line += ", " + std::to_string(file.replaced) + " replacing earlier ones";
  }
  std::vector<std::string> skipped;
  if (file.header_skipped) skipped.emplace_back("the header line");
  if (file.other_records > 0) {
    skipped.push_back(std::to_string(file.other_records) +
                      " records of other types");
  }
  if (file.malformed > 0) {
    skipped.push_back(std::to_string(file.malformed) + " malformed lines");
  }
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    line += i == 0 ? "; skipped " : i + 1 < skipped.size() ? ", " : " and ";
    line += skipped[i];
  }
  return line;
}

// A file that gives the callbook nothing, or mostly lines it cannot read
// (a file of another kind, or written with another separator), is likely
// not the file the operator meant.
std::optional<std::string> Warning(const FileSummary& file) {
  std::size_t lines = file.records + file.other_records + file.malformed;
  std::string warning = "warning: " + file.path;
  if (lines == 0) return warning + " is empty: it holds no records";
  if (file.malformed * 2 > lines) {
    return warning + ": " + std::to_string(file.malformed) + " of its " +
           std::to_string(lines) + " lines are malformed";
  }
  if (file.records == 0) return warning + " holds no records of type EN";
  return std::nullopt;
}

}  // namespace

LoadResult LoadCallbookFiles(const std::vector<std::string>& paths,
                             const std::vector<std::string>& may_leave_out) {
  auto start = std::chrono::steady_clock::now();
  // Large blocks (a dictionary's texts, a load's pieces) are mapped on
  // their own, so that they go back to the system when freed, a replaced
  // callbook's with them: once such a block is freed the C library would
  // otherwise raise its threshold and keep the next ones in its heaps.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  LoadResult result;
  CallbookBuilder builder;
  for (const std::string& path : paths) {
    int error = 0;
    UniqueFd fd = OpenForLoad(path, error);
    if (!fd.valid()) {
      if (std::find(may_leave_out.begin(), may_leave_out.end(), path) ==
          may_leave_out.end()) {
        throw error == 0 ? std::runtime_error(path + " is not a regular file")
                         : SystemError(error, "cannot open " + path);
      }
      result.left_out.push_back({path, error});
      continue;
    }
    FileSummary& summary = result.files.emplace_back();
    summary.path = path;
    LoadFile(path, std::move(fd), builder, summary);
    builder.EndSource();
  }
  CallbookBuilder::Built built = builder.Build();
  result.callbook = std::move(built.callbook);
  for (std::size_t i = 0; i < result.files.size(); ++i) {
    result.files[i].replaced = built.replaced[i];
  }
  // The load's buffers and indexes are gone: their pages go back to the
  // system, from the heaps of the threads that used them too.
  malloc_trim(0);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return result;
}

std::vector<std::string> DescribeLoad(const LoadResult& result) {
  std::vector<std::string> lines;
  for (const FileSummary& file : result.files) {
    lines.push_back(Describe(file));
    if (std::optional<std::string> warning = Warning(file)) {
      lines.push_back(*std::move(warning));
    }
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", result.seconds);
  lines.push_back("loaded " + std::to_string(result.callbook.size()) +
                  " callsigns from " + std::to_string(result.files.size()) +
                  (result.files.size() == 1 ? " file" : " files") + " in " +
                  seconds + " s");
  return lines;
}

}  // namespace echoback::callbook
