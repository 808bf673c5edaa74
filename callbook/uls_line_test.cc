/*
 * Checks ParseUlsLine on a full "EN" record, on one of the least length, and on lines that must
 * yield no record.
 */
#include "callbook/uls_line.h"

#include <gtest/gtest.h>

namespace echoback::callbook {
namespace {

TEST(ParseUlsLineTest, TakesTheFieldsOfAnEnRecord) {
  // Field 8 (the whole name) and field 12 (JR) adjoin the fields taken, so an index off by one
  // shows.
  ParsedLine parsed = ParseUlsLine(
      "EN|4000001|||Q1ABC|L|L00000001|DOE, JOHN Q|JOHN|Q|DOE|JR|||"
      "|1 MAIN ST|SPRINGVALE|ZZ|99999|||000|0099999999|I||||||");
  ASSERT_EQ(parsed.kind, LineKind::kRecord);
  EXPECT_EQ(parsed.record.callsign, "Q1ABC");
  EXPECT_EQ(parsed.record.first_name, "JOHN");
  EXPECT_EQ(parsed.record.middle_initial, "Q");
  EXPECT_EQ(parsed.record.last_name, "DOE");
  EXPECT_EQ(parsed.record.city, "SPRINGVALE");
  EXPECT_EQ(parsed.record.state, "ZZ");
}

TEST(ParseUlsLineTest, EighteenFieldsAreEnough) {
  // ST is field 18 and ends the line without a bar; the empty fields before it still count.
  ParsedLine parsed = ParseUlsLine("EN|1|||Q2X||||ANN||LEE||||||TOWN|ST");
  ASSERT_EQ(parsed.kind, LineKind::kRecord);
  EXPECT_EQ(parsed.record.callsign, "Q2X");
  EXPECT_EQ(parsed.record.first_name, "ANN");
  EXPECT_EQ(parsed.record.state, "ST");
}

// The type is matched by case, so "en" is another record; the line ending at TOWN has 17 fields,
// one too few.
TEST(ParseUlsLineTest, SortsOutLinesThatAreNoEnRecord) {
  const struct {
    const char* line;
    LineKind kind;
  } cases[] = {
      {"", LineKind::kNothing},
      {"HD|4000001|||Q1ABC|A|HA|01/01/2020", LineKind::kOtherRecord},
      {"AM|4000001|||Q1ABC|E|D|6", LineKind::kOtherRecord},
      {"en|1|||Q2X||||ANN||LEE||||||TOWN|ST", LineKind::kOtherRecord},
      {"EN", LineKind::kMalformed},
      {"EN|1|||Q2X||||ANN||LEE||||||TOWN", LineKind::kMalformed},
      {"garbage without bars", LineKind::kOtherRecord},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseUlsLine(c.line).kind, c.kind) << "line \"" << c.line << "\"";
  }
}

}  // namespace
}  // namespace echoback::callbook
