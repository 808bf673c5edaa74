#include "adapter/request.h"

#include <string>

#include "adapter/failure.h"
#include "adapter/lines.h"

namespace echoback::adapter {

namespace {

constexpr std::size_t kHostTitleLength = 60;

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (;;) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return words;
    line.remove_prefix(start);
    std::size_t end = line.find_first_of(" \t");
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return words;
    line.remove_prefix(end);
  }
}

bool IsSendCommand(std::string_view word) {
  return word.size() == 2 && (word[0] | 0x20) == 's' && (word[1] | 0x20) == 'p';
}

[[noreturn]] void NotARequest(std::string_view line) {
  constexpr std::size_t kShown = 60;
  throw Failure("the request's first line is not \"SP NAME < CALL\": \"" +
                std::string(line.substr(0, kShown)) + "\"");
}

// The host reads a title line of 79 characters or more in two parts: the
// first, cut to 60 characters, is the title; the rest (empty for 79) becomes
// a body line of its own in front of the "R:" lines. A title of 60
// characters followed by one line that is no "R:" line and then an "R:"
// line has that overflow; it is passed over.
void SkipTitleOverflow(std::string_view title, std::string_view& rest) {
  if (title.size() != kHostTitleLength) return;
  std::string_view after = rest;
  std::string_view overflow = NextLine(after);
  if (!overflow.starts_with("R:") && NextLine(after).starts_with("R:")) {
    NextLine(rest);
  }
}

}  // namespace

bool HostTakesBoard(std::string_view board) {
  if (board.empty() || board.size() > kHostCallsignLength) return false;
  for (unsigned char c : board) {
    if (c == '@' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string BoardOfRouteLine(std::string_view line) {
  std::size_t at = line.find("@:");
  std::size_t start = at == std::string_view::npos ? line.find('@') : at;
  if (start == std::string_view::npos) return {};
  start += at == std::string_view::npos ? 1 : 2;
  std::string_view rest = line.substr(start);
  return std::string(rest.substr(0, rest.find_first_of(". \t")));
}

// "SP NAME [@ BBS] < SENDER [$BID]": the words are separated by blanks; a
// BBS or BID the host passes is taken with or without a blank behind its
// mark.
Request ParseRequest(std::string_view bytes) {
  std::string_view rest = bytes;
  std::string_view first = NextLine(rest);
  std::vector<std::string_view> words = Words(first);
  if (words.size() < 4 || !IsSendCommand(words[0])) NotARequest(first);
  Request request;
  request.server = words[1];
  std::size_t arrow = 2;
  while (arrow < words.size() && words[arrow] != "<") ++arrow;
  if (arrow + 1 >= words.size()) NotARequest(first);
  request.sender = words[arrow + 1];
  for (std::size_t i = arrow + 2; i < words.size(); ++i) {
    if (words[i].starts_with('$')) {
      request.bid = words[i].size() > 1 || i + 1 == words.size()
                        ? words[i].substr(1)
                        : words[i + 1];
      break;
    }
  }
  request.title = NextLine(rest);
  SkipTitleOverflow(request.title, rest);
  while (!rest.empty()) {
    std::string_view line = NextLine(rest);
    if (!line.starts_with("R:")) break;
    std::string board = BoardOfRouteLine(line);
    if (!board.empty()) request.boards.push_back(board);
  }
  return request;
}

}  // namespace echoback::adapter
