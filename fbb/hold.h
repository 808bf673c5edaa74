// Keeping a request that was not answered. The host marks every request
// killed once its server has ended, so the adapter keeps its own copy:
// the request file byte for byte in DATA/echoback/held/, a record in
// DATA/echoback/ERROR.LOG, and a note to the sysop through the import file.
// A held file is answered later by running the adapter on it.
#ifndef ECHOBACK_FBB_HOLD_H_
#define ECHOBACK_FBB_HOLD_H_

#include <string>
#include <string_view>
#include <vector>

#include "fbb/answered.h"
#include "fbb/notice.h"

namespace echoback::fbb {

struct HoldFolders {
  std::string base;  // DATA/echoback: the work folders and ERROR.LOG
  std::string held;  // DATA/echoback/held
  std::string error_log;
  std::string adapter_lock;  // DATA/echoback/adapter.lock (ImportLock)
  AnsweredRecord answered;   // DATA/echoback/answered
  std::string untold;        // DATA/echoback/untold (HeldNotice)
};

HoldFolders HoldFoldersIn(const std::string& data_dir);

// Copies the request into the held folder as "STAMP-SENDER-RUN.in" (with
// "-2", "-3", ... when that name is taken or in the record of answered
// copies) and returns the copy's path. `run` tells the runs of one second
// apart. The copy appears whole, synced, or not at all (NewFile). `sender`
// is reduced to letters, digits and hyphens.
std::string KeepRequest(const HoldFolders& folders, std::string_view bytes,
                        std::string_view sender, const std::string& stamp,
                        const std::string& run);

// Appends a record to the error log: the echoback record `core_record`
// when the responder core wrote one, then a line naming the time and the
// held file (or the request, when it could not be kept), and the reason.
void RecordHold(const HoldFolders& folders, const std::string& time_text,
                bool kept, const std::string& kept_as,
                const std::string& reason, std::string_view core_record);

// The message to the sysop, ending "/EX": which request was not answered,
// why, where it is kept and how to answer it once the cause is mended.
std::string SysopNote(const std::string& sysop, const std::string& board,
                      const std::string& sender, bool kept,
                      const std::string& kept_as, const std::string& reason);

// The message to the sysop for a request that could not be kept: the same,
// with the request's text, as the host handed it over, below a line of
// dashes. Its closing "/EX" is left off, and a line that the host would
// take as the end of the message (one beginning "/EX" in any case) gets a
// blank in front.
std::string SysopNoteHolding(const std::string& sysop, const std::string& board,
                             const std::string& sender,
                             const std::string& reason, std::string_view bytes);

// The message to the sysop of the requests held while the sysop could not
// be told (NoticeText), with how to answer them.
std::string HeldNoticeNote(const std::string& sysop, const std::string& board,
                           const HoldFolders& folders,
                           const std::vector<HeldNotice>& notices);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_HOLD_H_
