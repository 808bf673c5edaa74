#include "bpq/request_answer.h"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>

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

// The child's word: why the request is not answered (empty when it is),
// the sender, and what the core wrote to its error log, each as its size,
// ':' and its bytes, so that no byte of them can pass for another field.
std::string WordOf(const RequestRun& run) {
  std::string word;
  for (const std::string* field :
       {&run.reason, &run.sender, &run.core_record}) {
    word += std::to_string(field->size()) + ":" + *field;
  }
  return word;
}

// False, `run` unchanged, for a word that is not three whole fields.
bool ReadWord(std::string_view word, RequestRun& run) {
  std::string fields[3];
  for (std::string& field : fields) {
    std::size_t size = 0;
    auto [end, error] =
        std::from_chars(word.data(), word.data() + word.size(), size);
    std::size_t digits = static_cast<std::size_t>(end - word.data());
    if (error != std::errc() || digits == word.size() || *end != ':' ||
        word.size() - digits - 1 < size) {
      return false;
    }
    field = word.substr(digits + 1, size);
    word.remove_prefix(digits + 1 + size);
  }
  if (!word.empty()) return false;
  run.reason = std::move(fields[0]);
  run.sender = std::move(fields[1]);
  run.core_record = std::move(fields[2]);
  return true;
}

// The child's part: the responder core runs here, once. A request it does
// not answer is held by the parent, which is there whatever becomes of the
// child, so that each hold is recorded and told once.
std::string AnswerHere(const Answering& answering, const std::string& copy) {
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
  if (run.reason.empty() && delivery == adapter::Delivery::kAnsweredBefore) {
    adapter::Say(copy + " was answered before: not answered again");
  }
  return WordOf(run);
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
// that said it answered without an answer on disk (a crash that exits 0),
// or ended without a word, may have answered or not. The record of
// answered copies and the outbox tell; a request not answered is held here.
Outcome AnswerCopy(const Answering& answering, const std::string& copy) {
  RequestRun run = RunOf(answering, copy);
  Attempt(run, [&] {
    std::string word = RunApart([&] { return AnswerHere(answering, copy); });
    if (!ReadWord(word, run)) {
      run.reason = "the answering process passed back no word it could read";
    }
  });
  bool answered = false;
  Attempt(run,
          [&] { answered = AnsweredBefore(answering.folders, NameOf(copy)); });
  if (answered) return Outcome::kAnswered;
  if (run.reason.empty()) {
    run.reason = "the answering process said it answered, and left no answer";
  }
  Attempt(run, [&] {
    run.bytes = adapter::ReadWholeFile(copy);
    if (run.sender.empty()) run.sender = SenderWord(*run.bytes);
  });
  adapter::Hold(run, answering.words, &answering.host);
  return Outcome::kHeld;
}

}  // namespace echoback::bpq
