/*
 * Stores a copy of a request, logs why one was held, and words the notes that tell the sysop. The
 * paths come from HoldFoldersIn; KeepRequest and RecordHold write to disk below them, while the
 * three note builders only return text. Deliver appends HeldNoticeNote's text to the import file.
 * The notes are built with Note, which gives them the host's message form.
 */
#include "fbb/hold.h"

#include <string>

#include "fbb/failure.h"
#include "fbb/files.h"
#include "fbb/lines.h"

namespace echoback::fbb {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kMostCopiesPerName = 100;
constexpr std::size_t kMostSenderCharacters = 12;

// Drops every character but ASCII letters, digits and '-', so that a sender cannot bring a '/' or
// '.' into the file name: "K1ABC/P" gives "K1ABCP". Plain characters after the twelfth are dropped
// too, and a sender with none gives "unknown".
std::string NamePart(std::string_view sender) {
  std::string part;
  for (char c : sender) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == '-';
    if (plain && part.size() < kMostSenderCharacters) part += c;
  }
  return part.empty() ? "unknown" : part;
}

}  // namespace

// Only composes paths; the folders are made when something is first written. The values are
// matched to HoldFolders' fields by position, so their order here must follow the struct's.
HoldFolders HoldFoldersIn(const std::string& data_dir) {
  std::string base = data_dir + "/echoback";
  std::string held = base + "/held";
  return {base,
          held,
          base + "/ERROR.LOG",
          base + "/adapter.lock",
          {base + "/answered", held},
          base + "/untold"};
}

// A name in the record of answered copies belongs to a request answered
// before, whose copy may be gone or still there: it is never given again.
std::string KeepRequest(const HoldFolders& folders, std::string_view bytes,
                        std::string_view sender, const std::string& stamp,
                        const std::string& run) {
  // The base comes first because the held folder lies inside it.
  MakeFolder(folders.base);
  // Copies of users' private messages: for the host's user alone.
  MakeFolder(folders.held, 0700);
  // The bytes are written once, before a name is chosen; the loop below only tries to link them
  // under one name after another.
  NewFile copy(folders.held, bytes, 0600, true);
  std::string stem = stamp + "-" + NamePart(sender) + "-" + run;
  // The first name has no number and the next ends in "-2.in", up to "-100.in". A name is passed
  // over when it is recorded as answered or when LinkAs gives false.
  for (int number = 1; number <= kMostCopiesPerName; ++number) {
    std::string name =
        stem + (number == 1 ? "" : "-" + std::to_string(number)) + ".in";
    if (IsAnswered(folders.answered, name)) continue;
    std::string path = folders.held + "/" + name;
    if (!copy.LinkAs(path)) continue;
    // A copy whose name may not be on disk is no copy: it goes again, so
    // that keeping it once more makes no second one.
    try {
      SyncFolder(folders.held);
    } catch (const Failure&) {
      RemoveFile(path);
      throw;
    }
    return path;
  }
  throw Failure("no free name for " + stem + ".in in " + folders.held);
}

// The core's own record comes first, then a line with the time and path, the reason, and a rule of
// 66 dashes that closes the entry. The entry is put together in memory and written by one
// WriteAndSync. The base folder is made here too, since a hold may be logged after KeepRequest
// failed.
void RecordHold(const HoldFolders& folders, const std::string& time_text,
                bool kept, const std::string& kept_as,
                const std::string& reason, std::string_view core_record) {
  MakeFolder(folders.base);
  std::string record(core_record);
  record += "*** echoback-fbb *** " + time_text +
            (kept ? " held " : " could not keep ") + kept_as;
  record += kLineEnd;
  record += reason;
  record += kLineEnd;
  record += std::string(66, '-');
  record += kLineEnd;
  AppendFile log = OpenForAppend(folders.error_log);
  WriteAndSync(log, record);
  log.file.Close();
}

namespace {

// A message to the sysop under construction: its lines end CR LF.
class Note {
 public:
  // Opens the message with the host's send command and the title, so lines added later are its
  // body.
  Note(const std::string& sysop, const std::string& board,
       std::string_view title) {
    Line("SP " + sysop + " < " + board);
    Line(title);
  }
  void Line(std::string_view text) {
    text_ += text;
    text_ += kLineEnd;
  }
  // Takes text that already has its line ends; Line would add another.
  void Lines(std::string_view text) { text_ += text; }
  // Call it once, as the last step: it closes the message and moves the text out of the note.
  std::string End() {
    Line("/EX");
    return std::move(text_);
  }

 private:
  std::string text_;
};

std::string SenderText(const std::string& sender) {
  return sender.empty() ? "an unknown sender" : sender;
}

// The host ends a message at the first line that begins "/EX", whatever
// follows and in any case.
bool EndsAMessage(std::string_view line) {
  // Setting bit 0x20 turns 'E' into 'e' and 'X' into 'x', so "/EX", "/ex" and "/Exit" all match,
  // while " /EX" does not. The length is tested first because the indexing needs three characters.
  return line.size() >= 3 && line[0] == '/' && (line[1] | 0x20) == 'e' &&
         (line[2] | 0x20) == 'x';
}

}  // namespace

// `kept_as` is the copy's path when `kept` is true, and else the path of the host's temporary
// file, which the sysop is then pointed to.
std::string SysopNote(const std::string& sysop, const std::string& board,
                      const std::string& sender, bool kept,
                      const std::string& kept_as, const std::string& reason) {
  Note note(sysop, board, "Echoback: a request was held");
  note.Line("The request from " + SenderText(sender) + " was not answered:");
  note.Line(reason);
  if (kept) {
    note.Line("It is kept as");
    note.Line(kept_as);
    note.Line(
        "with a record in ERROR.LOG beside the held folder. Once the cause");
    note.Line(
        "is mended, answer it as the host's user, with the host's FBBCONF:");
    note.Line("echoback-fbb " + kept_as);
  } else {
    note.Line(
        "It could not be kept; the host's temporary file may still hold it:");
    note.Line(kept_as);
    note.Line("ERROR.LOG beside the held folder tells more.");
  }
  return note.End();
}

// Carries the request itself in the note, for when no copy could be stored.
std::string SysopNoteHolding(const std::string& sysop, const std::string& board,
                             const std::string& sender,
                             const std::string& reason,
                             std::string_view bytes) {
  Note note(sysop, board, "Echoback: a request could not be kept");
  note.Line("The request from " + SenderText(sender) +
            " was not answered and could not be kept:");
  note.Line(reason);
  note.Line("Its text is below the line of dashes, as the host handed it over");
  note.Line(
      "(a line that began with /EX has a blank in front). Once the cause");
  note.Line(
      "is mended, save those lines as a file and answer it as the host's");
  note.Line("user, with the host's FBBCONF: echoback-fbb FILE");
  note.Line(std::string(66, '-'));
  std::string_view rest = bytes;
  // An "/EX" line with more text behind it gets a blank in front, or the host would end the note
  // there and lose the rest. As the very last line it is left out, because End writes the note's
  // own.
  while (!rest.empty()) {
    std::string_view line = NextLine(rest);
    if (EndsAMessage(line)) {
      if (rest.empty()) break;  // the host's own end of the request
      note.Line(" " + std::string(line));
    } else {
      note.Line(line);
    }
  }
  return note.End();
}

std::string HeldNoticeNote(const std::string& sysop, const std::string& board,
                           const HoldFolders& folders,
                           const std::vector<HeldNotice>& notices) {
  std::string count = std::to_string(notices.size());
  Note note(sysop, board,
            notices.size() == 1 ? "Echoback: 1 request was held"
                                : "Echoback: " + count + " requests were held");
  // NoticeText's result goes in through Lines, as text with its line ends in place.
  note.Lines(NoticeText(notices));
  note.Line("ERROR.LOG beside the held folder tells more. Once the cause is");
  note.Line(
      "mended, answer a kept request as the host's user, with the host's");
  note.Line("FBBCONF: echoback-fbb FILE; all that are kept at once:");
  note.Line("for f in " + folders.held + "/*.in; do echoback-fbb \"$f\"; done");
  return note.End();
}

}  // namespace echoback::fbb
