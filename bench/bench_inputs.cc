/*
 * Makes mail-like text that is the same on each run: every generator is seeded from the arguments,
 * and values are taken with a plain %, whose results do not depend on the standard library as
 * those of its distributions do. Messages draws from its own generator the seeds it hands to
 * PathLine and BodyLines. The draws form one sequence, so adding or removing one changes the text
 * after it.
 */
#include "bench_inputs.h"

#include <initializer_list>
#include <random>

namespace echoback::bench {

namespace {

constexpr std::string_view kWords[] = {
    "the",  "quick",   "brown",   "fox",     "jumps", "over", "a",
    "lazy", "dog",     "packets", "hop",     "from",  "node", "to",
    "band", "mailbox", "keeps",   "forward", "copy",  "run",  "tonight"};
// The draws below use a literal 4, which has to follow the number of entries here.
constexpr std::string_view kHubs[] = {".#NRW.DEU.EU", ".#BAY.DEU.EU",
                                      ".#OE8.AUT.EU", ".#ZH.CHE.EU"};

std::string Call(std::mt19937& random) {
  std::string call(1, 'Q');
  call += static_cast<char>('0' + random() % 10);
  for (unsigned i = 0, n = 2 + random() % 2; i < n; ++i) {
    call += static_cast<char>('A' + random() % 26);
  }
  return call;
}

void Add(std::string& text, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) text += piece;
}

}  // namespace

std::string BodyLines(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string body;
  std::string line;
  unsigned lines_in_paragraph = 0;
  // Only finished lines count, and the one still being filled at the end is dropped, so the text
  // ends with CR LF. The last step adds at most 76 bytes (72, CR LF, an empty line): size 1100
  // gives at most 1175.
  while (body.size() < size) {
    std::string_view word = kWords[random() % std::size(kWords)];
    // The 1 is the joining space: at 66 characters "band" still fits (71), "tonight" (74) starts a
    // new line.
    if (line.size() + 1 + word.size() > 72) {
      Add(body, {line, "\r\n"});
      line.clear();
      if (++lines_in_paragraph == 3 + random() % 6) {
        body += "\r\n";
        lines_in_paragraph = 0;
      }
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  return body;
}

std::string ShortLines(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string lines;
  while (lines.size() < size) {
    for (unsigned i = 0, n = 6 + random() % 6; i < n; ++i) {
      if (i > 0) lines += ' ';
      lines += kWords[random() % std::size(kWords)];
    }
    lines += "\r\n";
  }
  return lines;
}

std::string PathLine(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string path = "Path: ";
  while (path.size() < length) {
    path += '!';
    path += Call(random);
    path += kHubs[random() % 4];
  }
  // Cuts the last hop wherever the length falls; the caller adds the line end.
  path.resize(length);
  return path;
}

std::string Messages(std::size_t count) {
  // The count is the seed, so a longer input does not begin with the text of a shorter one.
  std::mt19937 random(static_cast<unsigned>(count));
  std::string input;
  for (std::size_t m = 0; m < count; ++m) {
    std::string hub = "Q1HUB";
    hub += kHubs[random() % 4];
    std::string sender = Call(random);
    std::string id = std::to_string(100000 + random() % 900000);
    Add(input, {"From    : ", sender, " @ ", hub, "\r\n"});
    Add(input, {"To      : Q9ECHO @ Q9BOARD.#HH.DEU.EU\r\n"});
    Add(input, {"Msgid   : ", id, "_Q1HUB\r\n"});
    Add(input, {"Date    : 22.12.26 18:20\r\n", "Subject : echo test\r\n"});
    Add(input, {PathLine(420, random()), "\r\n"});
    for (int hop = 0; hop < 5; ++hop) {
      std::string number = std::to_string(random() % 100000);
      Add(input, {"R:261222/1820z ", number, "@", hub, " LinkNode 6.0\r\n"});
    }
    // The body brings its own final CR LF, so the next "From" starts a line.
    Add(input, {"\r\n", BodyLines(1100, random())});
  }
  return input;
}

}  // namespace echoback::bench
