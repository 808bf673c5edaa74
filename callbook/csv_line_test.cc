#include "callbook/csv_line.h"

#include <gtest/gtest.h>

#include <string>

namespace echoback::callbook {
namespace {

TEST(ParseCsvLineTest, TakesTwoToFiveFieldsQuotedOrNot) {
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
      {"Q1ABC,John,", {"Q1ABC", "John", "", "", "", ""}},
      {"Q1ABC,John # not a comment",
       {"Q1ABC", "John # not a comment", "", "", "", ""}},
      // Quoted fields: commas and doubled quotes inside, blanks around.
      {"Q1ABC,John,\"Doe, Jr\",Springvale,ZZ",
       {"Q1ABC", "John", "", "Doe, Jr", "Springvale", "ZZ"}},
      {"\"Q1ABC\",\"anna\"", {"Q1ABC", "anna", "", "", "", ""}},
      {"Q1ABC,\"Bob \"\"the Builder\"\"\",\"O\"\"Neil, \"\"Jr\"\"\"",
       {"Q1ABC", "Bob \"the Builder\"", "", "O\"Neil, \"Jr\"", "", ""}},
      {"Q1ABC,\"\"\"\",\"\"", {"Q1ABC", "\"", "", "", "", ""}},
      {"Q1ABC, \"Ann\" ,\t\"Lee\"\t", {"Q1ABC", "Ann", "", "Lee", "", ""}},
      {"Q1ABC,\"a,b,c,d,e,f\"", {"Q1ABC", "a,b,c,d,e,f", "", "", "", ""}},
      {"Q1ABC,\"#1\",\"\"", {"Q1ABC", "#1", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    std::string unquoted;
    ParsedLine parsed = ParseCsvLine(c.line, unquoted);
    ASSERT_EQ(parsed.kind, LineKind::kRecord) << c.line;
    EXPECT_EQ(parsed.record.callsign, c.fields.callsign) << c.line;
    EXPECT_EQ(parsed.record.first_name, c.fields.first_name) << c.line;
    EXPECT_EQ(parsed.record.middle_initial, "") << c.line;
    EXPECT_EQ(parsed.record.last_name, c.fields.last_name) << c.line;
    EXPECT_EQ(parsed.record.city, c.fields.city) << c.line;
    EXPECT_EQ(parsed.record.state, c.fields.state) << c.line;
  }
}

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
      {"\"Q1ABC,John\"", LineKind::kMalformed},  // one field
      {"Q1ABC,John,Doe,Springvale,ZZ,extra", LineKind::kMalformed},
      {"Q1ABC,John,Doe,Springvale,\"ZZ\",\"\"", LineKind::kMalformed},
      // Quotes that do not close on the line: fields never span lines.
      {"Q1ABC,\"John", LineKind::kMalformed},
      {"Q1ABC,\"John,Doe", LineKind::kMalformed},
      {"Q1ABC,\"John\"\"", LineKind::kMalformed},
      {"Q1ABC,\"", LineKind::kMalformed},
      // A quote in a field that is not quoted, or text after the closing
      // quote: the continuation of a field that spanned lines looks so.
      {"Q1ABC,\"anna", LineKind::kMalformed},
      {"Q1ABC,an\"na", LineKind::kMalformed},
      {"Q1ABC,anna\"", LineKind::kMalformed},
      {"Smith\",Doe", LineKind::kMalformed},
      {"Q1ABC,\"Ann\"e,Lee", LineKind::kMalformed},
      {"Q1ABC,\"Ann\" \"Lee\"", LineKind::kMalformed},
  };
  for (const auto& c : cases) {
    std::string unquoted;
    EXPECT_EQ(ParseCsvLine(c.line, unquoted).kind, c.kind)
        << "line \"" << c.line << "\"";
  }
}

// One buffer serves line after line, as in the loader: each line's fields
// are right while that line is read, however long the lines before were.
TEST(ParseCsvLineTest, ReusesTheBufferOfUnquotedFields) {
  std::string unquoted;
  const std::string long_city(5000, 'C');
  ParsedLine first =
      ParseCsvLine("Q1A,\"A\"\"B\",\"x\",\"" + long_city + "\"\"\"", unquoted);
  ASSERT_EQ(first.kind, LineKind::kRecord);
  EXPECT_EQ(first.record.first_name, "A\"B");
  EXPECT_EQ(first.record.city, long_city + "\"");
  std::string line = "Q1B,\"C\"\"D\",\"E\"\"F\"";
  ParsedLine second = ParseCsvLine(line, unquoted);
  ASSERT_EQ(second.kind, LineKind::kRecord);
  EXPECT_EQ(second.record.first_name, "C\"D");
  EXPECT_EQ(second.record.last_name, "E\"F");
}

TEST(IsCsvHeaderTest, AFirstFieldWithoutADigit) {
  const struct {
    const char* line;
    bool header;
  } cases[] = {
      {"callsign,first name,last name,city,state", true},
      {"\"Call sign\",\"First, name\"", true},
      {" CALL , NAME", true},
      {",first name", true},
      {"Q1SEND,John", false},
      {"\"q1send\",John", false},
      {"callsign", false},               // one field: malformed
      {"callsign,a,b,c,d,e", false},     // six: malformed
      {"# callsign,first name", false},  // a comment
      {"callsign,\"first name", false},  // the quote does not close
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCsvHeader(c.line), c.header) << c.line;
  }
}

}  // namespace
}  // namespace echoback::callbook
