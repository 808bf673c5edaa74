#include "adapter/sysop_note.h"

#include <string>
#include <string_view>

#include "adapter/failure.h"
#include "adapter/lines.h"

namespace echoback::adapter {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// The widest line of a note's prose: it reads whole on an 80-column
// terminal with the host's margins.
constexpr std::size_t kWidth = 66;

// A message to the sysop under construction: its lines end CR LF.
class Note {
 public:
  Note(const Host& host, std::string_view title) {
    Line("SP " + host.sysop() + " < " + host.board());
    Line(title);
  }
  void Line(std::string_view text) {
    text_ += text;
    text_ += kLineEnd;
  }
  void Lines(std::string_view text) { text_ += text; }
  // The words of `text` in lines of at most kWidth characters (a longer
  // word on a line of its own), broken at blanks only.
  void Paragraph(std::string_view text) {
    std::string line;
    while (!text.empty()) {
      std::size_t end = text.find(' ');
      std::string_view word = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
        Line(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    if (!line.empty()) Line(line);
  }
  std::string End() {
    Line("/EX");
    return std::move(text_);
  }

 private:
  std::string text_;
};

// A note on one request: the title, who sent it, what became of it (`what`)
// and why.
Note RequestNote(const Host& host, std::string_view title,
                 const RequestRun& run, std::string_view what) {
  Note note(host, title);
  note.Line("The request from " +
            (run.sender.empty() ? "an unknown sender" : run.sender) + " " +
            std::string(what));
  note.Line(run.reason);
  return note;
}

// The host ends a message at the first line that begins "/EX", whatever
// follows and in any case.
bool EndsAMessage(std::string_view line) {
  return line.size() >= 3 && line[0] == '/' && (line[1] | 0x20) == 'e' &&
         (line[2] | 0x20) == 'x';
}

}  // namespace

std::string SysopNote(const Host& host, const HostWords& words,
                      const RequestRun& run) {
  Note note = RequestNote(host, "Echoback: a request was held", run,
                          "was not answered:");
  if (run.kept) {
    note.Line("It is kept as");
    note.Line(*run.kept);
    note.Paragraph(
        "with a record in ERROR.LOG beside the held folder. Once the cause is "
        "mended, answer it as the host's user" +
        words.release_setting + ":");
    note.Line(words.release_command + " " + *run.kept);
  } else {
    note.Paragraph("It could not be kept; " + words.request_file +
                   " may still hold it:");
    note.Line(run.request_path);
    note.Line("ERROR.LOG beside the held folder tells more.");
  }
  return note.End();
}

std::string SysopNoteHolding(const Host& host, const HostWords& words,
                             const RequestRun& run) {
  Note note = RequestNote(host, "Echoback: a request could not be kept", run,
                          "was not answered and could not be kept:");
  note.Paragraph(
      "Its text is below the line of dashes, as the host handed it over (a "
      "line that began with /EX has a blank in front). Once the cause is "
      "mended, save those lines as a file and answer it as the host's user" +
      words.release_setting + ": " + words.release_command + " FILE");
  note.Line(std::string(66, '-'));
  std::string_view rest;
  if (run.bytes) rest = *run.bytes;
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

std::string HeldNoticeNote(const Host& host, const HostWords& words,
                           const std::string& held,
                           const std::vector<HeldNotice>& notices) {
  std::string count = std::to_string(notices.size());
  Note note(host, notices.size() == 1
                      ? "Echoback: 1 request was held"
                      : "Echoback: " + count + " requests were held");
  note.Lines(NoticeText(notices));
  note.Paragraph(
      "ERROR.LOG beside the held folder tells more. Once the cause is mended, "
      "answer a kept request as the host's user" +
      words.release_setting + ": " + words.release_command +
      " FILE; all that are kept at once:");
  note.Line("for f in " + held + "/*.in; do " + words.release_command +
            " \"$f\"; done");
  return note.End();
}

PendingNote NoteOfPendingNotices(const Host& host, const HostWords& words,
                                 const AdapterFolder& folders) {
  PendingNote pending;
  try {
    pending.notices = PendingNotices(folders.untold);
  } catch (const Failure& failure) {
    Say(failure.what());
    return {};
  }
  if (!pending.notices.empty()) {
    pending.note = HeldNoticeNote(host, words, folders.held, pending.notices);
  }
  return pending;
}

}  // namespace echoback::adapter
