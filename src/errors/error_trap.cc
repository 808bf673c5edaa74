/*
 * Turns a failure number into its message on the console and appends a record of the failure to a
 * log. The screen looks the text up in a fixed table, while the log record carries only the
 * number, the caller's note and the last file name. The two do not call each other; both format
 * the number with NumberText, which puts a blank before a positive number.
 */
#include "errors/error_trap.h"

#include <algorithm>
#include <array>

#include "platform/console.h"
#include "platform/files.h"
#include "text/text.h"
#include "text/text_file.h"

namespace echoback {

namespace {

struct ErrorEntry {
  int number;
  std::string_view text;
};

// Gaps in the numbering, such as 15 and 60, are numbers without a text. The array size has to
// follow the entries: with too few, the remainder would be filled with number 0 and an empty text.
constexpr std::array<ErrorEntry, 63> kErrorTexts = {{
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram NOT defined"},
    {37, "Argument-count mismatch"},
    {38, "Array NOT defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File NOT found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
    {81, "Invalid name"},
    {82, "Table not found"},
    {83, "Index not found"},
    {84, "Invalid column"},
    {85, "No current record"},
    {86, "Duplicate value for unique index"},
    {87, "Invalid operation on null index"},
    {88, "Database needs repair"},
}};

constexpr std::string_view kErrorLog = "ERROR.LOG";

}  // namespace

std::string_view ErrorText(int number) {
  auto entry = std::find_if(
      kErrorTexts.begin(), kErrorTexts.end(),
      [number](const ErrorEntry& e) { return e.number == number; });
  // The view refers to a string literal, so it stays valid after the call.
  return entry == kErrorTexts.end() ? std::string_view() : entry->text;
}

void ShowErrorScreen(int number) {
  ConsoleClearTextArea();
  // For 53 the pieces join to "Execution Error # 53  File NOT found"; for 60, which has no entry,
  // the line ends after the two blanks.
  ConsoleLocate(12, 12);
  // A number printed as an item is its number text and one more blank.
  ConsolePrint(
      {"Execution Error #", NumberText(number) + " ", " ", ErrorText(number)},
      true);
}

void AppendErrorLog(int number, std::string_view abort_note,
                    std::string_view last_file_opened) {
  Channel channel = OpenFile(Text(kErrorLog), FileMode::kAppend);
  WriteLine(channel, "*** Echoback *** Execution error #" + NumberText(number));
  WriteLine(channel, "");
  // An empty note still gives its blank line, whereas an empty file name drops its line, so a
  // record has four or five lines.
  WriteLine(channel, abort_note);
  if (!last_file_opened.empty()) {
    WriteLine(channel, Join({"Last file opened ", last_file_opened}));
  }
  // The fuzz target for the whole run expects a log to end with exactly these 66 dashes and a line
  // end.
  WriteLine(channel, Text(66, '-'));
  CloseFile(channel);
}

}  // namespace echoback
