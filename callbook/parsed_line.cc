/*
 * Cuts a line into views of its own text, so the line must outlive the fields. An empty line
 * counts as one empty field.
 */
#include "callbook/parsed_line.h"

namespace echoback::callbook {

std::size_t SplitFields(std::string_view line, char separator,
                        std::span<std::string_view> fields) {
  std::size_t count = 0;
  for (std::size_t start = 0;; ++count) {
    std::size_t end = line.find(separator, start);
    // Stops before writing past the span: "A,B,C" with two slots stores A and B and returns 3.
    if (count == fields.size()) return count + 1;
    fields[count] = line.substr(start, end - start);
    if (end == std::string_view::npos) return count + 1;
    start = end + 1;
  }
}

}  // namespace echoback::callbook
