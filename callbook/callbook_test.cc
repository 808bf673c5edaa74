/*
 * Builds callbooks in memory through CallbookBuilder and reads them back with Callbook::Find, so
 * that cleaning, merging, the key table and the text dictionary are checked together by what a
 * lookup returns. Records go in with Add, which tells whether it took them; EndSource closes one
 * source's count of replacements, and Build yields the callbook with those counts. The tests share
 * no state: they go from single records and field widths to callbooks large enough to be built in
 * several sorted runs.
 */
#include "callbook/callbook.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "callbook/callbook_builder.h"

namespace echoback::callbook {
namespace {

// The other fields keep their defaults. Both arguments are views, so a string passed as a
// temporary must live until the record has been added, which it does when Record is called within
// the Add expression.
RecordView Record(std::string_view callsign, std::string_view first_name) {
  RecordView record;
  record.callsign = callsign;
  record.first_name = first_name;
  return record;
}

// What Add answers is dropped here, so a refused record shows only as a Find that comes back
// empty.
Callbook BuiltFrom(std::initializer_list<RecordView> records) {
  CallbookBuilder builder;
  for (const RecordView& record : records) builder.Add(record);
  return builder.Build().callbook;
}

TEST(CallbookTest, CleansAndCutsFieldsToTheirAnswerWidths) {
  CallbookBuilder builder;
  std::string long_name(60, 'L');
  RecordView record;
  record.callsign = " q1abc ";
  // Leading blanks go, and CR, LF and DEL are taken out without a blank in their place, so the two
  // halves join as JOHN.
  record.first_name = "  jo\r\nhn\x7f";
  record.middle_initial = "QX";
  record.last_name = long_name;
  // The tab vanishes as the line break in the first name does. City and state keep their case,
  // unlike callsign and first name, which are raised to upper case.
  record.city = "Spring\tvale";
  record.state = "zz";
  ASSERT_TRUE(builder.Add(record));
  Callbook callbook = builder.Build().callbook;
  std::optional<FoundRecord> found = callbook.Find("Q1ABC");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->callsign, "Q1ABC");
  EXPECT_EQ(found->first_name, "JOHN");
  EXPECT_EQ(found->middle_initial, "Q");
  EXPECT_EQ(found->last_name, std::string(kLastNameWidth, 'L'));
  EXPECT_EQ(found->city, "Springvale");
  EXPECT_EQ(found->state, "zz");
}

// Trimming has to follow the cut as well: "ANNA MARIE      X" cut at 11 bytes ends in a blank that
// was inside the raw text. Blanks between words stay as they are, two in a row included.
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
    EXPECT_EQ(BuiltFrom({Record("Q1ABC", c.raw)}).Find("Q1ABC")->first_name,
              c.stored)
        << c.raw;
  }
}

// Each field is cut at its own width, never inside a UTF-8 character; the
// look past the width that takes stays out of the stored texts.
TEST(CallbookTest, CutsEveryFieldAtACharacter) {
  const std::string last(kLastNameWidth - 1, 'L');
  const std::string city(kCityWidth - 3, 'C');
  const std::string state(kStateWidth - 1, 'S');
  // The two-byte character begins on the last byte that fits, so it goes whole and one byte of the
  // width stays unused.
  const std::string raw_last = last + "\xC3\xA9";
  // The first three-byte character ends exactly at the width and stays; the second begins right
  // behind it and is dropped without touching the first.
  const std::string raw_city = city + "\xE2\x82\xAC\xE2\x82\xAC";
  const std::string raw_state = state + "\xF0\x9F\x93\xBB";
  RecordView record;
  record.callsign = "Q1ABC";
  // The second two-byte character takes bytes 10 and 11 counted from 0, across the cut at 11, so
  // 10 bytes remain. Upper-casing leaves the bytes of the first one alone.
  record.first_name = "J\xC3\xBCrgen-Bj\xC3\xB6rn";
  // Two bytes cannot fit a width of one, so the field ends up empty while the record is still
  // taken.
  record.middle_initial = "\xC3\x96";
  record.last_name = raw_last;
  record.city = raw_city;
  record.state = raw_state;
  Callbook callbook = BuiltFrom({record});
  std::optional<FoundRecord> found = callbook.Find("Q1ABC");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first_name, "J\xC3\xBCRGEN-BJ");
  EXPECT_EQ(found->middle_initial, "");
  EXPECT_EQ(found->last_name, last);
  EXPECT_EQ(found->city, city + "\xE2\x82\xAC");
  EXPECT_EQ(found->state, state);
}

// A callsign is refused rather than cut, since a shortened one would name another station: 16
// bytes fail where 15 pass, and so does a valid 15-byte start with a non-ASCII character behind
// it. An inner blank refuses the record, whereas an inner tab is dropped before the check.
TEST(CallbookTest, RejectsUnusableCallsigns) {
  for (const char* callsign : {"", "  ", "Q1 ABC", "Q1ABCDEFGHIJKLMN",
                               "Q1\xc3\x84X", "Q1ABCDEFGHIJKLM\xc3\x84"}) {
    CallbookBuilder builder;
    EXPECT_FALSE(builder.Add(Record(callsign, "JOHN"))) << callsign;
    EXPECT_EQ(builder.Build().callbook.size(), 0u) << callsign;
  }
  CallbookBuilder builder;
  EXPECT_TRUE(builder.Add(Record("Q1ABCDEFGHIJKLM", "JOHN")));
  EXPECT_TRUE(builder.Add(Record("Q1\tABC", "JOHN")));
  Callbook callbook = builder.Build().callbook;
  EXPECT_TRUE(callbook.Find("q1abc"));
  EXPECT_EQ(callbook.Find("q1abcdefghijklm")->callsign, "Q1ABCDEFGHIJKLM");
}

// Runs of records are sorted and merged: a later record of a callsign wins
// within a run, across runs and across sources, whether its callsign packs
// into a key or not, and is counted for the source it comes from.
TEST(CallbookTest, LaterRecordReplacesEarlierWithinAndAcrossRunsAndSources) {
  // Enough records to fill a whole tier of runs and leave 5000 over for later ones.
  constexpr std::size_t kCallsigns =
      RecordRuns::kRunRecords * RecordRuns::kTierRuns + 5000;
  CallbookBuilder builder;
  for (std::size_t i = 0; i < kCallsigns; ++i) {
    builder.Add(Record("Q" + std::to_string(i), "FIRST"));
  }
  // Q17 went into the first run, merged into a tier since; this replaces it
  // from the last run.
  builder.Add(Record("q17", "second"));
  // The dots lie outside the key alphabet and 14 bytes exceed its 12, so PackCallsign returns
  // nullopt for this callsign.
  builder.Add(Record("Q1.LONGER.CALL", "FIRST"));
  builder.Add(Record("Q1.LONGER.CALL", "SECOND"));
  builder.EndSource();
  builder.Add(Record("Q4999", "third"));
  builder.Add(Record("Q4999", "fourth"));
  builder.Add(Record("q1.longer.call", "third"));
  builder.Add(Record("Q1NEW", "NEW"));
  CallbookBuilder::Built built = builder.Build();
  const Callbook& callbook = built.callbook;
  // The first source replaces Q17 and the long callsign once each. The second replaces Q4999
  // twice, its own earlier record included, and the long callsign once; Q1NEW replaces nothing.
  EXPECT_EQ(built.replaced, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(callbook.size(), kCallsigns + 2);
  EXPECT_EQ(callbook.Find("Q17")->first_name, "SECOND");
  EXPECT_EQ(callbook.Find("Q4999")->first_name, "FOURTH");
  EXPECT_EQ(callbook.Find("Q1.LONGER.CALL")->first_name, "THIRD");
  EXPECT_EQ(callbook.Find("Q1NEW")->first_name, "NEW");
  EXPECT_EQ(callbook.Find("Q0")->first_name, "FIRST");
  EXPECT_EQ(callbook.Find("Q" + std::to_string(kCallsigns - 1))->first_name,
            "FIRST");
  EXPECT_FALSE(callbook.Find("Q" + std::to_string(kCallsigns)));
  EXPECT_FALSE(callbook.Find("Q1.LONGER.CAL"));
  EXPECT_FALSE(callbook.Find(""));
  EXPECT_FALSE(Callbook().Find("Q1"));
}

// A dictionary tells texts apart by their first seven bytes and size where
// it can, and reads the texts where those agree.
TEST(CallbookTest, TellsApartTextsThatBeginAlike) {
  const char* names[] = {"JOHNSON",    "JOHNSONS", "JOHNSONSON",
                         "JOHNSONSEN", "JOHNSO",   "J"};
  CallbookBuilder builder;
  auto add_all = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      std::string callsign = std::string(prefix) + std::to_string(i);
      RecordView record = Record(callsign, "A");
      record.last_name = names[i];
      // With six names the reversed index never equals i, so a record's last name and city always
      // differ and a swap of the two would show.
      record.city = names[std::size(names) - 1 - i];
      builder.Add(record);
    }
  };
  add_all("Q1A");
  // Adds the same texts under new callsigns, so both sets of records must lead to the texts stored
  // first.
  add_all("Q2A");
  Callbook callbook = builder.Build().callbook;
  auto check_all = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      std::optional<FoundRecord> found =
          callbook.Find(std::string(prefix) + std::to_string(i));
      ASSERT_TRUE(found) << prefix << i;
      EXPECT_EQ(found->last_name, names[i]);
      EXPECT_EQ(found->city, names[std::size(names) - 1 - i]);
    }
  };
  check_all("Q1A");
  check_all("Q2A");
}

// Ids of many widths, texts shared between records and fields, and
// records replaced and added in the last run.
TEST(CallbookTest, KeepsEveryFieldOfManyRecordsSharingTexts) {
  CallbookBuilder builder;
  auto record_of = [](int i) {
    const std::string n = std::to_string(i);
    const std::string first = std::to_string(i % 300);
    const std::string last = std::to_string(i / 7);
    // Last names are distinct while seven records in a row share a city, and cities reuse last
    // names: record 700 has city L100, the last name of record 100. Even records have an empty
    // middle initial.
    return std::array<std::string, 6>{"Q" + n, "F" + first, i % 2 ? "A" : "",
                                      "L" + n, "L" + last,  "ST"};
  };
  auto add = [&](int i) {
    std::array<std::string, 6> f = record_of(i);
    RecordView record{f[0], f[1], f[2], f[3], f[4], f[5]};
    return builder.Add(record);
  };
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(add(i));
  builder.EndSource();
  // The first ten repeat records of the first source and the last ten are new, hence 20010 in all.
  for (int i = 19990; i < 20010; ++i) add(i);
  Callbook callbook = builder.Build().callbook;
  auto check = [&](int i) {
    std::array<std::string, 6> f = record_of(i);
    std::optional<FoundRecord> found = callbook.Find(f[0]);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->callsign, f[0]);
    EXPECT_EQ(found->first_name, f[1]);
    EXPECT_EQ(found->middle_initial, f[2]);
    EXPECT_EQ(found->last_name, f[3]);
    EXPECT_EQ(found->city, f[4]);
    EXPECT_EQ(found->state, f[5]);
  };
  EXPECT_EQ(callbook.size(), 20010u);
  // An odd step reaches records with and without a middle initial. It stops at 19982, short of the
  // second source, so the last added record is checked by itself.
  for (int i = 0; i < 20010; i += 97) check(i);
  check(20009);
  EXPECT_FALSE(callbook.Find("Q20010"));
}

}  // namespace
}  // namespace echoback::callbook
