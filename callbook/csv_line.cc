#include "callbook/csv_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace echoback::callbook {

namespace {

constexpr std::size_t kMostFields = 5;
constexpr std::string_view kBlanks = " \t";

// The fields of one line, read from `at` on. Fields that held a doubled
// quote are gathered in `unquoted`, sized to the whole line when the first
// one is met, so that no later one moves it: unquoting never lengthens.
class CsvFields {
 public:
  CsvFields(std::string_view line, std::string& unquoted)
      : line_(line), unquoted_(unquoted) {}

  // The next field, from `at_` to its comma or the line's end, `at_` then
  // on that comma or the end; false when it is malformed.
  bool Next(std::string_view& field) {
    std::size_t start = line_.find_first_not_of(kBlanks, at_);
    if (start == std::string_view::npos || line_[start] != '"') {
      std::size_t end = std::min(line_.find(',', at_), line_.size());
      field = line_.substr(at_, end - at_);
      at_ = end;
      return field.find('"') == std::string_view::npos;
    }
    if (!Quoted(start + 1, field)) return false;
    at_ = std::min(line_.find_first_not_of(kBlanks, at_), line_.size());
    return at_ == line_.size() || line_[at_] == ',';
  }

  // Steps past the comma after a field; false at the line's end.
  bool SkipComma() {
    if (at_ == line_.size()) return false;
    ++at_;
    return true;
  }

 private:
  // The quoted field whose text starts at `from`; `at_` then just past its
  // closing quote. False when it does not close on the line.
  bool Quoted(std::size_t from, std::string_view& field) {
    std::size_t close = line_.find('"', from);
    if (close == std::string_view::npos) return false;
    if (!Doubled(close)) {
      field = line_.substr(from, close - from);
      at_ = close + 1;
      return true;
    }
    if (unquoted_.size() < line_.size()) unquoted_.resize(line_.size());
    char* start = unquoted_.data() + written_;
    char* out = start;
    for (;; close = line_.find('"', from)) {
      if (close == std::string_view::npos) return false;
      std::memcpy(out, line_.data() + from, close - from);
      out += close - from;
      if (!Doubled(close)) break;
      *out++ = '"';
      from = close + 2;
    }
    field = std::string_view(start, static_cast<std::size_t>(out - start));
    written_ += field.size();
    at_ = close + 1;
    return true;
  }

  bool Doubled(std::size_t quote) const {
    return quote + 1 < line_.size() && line_[quote + 1] == '"';
  }

  std::string_view line_;
  std::string& unquoted_;
  std::size_t at_ = 0;
  std::size_t written_ = 0;  // of unquoted_, by this line
};

}  // namespace

ParsedLine ParseCsvLine(std::string_view line, std::string& unquoted) {
  std::size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos || line[first] == '#') return {};
  std::array<std::string_view, kMostFields> fields;
  std::size_t count = 0;
  // Most lines hold no quote: split at every comma, as fast as EN.dat.
  if (line.find('"') == std::string_view::npos) {
    count = SplitFields(line, ',', fields);
  } else {
    CsvFields reader(line, unquoted);
    do {
      if (count == kMostFields || !reader.Next(fields[count])) {
        return {LineKind::kMalformed};
      }
      ++count;
    } while (reader.SkipComma());
  }
  if (count < 2 || count > kMostFields) return {LineKind::kMalformed};
  return {LineKind::kRecord,
          {.callsign = fields[0],
           .first_name = fields[1],
           .last_name = fields[2],
           .city = fields[3],
           .state = fields[4]}};
}

bool IsCsvHeader(std::string_view line) {
  std::string unquoted;
  ParsedLine parsed = ParseCsvLine(line, unquoted);
  return parsed.kind == LineKind::kRecord &&
         parsed.record.callsign.find_first_of("0123456789") ==
             std::string_view::npos;
}

}  // namespace echoback::callbook
