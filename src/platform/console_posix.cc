#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>

#include "platform/console.h"
#include "platform/overrides.h"
#include "platform/posix_fd.h"
#include "platform/screen.h"

namespace echoback {

namespace {

constexpr int kCursorReportTimeoutMs = 250;
// How long the whole run may wait for standard output to take its bytes: a
// pipe nobody drains or a terminal stopped with Ctrl-S never holds it longer.
constexpr std::chrono::milliseconds kOutputWaitBudget{100};
// Writes through a descriptor that may block go in pieces no larger than a
// pipe takes at once when it has room at all.
constexpr std::size_t kBlockingPiece = 512;

enum class Output { kNone, kPlain, kTerminal };

// The terminal's own geometry and what the console has changed on it. The
// 80 x 25 screen is a window of the terminal: model row r is terminal row
// r + row_offset (rows above 1 are not shown), model column c is terminal
// column c (columns past the terminal's width are not shown).
struct Terminal {
  int rows = kScreenRows;
  int columns = kScreenColumns;
  int row_offset = 0;
  bool region_set = false;
  bool drawn = false;  // anything written, erased or scrolled yet
  // Where the terminal's cursor stands, 0 when unknown (after a scroll
  // region change or a character in the last column).
  int known_row = 0;
  int known_column = 0;
};

struct ConsoleState {
  Screen screen;
  Output output = Output::kNone;
  Terminal terminal;
  std::string plain_line;  // the plain line being built
  std::string out;         // bytes not yet handed to standard output
  // Where the bytes go: standard output, or a descriptor of its own opened
  // on the same pipe or terminal that does not block. `nonblocking`: a
  // write never waits (it may return EAGAIN instead).
  int fd = STDOUT_FILENO;
  UniqueFd own_fd;  // the descriptor of its own, when there is one
  bool nonblocking = false;
  std::chrono::milliseconds wait_left = kOutputWaitBudget;
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

// What a signal handler needs to give the terminal back; plain data only.
struct SignalRestore {
  volatile std::sig_atomic_t raw_mode = 0;
  volatile std::sig_atomic_t region_set = 0;
  int tty_fd = -1;
  volatile std::sig_atomic_t out_fd = STDOUT_FILENO;
  termios saved_modes{};
};
SignalRestore signal_restore;

constexpr std::array<int, 4> kFatalSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
std::array<struct sigaction, kFatalSignals.size()> previous_actions;
bool handlers_installed = false;

// Save cursor, full-window scroll region (which homes the cursor), restore
// cursor: the region is given back without moving the cursor.
constexpr char kSignalGiveBack[] = "\0337\033[r\0338";

void GiveBackOnSignal(int signal_number) {
  if (signal_restore.raw_mode) {
    tcsetattr(signal_restore.tty_fd, TCSANOW, &signal_restore.saved_modes);
  }
  if (signal_restore.region_set) {
    [[maybe_unused]] ssize_t written = write(
        signal_restore.out_fd, kSignalGiveBack, sizeof kSignalGiveBack - 1);
  }
  // SA_RESETHAND has put the default action back: end as the signal would.
  raise(signal_number);
}

// Installed only over default actions, so a handler of the host's choosing
// or an ignored signal stays as it is.
void InstallSignalHandlers() {
  if (handlers_installed) return;
  struct sigaction action {};
  action.sa_handler = GiveBackOnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler == SIG_DFL) {
      sigaction(kFatalSignals[i], &action, nullptr);
    }
  }
  handlers_installed = true;
}

void RemoveSignalHandlers() {
  if (!handlers_installed) return;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &previous_actions[i], nullptr);
  }
  handlers_installed = false;
}

// A file or the null device never keeps a write waiting, and is written as
// it is; neither is a terminal.
bool OutputNeverWaits() {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 &&
         (S_ISREG(st.st_mode) ||
          (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)));
}

// Standard output as the console writes it, when it may keep a write
// waiting. A pipe or a terminal is opened anew without blocking: the
// descriptor is the run's own, so the host's shares no changed mode. Where
// that cannot be done (a socket, a terminal of another user) standard output
// is written in small pieces, each once it has room.
void OpenOutputDescriptor(ConsoleState& state) {
  UniqueFd fd = OpenFd("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) return;
  state.fd = fd.get();
  state.own_fd = std::move(fd);
  state.nonblocking = true;
  signal_restore.out_fd = state.fd;
}

void CloseOutputDescriptor(ConsoleState& state) {
  state.own_fd.Close();  // the console never fails the run
  state.fd = STDOUT_FILENO;
  state.nonblocking = false;
  signal_restore.out_fd = STDOUT_FILENO;
}

// Waits until the console takes bytes again, out of what is left of the
// run's budget; false once that is spent.
bool WaitForRoom(ConsoleState& state) {
  using Clock = std::chrono::steady_clock;
  while (state.wait_left.count() > 0) {
    auto before = Clock::now();
    pollfd wait{state.fd, POLLOUT, 0};
    int ready = poll(&wait, 1, static_cast<int>(state.wait_left.count()));
    auto waited =
        std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - before);
    state.wait_left -= std::min(waited, state.wait_left);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) break;
  }
  state.wait_left = std::chrono::milliseconds(0);
  return false;
}

void SetOutput(ConsoleState& state, Output output);

// Hands the collected bytes to standard output. A write that fails for any
// reason but EINTR, or an output that has kept the run waiting for its whole
// budget, makes the console absent for the rest of the run.
void Flush() {
  ConsoleState& state = State();
  std::size_t done = 0;
  while (state.output != Output::kNone && done < state.out.size()) {
    std::size_t piece = state.out.size() - done;
    if (!state.nonblocking) {
      if (!WaitForRoom(state)) {
        SetOutput(state, Output::kNone);
        break;
      }
      piece = std::min(piece, kBlockingPiece);
    }
    ssize_t n = RetryOnEintr(
        [&] { return write(state.fd, state.out.data() + done, piece); });
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN && state.nonblocking &&
               WaitForRoom(state)) {
      continue;
    } else {
      SetOutput(state, Output::kNone);
    }
  }
  state.out.clear();
}

// One byte as it is shown: control bytes and bytes from 128 up would move
// the terminal's cursor or form multi-byte characters, so they show as "?"
// while the model keeps the byte itself.
char Shown(char byte) {
  unsigned char code = static_cast<unsigned char>(byte);
  return code >= 32 && code < 127 ? byte : '?';
}

void EndPlainLine() {
  ConsoleState& state = State();
  std::string& line = state.plain_line;
  line.erase(line.find_last_not_of(' ') + 1);
  state.out += line;
  state.out += '\n';
  line.clear();
}

void MoveTerminalCursor(int row, int column) {
  Terminal& terminal = State().terminal;
  if (terminal.known_row == row && terminal.known_column == column) return;
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
  State().out += sequence;
  terminal.known_row = row;
  terminal.known_column = column;
}

// The last terminal column that shows a model column.
int LastShownColumn() {
  return std::min(kScreenColumns, State().terminal.columns);
}

void ShowCharacter(int row, int column, char byte) {
  ConsoleState& state = State();
  Terminal& terminal = state.terminal;
  int terminal_row = row + terminal.row_offset;
  if (terminal_row < 1 || column > terminal.columns) return;
  MoveTerminalCursor(terminal_row, column);
  state.out += Shown(byte);
  terminal.drawn = true;
  if (column < terminal.columns) {
    ++terminal.known_column;
  } else {
    terminal.known_row = 0;  // the terminal may hold a pending wrap
  }
}

// Erases model columns 1 to 80 of a terminal row, and no column beyond.
void EraseTerminalRow(int terminal_row) {
  if (terminal_row < 1) return;
  MoveTerminalCursor(terminal_row, LastShownColumn());
  State().out += "\x1b[1K";
  State().terminal.drawn = true;
}

void ShowScroll() {
  ConsoleState& state = State();
  Terminal& terminal = state.terminal;
  int top = std::max(1, 1 + terminal.row_offset);
  int bottom = kTextRows + terminal.row_offset;
  if (bottom == top) {
    EraseTerminalRow(top);
    return;
  }
  if (bottom < top) return;
  if (!terminal.region_set) {
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dr", top, bottom);
    state.out += sequence;
    terminal.region_set = true;
    signal_restore.region_set = 1;
    terminal.known_row = 0;
  }
  MoveTerminalCursor(bottom, 1);
  state.out += "\033D";  // index: at the bottom margin, scrolls the region
  terminal.drawn = true;
}

// Puts the terminal's cursor where the model's stands, so the operator sees
// it there between operations and the next program finds it there. Until
// something is drawn the cursor has not moved, and it stays untouched: a run
// that writes nothing (the quiet end) leaves no trace even when the cursor
// position was never learnt.
void ShowCursor() {
  ConsoleState& state = State();
  if (state.output != Output::kTerminal || !state.terminal.drawn) return;
  int terminal_row = state.screen.row() + state.terminal.row_offset;
  if (terminal_row < 1) return;
  MoveTerminalCursor(terminal_row,
                     std::min(state.screen.column(), state.terminal.columns));
}

// Plain lines: the text of each row as a line of its own, without its
// trailing blanks; a line end always ends a line, even an empty one, a wrap
// only when text stands in it.
class PlainLines final : public ScreenChanges {
 public:
  void CharacterPut(int, int, char byte) override {
    State().plain_line += Shown(byte);
  }
  void RowLeft(bool line_end) override {
    if (line_end || !State().plain_line.empty()) EndPlainLine();
  }
  void TextAreaScrolled() override {}
  void RowCleared(int) override {}
  // A text placed elsewhere is another plain line.
  void CursorMoved() override {
    if (!State().plain_line.empty()) EndPlainLine();
  }
};

// VT100/ANSI sequences that make the terminal's window show the model.
class TerminalView final : public ScreenChanges {
 public:
  void CharacterPut(int row, int column, char byte) override {
    ShowCharacter(row, column, byte);
  }
  void RowLeft(bool) override {}
  void TextAreaScrolled() override { ShowScroll(); }
  void RowCleared(int row) override {
    EraseTerminalRow(row + State().terminal.row_offset);
  }
  void CursorMoved() override {}
};

PlainLines plain_lines;
TerminalView terminal_view;

void SetOutput(ConsoleState& state, Output output) {
  state.output = output;
  switch (output) {
    case Output::kNone:
      state.screen.set_changes(nullptr);
      break;
    case Output::kPlain:
      state.screen.set_changes(&plain_lines);
      break;
    case Output::kTerminal:
      state.screen.set_changes(&terminal_view);
      break;
  }
}

// Asks the terminal where its cursor is: the cursor position report, read
// with echo and line editing off. Anything the operator typed ahead of the
// answer is consumed with it.
bool ReadTerminalCursor(int& row, int& column) {
  UniqueFd own_tty;
  if (const char* name = ttyname(STDOUT_FILENO)) {
    own_tty = OpenFd(name, O_RDWR | O_NOCTTY);
  }
  int tty_fd = own_tty.valid() ? own_tty.get() : STDOUT_FILENO;
  termios modes{};
  bool answered = false;
  // A run in the background of its terminal would be stopped by changing
  // the terminal's modes or reading from it, so it does not ask.
  pid_t foreground = tcgetpgrp(tty_fd);
  bool may_ask = foreground < 0 || foreground == getpgrp();
  if (may_ask && tcgetattr(tty_fd, &modes) == 0) {
    termios raw = modes;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    signal_restore.tty_fd = tty_fd;
    signal_restore.saved_modes = modes;
    signal_restore.raw_mode = 1;
    if (tcsetattr(tty_fd, TCSANOW, &raw) == 0) {
      State().out += "\x1b[6n";
      Flush();
      std::string answer;
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(kCursorReportTimeoutMs);
      while (State().output == Output::kTerminal &&
             WaitFor(tty_fd, POLLIN, deadline)) {
        char byte;
        ssize_t n = RetryOnEintr([&] { return read(tty_fd, &byte, 1); });
        if (n <= 0) break;
        answer += byte;
        if (byte != 'R') continue;
        std::size_t start_of_answer = answer.rfind("\x1b[");
        if (start_of_answer != std::string::npos &&
            std::sscanf(answer.c_str() + start_of_answer, "\x1b[%d;%dR", &row,
                        &column) == 2) {
          answered = true;
          break;
        }
      }
      tcsetattr(tty_fd, TCSANOW, &modes);
    }
    signal_restore.raw_mode = 0;
  }
  return answered;
}

// Places the 80 x 25 window on the terminal and the model's cursor in it.
// A terminal of 25 rows or more shows the window in its bottom 25 rows, or
// from the cursor's row down when the cursor stands higher, so the output
// above the cursor stays where it is. A smaller terminal shows the window's
// bottom rows: row 25 is its last row.
void OpenTerminal() {
  ConsoleState& state = State();
  Terminal& terminal = state.terminal;
  InstallSignalHandlers();  // before the modes change for the report
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    terminal.rows = size.ws_row;
    terminal.columns = size.ws_col;
  }
  int row = terminal.rows;
  int column = 1;
  if (!TestOverrides().start_cursor) {
    if (!ReadTerminalCursor(row, column)) {
      row = terminal.rows;
      column = 1;
    }
    row = std::clamp(row, 1, terminal.rows);
  }
  terminal.row_offset = terminal.rows >= kScreenRows
                            ? std::min(terminal.rows - kScreenRows, row - 1)
                            : terminal.rows - kScreenRows;
  state.screen.StartAt({row - terminal.row_offset, column});
}

}  // namespace

void ConsoleOpen() {
  ConsoleState& state = State();
  CloseOutputDescriptor(state);
  state = ConsoleState{};
  if (TestOverrides().console_detached) {
    SetOutput(state, Output::kNone);
  } else if (OutputNeverWaits()) {
    SetOutput(state, Output::kPlain);
    state.nonblocking = true;
  } else if (isatty(STDOUT_FILENO)) {
    SetOutput(state, Output::kTerminal);
    OpenOutputDescriptor(state);
    OpenTerminal();
  } else {
    SetOutput(state, Output::kPlain);
    OpenOutputDescriptor(state);
  }
  if (TestOverrides().start_cursor) {
    state.screen.StartAt(*TestOverrides().start_cursor);
  }
  Flush();
}

void ConsoleClose() {
  ConsoleState& state = State();
  if (state.output == Output::kPlain && !state.plain_line.empty()) {
    EndPlainLine();
  }
  if (state.output == Output::kTerminal) {
    if (state.terminal.region_set) {
      state.out += "\x1b[r";  // the whole window scrolls again
      state.terminal.region_set = false;
      state.terminal.known_row = 0;
    }
    ShowCursor();
  }
  Flush();
  SetOutput(state, Output::kNone);
  signal_restore.region_set = 0;
  RemoveSignalHandlers();
  CloseOutputDescriptor(state);
}

CursorPosition ConsoleCursor() { return State().screen.Cursor(); }

void ConsoleLocate(int row, int column) {
  State().screen.Locate(row, column);
  ShowCursor();
  Flush();
}

void ConsolePrint(std::initializer_list<std::string_view> pieces,
                  bool end_line) {
  State().screen.Print(pieces, end_line);
  ShowCursor();
  Flush();
}

void ConsoleClearTextArea() {
  State().screen.ClearTextArea();
  ShowCursor();
  Flush();
}

void ConsoleBell() {
  // Without a terminal the bell is dropped: the plain output holds texts only.
  ConsoleState& state = State();
  if (state.output != Output::kTerminal) return;
  state.out += '\a';
  Flush();
}

const Screen& ConsoleScreen() { return State().screen; }

}  // namespace echoback
