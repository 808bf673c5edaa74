// The mailbox host as the core meets it. Each adapter gives the core its
// host's words (how the sysop answers a held copy, what the host's own copy
// of a request is) and, once the host's configuration is read, a Host: the
// board, the sysop, and the way messages reach the host (echoback-fbb: an
// append to the import file under the host's lock).
#ifndef ECHOBACK_ADAPTER_HOST_H_
#define ECHOBACK_ADAPTER_HOST_H_

#include <string>
#include <string_view>
#include <utility>

namespace echoback::adapter {

// The host's words in the notes to the sysop and on standard error; known
// before the host's configuration is.
struct HostWords {
  // The command that answers a held copy when its path is put behind it
  // ("echoback-fbb"), and what else it needs, said after "as the host's
  // user" (", with the host's FBBCONF"; empty for nothing).
  std::string release_command;
  std::string release_setting;
  // The host's own copy of a request that could not be kept ("the host's
  // temporary file"), and what becomes of it ("which the host reuses").
  std::string request_file;
  std::string request_file_fate;
};

enum class Delivery { kDelivered, kAnsweredBefore };

class Host {
 public:
  // `board`: the board's callsign, the "To" of an answer and the sender of
  // a note to the sysop and of a run report; `sysop`: the callsign the
  // notes go to, and the run reports (adapter/run_report.h).
  Host(std::string board, std::string sysop)
      : board_(std::move(board)), sysop_(std::move(sysop)) {}
  virtual ~Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& board() const { return board_; }
  const std::string& sysop() const { return sysop_; }

  // Hands `messages` (each a whole message: "SP" line, title, text, "/EX",
  // lines ending CR LF) to the host, with the notes of holds the sysop has
  // not had yet. `answers` names the kept copy they answer (empty: none, as
  // for a note to the sysop); when that copy is answered already nothing is
  // handed over (kAnsweredBefore), and once they are handed over the copy
  // counts as answered (RecordAnswered). Raises a Failure, nothing handed
  // over, when they cannot go.
  virtual Delivery Deliver(std::string_view messages,
                           const std::string& answers) = 0;

 private:
  std::string board_;
  std::string sysop_;
};

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_HOST_H_
