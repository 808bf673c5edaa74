#include "callbook/callbook.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace echoback::callbook {
namespace {

RecordView Record(std::string_view callsign, std::string_view first_name) {
  RecordView record;
  record.callsign = callsign;
  record.first_name = first_name;
  return record;
}

TEST(CallbookTest, CleansAndCutsFieldsToTheirAnswerWidths) {
  Callbook callbook;
  std::string long_name(60, 'L');
  RecordView record;
  record.callsign = " q1abc ";
  record.first_name = "  jo\r\nhn\x7f";
  record.middle_initial = "QX";
  record.last_name = long_name;
  record.city = "Spring\tvale";
  record.state = "zz";
  ASSERT_EQ(callbook.Add(record), Callbook::AddResult::kAdded);
  std::optional<RecordView> found = callbook.Find("Q1ABC");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->callsign, "Q1ABC");
  EXPECT_EQ(found->first_name, "JOHN");
  EXPECT_EQ(found->middle_initial, "Q");
  EXPECT_EQ(found->last_name, std::string(kLastNameWidth, 'L'));
  EXPECT_EQ(found->city, "Springvale");
  EXPECT_EQ(found->state, "zz");
}

TEST(CallbookTest, CutsFirstNamesAtElevenBytesWithoutTrailingBlanks) {
  const struct {
    const char* raw;
    const char* stored;
  } cases[] = {
      {"MAXIMILIANUS", "MAXIMILIANU"},
      {"ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"MARY ANN", "MARY ANN"},
      {"ANNA  MARIAX", "ANNA  MARIA"},
      {"ANNA MARIE      X", "ANNA MARIE"},
      {"\x01\x02\x1f", ""},
  };
  for (const auto& c : cases) {
    Callbook callbook;
    callbook.Add(Record("Q1ABC", c.raw));
    EXPECT_EQ(callbook.Find("Q1ABC")->first_name, c.stored) << c.raw;
  }
}

// Each field is cut at its own width, never inside a UTF-8 character; the
// look past the width that takes stays out of the stored texts.
TEST(CallbookTest, CutsEveryFieldAtACharacter) {
  const std::string last(kLastNameWidth - 1, 'L');
  const std::string city(kCityWidth - 3, 'C');
  const std::string state(kStateWidth - 1, 'S');
  const std::string raw_last = last + "\xC3\xA9";
  const std::string raw_city = city + "\xE2\x82\xAC\xE2\x82\xAC";
  const std::string raw_state = state + "\xF0\x9F\x93\xBB";
  RecordView record;
  record.callsign = "Q1ABC";
  record.first_name = "J\xC3\xBCrgen-Bj\xC3\xB6rn";
  record.middle_initial = "\xC3\x96";
  record.last_name = raw_last;
  record.city = raw_city;
  record.state = raw_state;
  Callbook callbook;
  ASSERT_EQ(callbook.Add(record), Callbook::AddResult::kAdded);
  std::optional<RecordView> found = callbook.Find("Q1ABC");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first_name, "J\xC3\xBCRGEN-BJ");
  EXPECT_EQ(found->middle_initial, "");
  EXPECT_EQ(found->last_name, last);
  EXPECT_EQ(found->city, city + "\xE2\x82\xAC");
  EXPECT_EQ(found->state, state);
}

TEST(CallbookTest, RejectsUnusableCallsigns) {
  for (const char* callsign : {"", "  ", "Q1 ABC", "Q1ABCDEFGHIJKLMN",
                               "Q1\xc3\x84X", "Q1ABCDEFGHIJKLM\xc3\x84"}) {
    Callbook callbook;
    EXPECT_EQ(callbook.Add(Record(callsign, "JOHN")),
              Callbook::AddResult::kRejected)
        << callsign;
    EXPECT_EQ(callbook.size(), 0u) << callsign;
  }
  Callbook callbook;
  EXPECT_EQ(callbook.Add(Record("Q1ABCDEFGHIJKLM", "JOHN")),
            Callbook::AddResult::kAdded);
  EXPECT_EQ(callbook.Add(Record("Q1\tABC", "JOHN")),
            Callbook::AddResult::kAdded);
  EXPECT_TRUE(callbook.Find("q1abc"));
}

TEST(CallbookTest, LaterRecordReplacesEarlierAcrossGrowth) {
  Callbook callbook;
  for (int i = 0; i < 5000; ++i) {
    std::string callsign = "Q";
    callsign += std::to_string(i);
    callbook.Add(Record(callsign, "FIRST"));
  }
  EXPECT_EQ(callbook.Add(Record("q17", "second")),
            Callbook::AddResult::kReplaced);
  EXPECT_EQ(callbook.size(), 5000u);
  EXPECT_EQ(callbook.Find("Q17")->first_name, "SECOND");
  EXPECT_EQ(callbook.Find("Q4999")->first_name, "FIRST");
  EXPECT_FALSE(callbook.Find("Q5000"));
  EXPECT_FALSE(callbook.Find(""));
  EXPECT_FALSE(Callbook().Find("Q1"));
}

// A dictionary tells texts apart by their first seven bytes and size where
// it can, and reads the texts where those agree.
TEST(CallbookTest, TellsApartTextsThatBeginAlike) {
  const char* names[] = {"JOHNSON",    "JOHNSONS", "JOHNSONSON",
                         "JOHNSONSEN", "JOHNSO",   "J"};
  Callbook callbook;
  auto add_all = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      std::string callsign = std::string(prefix) + std::to_string(i);
      RecordView record = Record(callsign, "A");
      record.last_name = names[i];
      record.city = names[std::size(names) - 1 - i];
      callbook.Add(record);
    }
  };
  auto check_all = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      std::optional<RecordView> found =
          callbook.Find(std::string(prefix) + std::to_string(i));
      ASSERT_TRUE(found) << prefix << i;
      EXPECT_EQ(found->last_name, names[i]);
      EXPECT_EQ(found->city, names[std::size(names) - 1 - i]);
    }
  };
  add_all("Q1A");
  callbook.FinishAdding();
  add_all("Q2A");
  check_all("Q1A");
  check_all("Q2A");
}

// Ids past one and two 7-bit groups, texts shared between records and
// fields, a table reserved too small, and adding after FinishAdding.
TEST(CallbookTest, KeepsEveryFieldOfManyRecordsSharingTexts) {
  Callbook callbook;
  callbook.Reserve(10);
  auto record_of = [](int i) {
    const std::string n = std::to_string(i);
    const std::string first = std::to_string(i % 300);
    const std::string last = std::to_string(i / 7);
    return std::array<std::string, 6>{"Q" + n, "F" + first, i % 2 ? "A" : "",
                                      "L" + n, "L" + last,  "ST"};
  };
  auto add = [&](int i) {
    std::array<std::string, 6> f = record_of(i);
    RecordView record{f[0], f[1], f[2], f[3], f[4], f[5]};
    return callbook.Add(record);
  };
  auto check = [&](int i) {
    std::array<std::string, 6> f = record_of(i);
    std::optional<RecordView> found = callbook.Find(f[0]);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->callsign, f[0]);
    EXPECT_EQ(found->first_name, f[1]);
    EXPECT_EQ(found->middle_initial, f[2]);
    EXPECT_EQ(found->last_name, f[3]);
    EXPECT_EQ(found->city, f[4]);
    EXPECT_EQ(found->state, f[5]);
  };
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(add(i), Callbook::AddResult::kAdded);
  callbook.FinishAdding();
  for (int i = 19990; i < 20010; ++i) add(i);
  EXPECT_EQ(callbook.size(), 20010u);
  for (int i = 0; i < 20010; i += 97) check(i);
  check(20009);
  EXPECT_FALSE(callbook.Find("Q20010"));
}

}  // namespace
}  // namespace echoback::callbook
