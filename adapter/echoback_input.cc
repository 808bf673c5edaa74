#include "adapter/echoback_input.h"

#include <string>

#include "adapter/failure.h"
#include "text/text.h"

namespace echoback::adapter {

namespace {

// The responder reads CR as a line end and Ctrl-Z as the end of its input:
// inside a field either would cut the header short, so it becomes a blank.
std::string Field(std::string_view text) {
  std::string field(text);
  for (char& c : field) {
    if (c == '\r' || c == 26) c = ' ';
  }
  return field;
}

}  // namespace

std::string EchobackInput(const Request& request, std::string_view board) {
  const std::string_view kLineEnd = "\r\n";
  std::string home =
      request.boards.empty() ? std::string(board) : request.boards.back();
  if (!HostTakesBoard(home)) {
    throw Failure("the sender's home board \"" + Field(home) +
                  "\" (the oldest R: line) is no board the host takes in an"
                  " address: the reply would be thrown away");
  }
  std::string path;
  for (auto hop = request.boards.rbegin(); hop != request.boards.rend();
       ++hop) {
    path += Field(*hop);
    path += '!';
  }
  if (request.boards.empty() ||
      UpperCase(request.boards.front()) != UpperCase(board)) {
    path += board;
  } else {
    path.pop_back();
  }
  std::string input = "From    : " + Field(request.sender) + " @ " +
                      Field(home) + std::string(kLineEnd);
  input += "To      : " + Field(request.server) + " @ " + std::string(board);
  input += kLineEnd;
  if (!request.bid.empty()) {
    input += "Msgid   : " + Field(request.bid) + std::string(kLineEnd);
  }
  input += "Subject : " + Field(request.title) + std::string(kLineEnd);
  input += path;
  input += kLineEnd;
  return input;
}

}  // namespace echoback::adapter
