#include "bpq/request_answer.h"

#include <string>
#include <vector>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/request_run.h"
#include "bpq/answer_process.h"
#include "bpq/claims.h"
#include "bpq/request_block.h"

namespace echoback::bpq {

namespace {

using adapter::Attempt;
using adapter::RequestRun;

constexpr int kAnsweredStatus = 0;
constexpr int kHeldStatus = 1;

// The sender the block's first line names after "<", so that a copy and a
// note name it even when the block is no request.
std::string SenderWord(std::string_view block) {
  std::string_view line = block.substr(0, block.find_first_of("\r\n"));
  std::size_t arrow = line.find(" < ");
  if (arrow == std::string_view::npos) return {};
  std::string_view rest = line.substr(arrow + 3);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return std::string(rest.substr(0, rest.find(' ')));
}

RequestRun RunOf(const Answering& answering, const std::string& copy) {
  RequestRun run;
  run.request_path = copy;
  run.folders = answering.folders.core;
  run.kept = copy;
  return run;
}

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The child's part: the responder core runs here, once.
int AnswerHere(const Answering& answering, const std::string& copy) {
  RequestRun run = RunOf(answering, copy);
  adapter::Request request;
  Attempt(run, [&] {
    run.bytes = adapter::ReadWholeFile(copy);
    run.sender = SenderWord(*run.bytes);
    request = ReadRequestBlock(*run.bytes, answering.setup);
    run.sender = request.sender;
  });
  adapter::Delivery delivery = adapter::Delivery::kDelivered;
  if (run.reason.empty()) {
    Attempt(run, [&] {
      delivery = adapter::AnswerKept(run, request, answering.host);
    });
  }
  if (!run.reason.empty()) {
    adapter::Hold(run, answering.words, &answering.host);
    return kHeldStatus;
  }
  if (delivery == adapter::Delivery::kAnsweredBefore) {
    adapter::Say(copy + " was answered before: not answered again");
  }
  return kAnsweredStatus;
}

}  // namespace

std::string KeepBlock(const Answering& answering, std::string_view key,
                      std::string_view block) {
  const std::string& held = answering.folders.core.held;
  std::string copy = held + "/" + HeldName(key, SenderWord(block));
  if (adapter::NameExists(copy)) return copy;
  adapter::MakeFolder(answering.folders.core.base, 0700);
  adapter::MakeFolder(held, 0700);
  adapter::NewFile file(held, block, 0600, true);
  file.LinkAs(copy);
  adapter::SyncFolder(held);
  return copy;
}

// The child's word that it answered is checked against the files: one
// that ended without a word, or said it answered without an answer on disk
// (a crash that exits 0), may have answered or not. The record of answered
// copies and the outbox tell; a request not answered is held here.
Outcome AnswerCopy(const Answering& answering, const std::string& copy) {
  RequestRun run = RunOf(answering, copy);
  int status = kHeldStatus;
  Attempt(run, [&] {
    status = RunApart([&] { return AnswerHere(answering, copy); });
  });
  if (run.reason.empty() && status == kHeldStatus) return Outcome::kHeld;
  bool answered = false;
  Attempt(run,
          [&] { answered = AnsweredBefore(answering.folders, NameOf(copy)); });
  if (answered) return Outcome::kAnswered;
  if (run.reason.empty()) {
    run.reason = "the answering process ended with status " +
                 std::to_string(status) + " and left no answer";
  }
  Attempt(run, [&] {
    run.bytes = adapter::ReadWholeFile(copy);
    run.sender = SenderWord(*run.bytes);
  });
  adapter::Hold(run, answering.words, &answering.host);
  return Outcome::kHeld;
}

}  // namespace echoback::bpq
