// A request answered in a process of its own. The responder core keeps
// process-wide state and answers once per process, and one request that
// brings it down or keeps it waiting must not hold the others: the child
// takes the request's whole way and ends with its exit status; the parent
// waits for it, for a bounded time.
#ifndef ECHOBACK_BPQ_ANSWER_PROCESS_H_
#define ECHOBACK_BPQ_ANSWER_PROCESS_H_

#include <chrono>
#include <functional>

namespace echoback::bpq {

// Long enough for any answer (the callbook counts as absent after about a
// second), short enough that a stuck one never keeps the runs waiting.
inline constexpr std::chrono::seconds kAnswerWait{60};

// Runs `answer` in a child process and returns the status it exited with.
// The child's standard streams are the parent's. Raises a Failure that
// says how the child ended otherwise: a signal, or no end within `wait`
// (it is then killed), or no child at all.
int RunApart(const std::function<int()>& answer,
             std::chrono::milliseconds wait = kAnswerWait);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_ANSWER_PROCESS_H_
