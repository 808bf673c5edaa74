/*
 * Runs ParseCsvLine over two tables of lines, one of records with their expected fields and one of
 * lines to skip or refuse. Failures print the line, which identifies the case.
 */
#include "callbook/csv_line.h"

#include <gtest/gtest.h>

namespace echoback::callbook {
namespace {

// The expected rows follow RecordView's order, so their third place is the middle initial and
// stays empty. Blanks around John survive, since parsing only splits, and a '#' later in the line
// is plain text.
TEST(ParseCsvLineTest, TakesTwoToFiveFields) {
  const struct {
    const char* line;
    RecordView fields;
  } cases[] = {
      {"Q1ABC,John", {"Q1ABC", "John", "", "", "", ""}},
      {"Q1ABC,John,Doe", {"Q1ABC", "John", "", "Doe", "", ""}},
      {"Q1ABC,John,Doe,Springvale",
       {"Q1ABC", "John", "", "Doe", "Springvale", ""}},
      {"Q1ABC, John ,Doe,Springvale,ZZ",
       {"Q1ABC", " John ", "", "Doe", "Springvale", "ZZ"}},
      {"Q1ABC,,Doe", {"Q1ABC", "", "", "Doe", "", ""}},
      {"Q1ABC,John # not a comment",
       {"Q1ABC", "John # not a comment", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    ParsedLine parsed = ParseCsvLine(c.line);
    // Ends the test on a wrong kind, as the fields would then mean nothing.
    ASSERT_EQ(parsed.kind, LineKind::kRecord) << c.line;
    EXPECT_EQ(parsed.record.callsign, c.fields.callsign) << c.line;
    EXPECT_EQ(parsed.record.first_name, c.fields.first_name) << c.line;
    EXPECT_EQ(parsed.record.middle_initial, "") << c.line;
    EXPECT_EQ(parsed.record.last_name, c.fields.last_name) << c.line;
    EXPECT_EQ(parsed.record.city, c.fields.city) << c.line;
    EXPECT_EQ(parsed.record.state, c.fields.state) << c.line;
  }
}

// Quotes do not protect a comma: "Doe, Jr" splits in two, which makes six fields and a malformed
// line.
TEST(ParseCsvLineTest, SortsOutCommentsBlanksAndMalformedLines) {
  const struct {
    const char* line;
    LineKind kind;
  } cases[] = {
      {"", LineKind::kNothing},
      {"  \t ", LineKind::kNothing},
      {"# callsign,first name", LineKind::kNothing},
      {"   # indented comment", LineKind::kNothing},
      {"Q1ABC", LineKind::kMalformed},
      {"Q1ABC,John,Doe,Springvale,ZZ,extra", LineKind::kMalformed},
      {"Q1ABC,John,\"Doe, Jr\",Springvale,ZZ", LineKind::kMalformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCsvLine(c.line).kind, c.kind) << "line \"" << c.line << "\"";
  }
}

}  // namespace
}  // namespace echoback::callbook
