// A request answered in a process of its own. The responder core keeps
// process-wide state and answers once per process, and one request that
// brings it down or keeps it waiting must not hold the others: the child
// takes the request's way through the core and passes its word back through
// a pipe; the parent waits for it, for a bounded time. An exit status is
// never taken for the word: a child that ends in any other way said nothing.
#ifndef ECHOBACK_BPQ_ANSWER_PROCESS_H_
#define ECHOBACK_BPQ_ANSWER_PROCESS_H_

#include <chrono>
#include <functional>
#include <string>

namespace echoback::bpq {

// Long enough for any answer (the callbook counts as absent after about a
// second), short enough that a stuck one never keeps the runs waiting.
inline constexpr std::chrono::seconds kAnswerWait{60};

// Runs `answer` in a child process and returns what it returned. The
// child's standard streams are the parent's. Raises a Failure that says how
// the child ended when it did not pass its word back whole: a signal, an
// exit before it (its status), no end within `wait` (it is then killed),
// or no child at all.
std::string RunApart(const std::function<std::string()>& answer,
                     std::chrono::milliseconds wait = kAnswerWait);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_ANSWER_PROCESS_H_
