/*
 * Runs LoadCallbookFiles on real files and checks what comes back: the counts in each FileSummary,
 * the records that Callbook::Find returns, and the lines of DescribeLoad. Each test writes its
 * files through the LoaderTest fixture, whose folder they share only within that test. Input
 * ranges from an empty file to ones much larger than a single read, so that cutting a file into
 * pieces, parsing on two threads and storing in order are exercised as well as the line formats.
 * Failures to open are tested last, both as exceptions and as files left out.
 */
#include "callbook/loader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace echoback::callbook {
namespace {

// GoogleTest builds a new fixture for each test, so a name such as EN.dat can be used in several
// tests without one seeing another's file.
class LoaderTest : public ::testing::Test {
 protected:
  // The bytes go to the file as given, so a test controls line ends, byte order marks and a
  // missing final line end. Returns the full path, which is what the loader takes and repeats in
  // its summaries.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_.path() / name).string();
    echoback::testing::WriteBytes(path, bytes);
    return path;
  }

  echoback::testing::ScopedTempDir dir_;
};

// Six lines: an EN record for Q1ABC, an HD record, two EN records for Q2XY with a line too short
// between them, and one with an empty callsign. The ends mix CR LF and LF, and the last line has
// none, so it is read only if the end of the file closes a line too.
constexpr char kEnRecords[] =
    "EN|4000001|||Q1ABC|L|L00000001|DOE, JOHN Q|JOHN|Q|DOE|||||1 MAIN "
    "ST|SPRINGVALE|ZZ|99999|||000|0099999999|I||||||\r\n"
    "HD|4000001|||Q1ABC|A|HA|01/01/2020\r\n"
    "EN|4000002|||Q2XY|L|L00000002|ROE, MARY|MARY||ROE|||||2 ELM "
    "ST|LAKETON|YY|88888|||000|0088888888|I||||||\n"
    "EN|4000003|||Q3BAD|L\r\n"
    "EN|4000004|||Q2XY|L|L00000004|ROE, MARIA|MARIA||ROE|||||2 ELM "
    "ST|LAKETON|YY|88888|||000|0088888888|I||||||\r\n"
    "EN|4000005||||L|L00000005|NO CALL|NED||NOCALL|||||||XX|||||||||||";

TEST_F(LoaderTest, ReadsEnDatWithMixedLineEndsAndCountsWhatItSkips) {
  LoadResult result = LoadCallbookFiles({Write("EN.dat", kEnRecords)});
  ASSERT_EQ(result.files.size(), 1u);
  const FileSummary& file = result.files[0];
  EXPECT_EQ(file.format, FileFormat::kUls);
  // Q1ABC and both Q2XY records are stored, and the second Q2XY counts again under replaced. So 3
  // records less 1 replaced leave the 2 callsigns of the callbook.
  EXPECT_EQ(file.records, 3u);
  EXPECT_EQ(file.replaced, 1u);
  EXPECT_EQ(file.other_records, 1u);
  EXPECT_EQ(file.malformed, 2u);  // too few fields; no call sign
  EXPECT_EQ(result.callbook.size(), 2u);
  EXPECT_EQ(result.callbook.Find("Q1ABC")->first_name, "JOHN");
  EXPECT_EQ(result.callbook.Find("Q1ABC")->city, "SPRINGVALE");
  EXPECT_EQ(result.callbook.Find("Q2XY")->first_name, "MARIA");
  std::vector<std::string> lines = DescribeLoad(result);
  // One line for the file and one of totals. There is no warning, since 2 malformed lines of 6 are
  // not more than half.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("(EN.dat): 3 records, 1 replacing earlier ones; "
                          "skipped 1 records of other types and 2 malformed "
                          "lines"),
            std::string::npos)
      << lines[0];
  // Only the beginning is compared, because the line ends with the measured time.
  EXPECT_EQ(lines[1].rfind("loaded 2 callsigns from 1 file in ", 0), 0u)
      << lines[1];
}

TEST_F(LoaderTest, ReadsCsvAndLetsALaterFileReplaceRecords) {
  std::string uls = Write("EN.dat", kEnRecords);
  // The first line looks like a header but starts with '#', so it is passed over as a comment.
  // "lonely" has no second field and is the one malformed line; "q9zz" is found as Q9ZZ below, and
  // Q8LAST ends the file without a line end.
  std::string csv = Write("extra.csv",
                          "# callsign,first name,last name,city,state\r\n"
                          "\r\n"
                          "q9zz,Pat,Smith,Hilltown,WW\r\n"
                          "Q1ABC,Jack\n"
                          "lonely\n"
                          "Q8LAST,Lee");
  LoadResult result = LoadCallbookFiles({uls, csv});
  ASSERT_EQ(result.files.size(), 2u);
  const FileSummary& file = result.files[1];
  EXPECT_EQ(file.format, FileFormat::kCsv);
  EXPECT_EQ(file.records, 3u);
  // The summary that counts a replacement is that of the file holding the newer record: Q1ABC came
  // from EN.dat, but extra.csv replaced it.
  EXPECT_EQ(file.replaced, 1u);
  EXPECT_EQ(file.malformed, 1u);
  // First names are stored in capitals, while last names keep their case, as "Smith" shows.
  EXPECT_EQ(result.callbook.Find("Q1ABC")->first_name, "JACK");
  EXPECT_EQ(result.callbook.Find("Q9ZZ")->last_name, "Smith");
  EXPECT_EQ(result.callbook.Find("Q9ZZ")->state, "WW");
  EXPECT_EQ(result.callbook.Find("Q8LAST")->first_name, "LEE");
  // The other order lets EN.dat win.
  EXPECT_EQ(LoadCallbookFiles({csv, uls}).callbook.Find("Q1ABC")->first_name,
            "JOHN");
}

// Each line is a file's only record after a header, so that the header is
// skipped in every case and the record is judged alone.
TEST_F(LoaderTest, ReadsCsvFieldsAsCsvAndCutsNamesAtACharacter) {
  // A quote inside an unquoted field, or a quoted field never closed, makes the line malformed.
  // The cut cases rest on a first name holding 11 bytes: "JÜRGEN-BJ" takes 10 in UTF-8, so the two
  // bytes of the next letter would make 12 and it is dropped whole, while in "JÜRGEN-BÖ" that
  // letter ends at exactly 11. In Latin-1 the same letters take one byte each, so "R" still fits
  // after them. Only ASCII letters are raised to capitals: the bytes of a "ü" stay as they were.
  const struct {
    const char* line;
    const char* callsign;  // nullptr: malformed
    const char* first_name;
    const char* last_name;
    const char* city;
  } cases[] = {
      {"Q1A,anna", "Q1A", "ANNA", "", ""},
      {"\"Q1A\",\"anna\"", "Q1A", "ANNA", "", ""},
      {"Q1A,Jack,\"Doe, Jr\",\"Spring, Vale\"", "Q1A", "JACK", "Doe, Jr",
       "Spring, Vale"},
      {"Q1A,\"Bo \"\"Bob\"\"\",O\"\"Neil", nullptr, "", "", ""},
      {"Q1A,\"Bo \"\"Bob\"\"\",\"O'Neil\"", "Q1A", "BO \"BOB\"", "O'Neil", ""},
      {"Q1A, \" anna \" ,Lee", "Q1A", "ANNA", "Lee", ""},
      {"Q1A,\"anna", nullptr, "", "", ""},
      {"Q1A,\"anna,Lee", nullptr, "", "", ""},
      // UTF-8 names cut before the character that does not fit.
      {"Q1A,J\xC3\xBCrgen-Bj\xC3\xB6rn,M\xC3\xBCller", "Q1A",
       "J\xC3\xBCRGEN-BJ", "M\xC3\xBCller", ""},
      {"Q1A,J\xC3\xBCrgen-B\xC3\xB6rn", "Q1A", "J\xC3\xBCRGEN-B\xC3\xB6", "",
       ""},
      {"Q1A,Ann,Lee,Saint-\xC3\x89tienne-du-Rouvray-et-M\xC3\xA9nil-"
       "No\xC3\xABl",
       "Q1A", "ANN", "Lee",
       "Saint-\xC3\x89tienne-du-Rouvray-et-M\xC3\xA9nil-No"},
      // Latin-1 bytes are kept, and cut, as bytes.
      {"Q1A,J\xFCrgen-Bj\xF6rnX,M\xFCller", "Q1A", "J\xFCRGEN-BJ\xF6R",
       "M\xFCller", ""},
  };
  for (const auto& c : cases) {
    // The header also settles the format before the case's line is reached. Each case writes
    // local.csv anew, so the counts below belong to one line.
    std::string path = Write(
        "local.csv", std::string("callsign,first name\r\n") + c.line + "\r\n");
    LoadResult result = LoadCallbookFiles({path});
    const FileSummary& file = result.files[0];
    EXPECT_TRUE(file.header_skipped) << c.line;
    // The header is not counted as malformed, so the single count is the case's own line.
    if (c.callsign == nullptr) {
      EXPECT_EQ(file.malformed, 1u) << c.line;
      EXPECT_EQ(result.callbook.size(), 0u) << c.line;
      continue;
    }
    EXPECT_EQ(file.records, 1u) << c.line;
    std::optional<FoundRecord> found = result.callbook.Find(c.callsign);
    // Stops the test when nothing was found, since the lines below dereference the result.
    ASSERT_TRUE(found) << c.line;
    EXPECT_EQ(found->first_name, c.first_name) << c.line;
    EXPECT_EQ(found->last_name, c.last_name) << c.line;
    EXPECT_EQ(found->city, c.city) << c.line;
  }
}

// Only the first line that is no comment can be a header, and only in CSV;
// a byte order mark before it is dropped.
TEST_F(LoaderTest, SkipsAHeaderLineOnlyWhereItCanBeOne) {
  // In a.csv the mark stands before a comment, not before the header, so it must be removed before
  // the line is judged: otherwise "# export" would not begin with '#' and would be taken as the
  // first line of data. In b.csv it would become part of the callsign.
  LoadResult result = LoadCallbookFiles(
      {Write("a.csv",
             "\xEF\xBB\xBF# export\n\nCall,Name,Last\nQ1A,Ann\n"
             "CALLSIGN,NAME\n"),
       Write("b.csv", "\xEF\xBB\xBFQ2B,Bob\n"), Write("c.csv", "Q3C,Cy\n")});
  EXPECT_TRUE(result.files[0].header_skipped);
  EXPECT_EQ(result.files[0].records, 2u);  // the second "header" is a record
  EXPECT_TRUE(result.callbook.Find("CALLSIGN"));
  EXPECT_FALSE(result.callbook.Find("CALL"));
  EXPECT_FALSE(result.files[1].header_skipped);
  EXPECT_EQ(result.callbook.Find("Q2B")->first_name, "BOB");
  EXPECT_FALSE(result.files[2].header_skipped);
  std::vector<std::string> lines = DescribeLoad(result);
  // Three files and the totals, with no warnings between them, so lines[1] is the line of b.csv.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("a.csv (CSV): 2 records; skipped the header line"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1].find("header"), std::string::npos) << lines[1];
}

TEST_F(LoaderTest, WarnsOfAFileThatIsEmptyOrMostlyMalformed) {
  // Two malformed lines of four are exactly half, and the warning needs more than half: 2 * 2 > 4
  // is false. One more "bad" gives 3 * 2 > 5 and brings it.
  std::string half_bad = "Q1A,Ann\nbad\nQ1B,Bob\nbad\n";
  const struct {
    std::string name;
    std::string bytes;
    std::string summary;
    std::string warning;  // empty: none
  } cases[] = {
      {"empty.csv", "", "empty.csv (CSV): 0 records",
       "empty.csv is empty: it holds no records"},
      {"comments.csv", "# only a comment\r\n\r\n  \r\n",
       "comments.csv (CSV): 0 records",
       "comments.csv is empty: it holds no records"},
      {"header.csv", "callsign,first name\n",
       "header.csv (CSV): 0 records; skipped the header line",
       "header.csv is empty: it holds no records"},
      {"half.csv", half_bad, "half.csv (CSV): 2 records; skipped 2 malformed",
       ""},
      {"most.csv", half_bad + "bad\n",
       "most.csv (CSV): 2 records; skipped 3 malformed lines",
       "most.csv: 3 of its 5 lines are malformed"},
      {"semicolons.csv", "call;name\nQ1A;Ann\nQ1B;Bob\n",
       "semicolons.csv (CSV): 0 records; skipped 3 malformed lines",
       "semicolons.csv: 3 of its 3 lines are malformed"},
      {"HD.dat", "HD|1|||Q1A|A\nHD|2|||Q1B|A\n",
       "HD.dat (EN.dat): 0 records; skipped 2 records of other types",
       "HD.dat holds no records of type EN"},
      {"EN.dat", std::string(kEnRecords),
       "EN.dat (EN.dat): 3 records, 1 replacing earlier ones", ""},
  };
  // Comments, blanks and a skipped header are in none of the counts, so files holding nothing else
  // are reported as empty. With semicolons no line has a second field; even "call;name" is not
  // recognised as a header and counts as malformed, which gives 3 of 3.
  for (const auto& c : cases) {
    std::string path = Write(c.name, c.bytes);
    std::vector<std::string> lines = DescribeLoad(LoadCallbookFiles({path}));
    ASSERT_EQ(lines.size(), c.warning.empty() ? 2u : 3u) << c.name;
    // A match at position 0 suffices, so a case may give just the start of its summary.
    EXPECT_EQ(lines[0].rfind(dir_.path().string() + "/" + c.summary, 0), 0u)
        << lines[0];
    if (!c.warning.empty()) {
      EXPECT_EQ(lines[1], "warning: " + dir_.path().string() + "/" + c.warning);
    }
  }
}

TEST_F(LoaderTest, ReadsLinesLongerThanOneRead) {
  // 3 MiB against reads of 64 KiB: the first piece is cut after "Q1A,Ann" and the rest carried
  // over, then the second piece grows read by read until the line end after the city turns up. The
  // room for its texts has to grow with it.
  std::string long_city(3 << 20, 'C');
  std::string path =
      Write("big.csv", "Q1A,Ann\nQ1B,Bob,Doe," + long_city + "\nQ1C,Cy\n");
  LoadResult result = LoadCallbookFiles({path});
  EXPECT_EQ(result.callbook.size(), 3u);
  // The field is cut to its width rather than the line being refused.
  EXPECT_EQ(result.callbook.Find("Q1B")->city, std::string(kCityWidth, 'C'));
  // Shows that reading picks up again at the right byte after the long line.
  EXPECT_EQ(result.callbook.Find("Q1C")->first_name, "CY");
}

TEST_F(LoaderTest, DecidesTheFormatOnTheFirstLineThatIsNoComment) {
  // The name has no extension, so the '|' in the first line of data is all that can make this
  // EN.dat.
  LoadResult result = LoadCallbookFiles(
      {Write("a", "# exported\n\nEN|1|||Q2X||||ANN||LEE||||||TOWN|ST\n")});
  EXPECT_EQ(result.files[0].format, FileFormat::kUls);
  EXPECT_EQ(result.callbook.Find("Q2X")->first_name, "ANN");
  // An empty file has no line to decide on; it loads without an error and gives no records.
  EXPECT_EQ(LoadCallbookFiles({Write("empty", "")}).files[0].records, 0u);
}

// Far larger than one read: the pieces are parsed side by side, and must
// still be stored in file order; the comments before the first record span
// more than one piece.
TEST_F(LoaderTest, KeepsFileOrderAcrossAFileOfManyReads) {
  // 300 KiB of comments fill more than four reads, so the format must stay undecided from piece to
  // piece until a record comes.
  std::string bytes;
  while (bytes.size() < (300 << 10)) bytes += "# a comment of the export\r\n";
  constexpr int kCallsigns = 20000;
  constexpr int kLines = 3 * kCallsigns;
  for (int i = 0; i < kLines; ++i) {
    // Adds a line with too few fields after each 999 records, then once per 1000: 60 in all, which
    // are counted over many pieces.
    if (i % 1000 == 999) bytes += "EN|1|||Q1SHORT\r\n";
    // Each callsign comes three times, 20000 lines apart, and the first name carries the line's
    // number, so the name found tells which of the three was stored last.
    bytes += "EN|1|||Q" + std::to_string(i % kCallsigns) + "||||N" +
             std::to_string(i) + "||LEE||||||TOWN|ST";
    // Line ends alternate, and the last line gets none.
    if (i + 1 < kLines) bytes += i % 2 ? "\n" : "\r\n";
  }
  LoadResult result = LoadCallbookFiles({Write("EN.dat", bytes)});
  const FileSummary& file = result.files[0];
  EXPECT_EQ(file.format, FileFormat::kUls);
  EXPECT_EQ(file.records, static_cast<std::size_t>(kLines));
  EXPECT_EQ(file.replaced, static_cast<std::size_t>(kLines - kCallsigns));
  EXPECT_EQ(file.malformed, static_cast<std::size_t>(kLines / 1000));
  EXPECT_EQ(file.other_records, 0u);
  ASSERT_EQ(result.callbook.size(), static_cast<std::size_t>(kCallsigns));
  // Looks at a sample of callsigns. The last line of callsign k is 2 * 20000 + k, so Q997 must
  // have N40997; a smaller number would mean that pieces were stored out of order.
  for (int k = 0; k < kCallsigns; k += 997) {
    std::optional<FoundRecord> found =
        result.callbook.Find("Q" + std::to_string(k));
    ASSERT_TRUE(found) << k;
    EXPECT_EQ(found->first_name, "N" + std::to_string(2 * kCallsigns + k));
    EXPECT_EQ(found->state, "ST");
  }
  // The very last line of the file, which the sample does not reach.
  EXPECT_EQ(result.callbook.Find("Q19999")->first_name, "N59999");
}

TEST_F(LoaderTest, FailsNamingAFileThatCannotBeRead) {
  std::string good = Write("good.csv", "Q1A,Ann\n");
  std::string missing = (dir_.path() / "missing.dat").string();
  try {
    // The good file comes first and is loaded by the time the missing one fails; the exception
    // still ends the whole call.
    LoadCallbookFiles({good, missing});
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos)
        << error.what();
  }
  // A folder can be opened for reading, so it is refused by the check for a regular file and not
  // by the open.
  EXPECT_THROW(LoadCallbookFiles({dir_.path().string()}), std::runtime_error);
}

TEST_F(LoaderTest, LeavesOutOnlyTheFilesItMay) {
  std::string good = Write("good.csv", "Q1A,Ann\n");
  std::string missing = (dir_.path() / "missing.dat").string();
  std::string folder = dir_.path().string();
  LoadResult result =
      LoadCallbookFiles({missing, good, folder}, {folder, missing});
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].path, good);
  ASSERT_EQ(result.left_out.size(), 2u);
  EXPECT_EQ(result.left_out[0].path, missing);
  EXPECT_EQ(result.left_out[0].error, ENOENT);
  EXPECT_EQ(result.left_out[1].path, folder);
  EXPECT_EQ(result.left_out[1].error, 0);  // no regular file
  EXPECT_EQ(result.callbook.size(), 1u);
  // Permission is per path: allowing the folder to be left out does not excuse the missing file.
  EXPECT_THROW(LoadCallbookFiles({good, missing}, {folder}),
               std::runtime_error);
}

}  // namespace
}  // namespace echoback::callbook
