// echoback-bpq [--config LINMAIL] [HELD-FILE]: the verification service
// under the mailbox host LinBPQ, run when the host has written the export
// file of its pseudo partner ECHO, as the host's user. One run claims the
// export file, answers every whole request block in it and in the files
// earlier runs claimed, and publishes the replies and the run reports as a
// new import file right after the host's poll. With HELD-FILE it answers a
// request held before.
#ifndef ECHOBACK_BPQ_ADAPTER_H_
#define ECHOBACK_BPQ_ADAPTER_H_

namespace echoback::bpq {

// Exit statuses.
inline constexpr int kDone = 0;   // answered, published or in the outbox
inline constexpr int kHeld = 1;   // a request held, or the run could not end
                                  // its work (said on standard error)
inline constexpr int kUsage = 2;  // wrong arguments, or a setup that
                                  // cannot serve

int RunAdapter(int argc, char** argv);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_ADAPTER_H_
