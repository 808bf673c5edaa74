#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/console_cursor_report.h"
#include "platform/console_give_back.h"
#include "platform/posix_fd.h"

namespace echoback {

namespace {

constexpr auto kCursorReportTimeout = std::chrono::milliseconds(250);

}  // namespace

std::optional<CursorPosition> ReadTerminalCursor(ConsoleOutput& output) {
  UniqueFd own_tty;
  if (const char* name = ttyname(STDOUT_FILENO)) {
    own_tty = OpenFd(name, O_RDWR | O_NOCTTY);
  }
  int tty_fd = own_tty.valid() ? own_tty.get() : STDOUT_FILENO;
  pid_t foreground = tcgetpgrp(tty_fd);
  if (foreground >= 0 && foreground != getpgrp()) return std::nullopt;
  termios modes{};
  if (tcgetattr(tty_fd, &modes) != 0) return std::nullopt;
  termios raw = modes;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  std::optional<CursorPosition> cursor;
  GiveBackModes(tty_fd, &modes);
  if (tcsetattr(tty_fd, TCSANOW, &raw) == 0) {
    *output.pending() += "\x1b[6n";
    bool asked = output.Flush();
    std::string answer;
    const auto deadline =
        std::chrono::steady_clock::now() + kCursorReportTimeout;
    while (asked && WaitFor(tty_fd, POLLIN, deadline)) {
      char byte;
      ssize_t n = RetryOnEintr([&] { return read(tty_fd, &byte, 1); });
      if (n <= 0) break;
      answer += byte;
      if (byte != 'R') continue;
      std::size_t start_of_answer = answer.rfind("\x1b[");
      CursorPosition position;
      if (start_of_answer != std::string::npos &&
          std::sscanf(answer.c_str() + start_of_answer, "\x1b[%d;%dR",
                      &position.row, &position.column) == 2) {
        cursor = position;
        break;
      }
    }
    tcsetattr(tty_fd, TCSANOW, &modes);
  }
  GiveBackModes(tty_fd, nullptr);
  return cursor;
}

}  // namespace echoback
