/*
 * Sorts out the exported blocks that can be answered: the message type is checked before parsing,
 * then the addressee, then where the reply would go. Each refusal is a Failure whose text quotes
 * the block or names the calls concerned.
 */
#include "bpq/request_block.h"

#include <string>

#include "adapter/failure.h"
#include "text/text.h"

namespace echoback::bpq {

namespace {

// What of a block is shown in a reason: its first line, cut short.
std::string Shown(std::string_view block) {
  constexpr std::size_t kShown = 60;
  std::string_view line = block.substr(0, block.find_first_of("\r\n"));
  return "\"" + std::string(line.substr(0, kShown)) + "\"";
}

}  // namespace

adapter::Request ReadRequestBlock(std::string_view block,
                                  const HostSetup& setup) {
  // The host writes "S", the message's type, and a blank.
  std::string command = UpperCase(block.substr(0, block.find(' ')));
  // Only a two-letter S command other than SP is refused here, such as "ST"; other text goes on to
  // ParseRequest.
  if (command.size() == 2 && command[0] == 'S' && command != "SP") {
    throw adapter::Failure("the host exported a message of type " +
                           command.substr(1) + ", " + Shown(block) +
                           ": only private messages (SP) to " +
                           std::string(kServiceCall) + " are answered");
  }
  adapter::Request request = adapter::ParseRequest(block);
  if (request.server != kServiceCall) {
    throw adapter::Failure("the message " + Shown(block) + " is addressed to " +
                           request.server + ", not to " +
                           std::string(kServiceCall));
  }
  // The last board is the sender's home; without boards, this host's own board stands in.
  const std::string& home =
      request.boards.empty() ? setup.board : request.boards.back();
  // Either call alone can send the reply to the partner, so both are checked.
  for (const std::string& call : {request.sender, home}) {
    if (RoutesToPartner(setup, call)) {
      throw adapter::Failure("the reply to " + request.sender + " @ " + home +
                             " would be queued for the partner " +
                             setup.partner +
                             " and come back to be answered without end");
    }
  }
  return request;
}

}  // namespace echoback::bpq
