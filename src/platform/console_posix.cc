#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/console.h"
#include "platform/console_cursor_report.h"
#include "platform/console_give_back.h"
#include "platform/console_output.h"
#include "platform/console_view.h"
#include "platform/overrides.h"
#include "platform/screen.h"

namespace echoback {

namespace {

enum class Output { kNone, kPlain, kTerminal };

// The run's console: the screen model, the renderer that shows it and the
// output the renderer's bytes go to. The model tells its changes to the
// renderer of `kind_` (to none for kNone), which appends to `output_`.
class Console {
 public:
  void Open();
  void Close();

  Screen& screen() { return screen_; }

  // Puts the terminal's cursor where the model's stands and hands the bytes
  // over: the end of every operation.
  void Show() {
    if (kind_ == Output::kTerminal) {
      terminal_->PlaceCursor(screen_.row(), screen_.column());
    }
    Flush();
  }

  // Without a terminal the bell is dropped: the plain output holds texts
  // only.
  void Bell() {
    if (kind_ != Output::kTerminal) return;
    *output_.pending() += '\a';
    Flush();
  }

 private:
  void OpenTerminal();

  void Attach(Output kind) {
    kind_ = kind;
    switch (kind) {
      case Output::kNone:
        screen_.set_changes(nullptr);
        break;
      case Output::kPlain:
        screen_.set_changes(&*plain_);
        break;
      case Output::kTerminal:
        screen_.set_changes(&*terminal_);
        break;
    }
  }

  // An output that is gone leaves the model unshown for the rest of the
  // run. A scroll region is told to the signal handlers before the bytes
  // that set it go out.
  void Flush() {
    if (terminal_ && terminal_->region_set()) GiveBackRegion(true);
    if (!output_.Flush()) Attach(Output::kNone);
  }

  Screen screen_;
  ConsoleOutput output_;
  Output kind_ = Output::kNone;
  std::optional<PlainLines> plain_;
  std::optional<TerminalView> terminal_;
};

Console& TheConsole() {
  static Console console;
  return console;
}

void Console::Open() {
  GiveBackThrough(STDOUT_FILENO);
  output_.Close();
  screen_ = Screen();
  kind_ = Output::kNone;
  plain_.reset();
  terminal_.reset();
  if (TestOverrides().console_detached) {
    // The model alone; nothing is written.
  } else if (StandardOutputNeverWaits()) {
    output_.Open(true);
    plain_.emplace(output_.pending());
    Attach(Output::kPlain);
  } else if (isatty(STDOUT_FILENO)) {
    output_.Open(false);
    GiveBackThrough(output_.fd());
    OpenTerminal();
  } else {
    output_.Open(false);
    GiveBackThrough(output_.fd());
    plain_.emplace(output_.pending());
    Attach(Output::kPlain);
  }
  if (TestOverrides().start_cursor) {
    screen_.StartAt(*TestOverrides().start_cursor);
  }
  Flush();
}

// Places the 80 x 25 window on the terminal and the model's cursor in it.
void Console::OpenTerminal() {
  InstallGiveBack();  // before the modes change for the report
  int rows = kScreenRows;
  int columns = kScreenColumns;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  CursorPosition cursor{rows, 1};
  if (!TestOverrides().start_cursor) {
    cursor = ReadTerminalCursor(output_).value_or(cursor);
    cursor.row = std::clamp(cursor.row, 1, rows);
  }
  terminal_.emplace(output_.pending(), rows, columns, cursor.row);
  Attach(Output::kTerminal);
  screen_.StartAt(terminal_->ModelPosition(cursor.row, cursor.column));
}

void Console::Close() {
  if (kind_ == Output::kPlain) plain_->Finish();
  if (kind_ == Output::kTerminal) {
    terminal_->ResetRegion();
    terminal_->PlaceCursor(screen_.row(), screen_.column());
  }
  Flush();
  Attach(Output::kNone);
  GiveBackRegion(false);
  RemoveGiveBack();
  GiveBackThrough(STDOUT_FILENO);
  output_.Close();
}

}  // namespace

void ConsoleOpen() { TheConsole().Open(); }

void ConsoleClose() { TheConsole().Close(); }

CursorPosition ConsoleCursor() { return TheConsole().screen().Cursor(); }

void ConsoleLocate(int row, int column) {
  TheConsole().screen().Locate(row, column);
  TheConsole().Show();
}

void ConsolePrint(std::initializer_list<std::string_view> pieces,
                  bool end_line) {
  TheConsole().screen().Print(pieces, end_line);
  TheConsole().Show();
}

void ConsoleClearTextArea() {
  TheConsole().screen().ClearTextArea();
  TheConsole().Show();
}

void ConsoleBell() { TheConsole().Bell(); }

const Screen& ConsoleScreen() { return TheConsole().screen(); }

}  // namespace echoback
