/*
 * Pins down how coordinates, station lists, epicentre lists and regions are read from text. The
 * coordinate parser is tested alone first, then through the line readers and the slash-separated
 * option values that follow its rules for signs, colons and hemisphere letters. Lists come from
 * string streams, so files are needed only for the messages about names that cannot be opened. Bad
 * input is expected to end in a qel_client_error, which failure_of flattens into one string so
 * that exit code and message are compared together.
 */
#include "locations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "client_error.h"

namespace {

// Takes the text by value because qel_parse_coord writes into the buffer it is given; the table's
// literals must not be touched.
double parse(std::string text, char letter)
{
    return qel_parse_coord(text.data(), letter);
}

// The failure a reader throws, as "exit code: message".
template <typename Read>
std::string failure_of(Read read)
{
    // Only qel_client_error is turned into text; an exception of another type escapes and fails
    // the test.
    try {
        read();
    } catch (const qel_client_error &e) {
        return std::to_string(e.exit_code) + ": " + e.message;
    }
    return "no failure";
}

qel_station_list stations_from(const std::string &text)
{
    std::istringstream in(text);
    return qel_read_stations(in);
}

qel_epicentre_list epicentres_from(const std::string &text)
{
    std::istringstream in(text);
    return qel_read_epicentres(in);
}

TEST(ParseCoord, FormsSignsAndHemispheres)
{
    // The letter names the negative hemisphere of the axis being read. Minutes and seconds are
    // added to the size of the degrees before the sign is applied: 1:30:36 is 1 + 30/60 + 36/3600
    // = 1.51, and -0:30 is -0.5 although its degrees alone are zero. A matching letter then
    // negates the result, so -10W comes out as 10.
    const struct {
        const char *text;
        char letter;
        double degrees;
    } cases[] = {
        {"10", 'W', 10},
        {"10:30", 'W', 10.5},
        {"1:30:36", 'S', 1.51},
        {"-0:30", 'S', -0.5},  // the sign belongs to the whole value
        {"-10:30", 'W', -10.5},
        {"-1:30:36", 'W', -1.51},
        {"-0:0:36", 'W', -0.01},
        {"  -12.25", 'W', -12.25},
        {"70:30W", 'W', -70.5},
        {"70:30w", 'W', -70.5},
        {"45N", 'S', 45},
        {"5S", 'S', -5},
        {"5S", 'W', 5},  // the other axis' letter is no hemisphere
        {"-10W", 'W', 10},  // negated twice
        {"-1:30S", 'S', 1.5},
        {"142:22E", 'W', 142 + 22.0 / 60},
        {"1:2:3:4", 'W', 1},  // three colons: the plain number at the start
        {"10:xx", 'W', 10},  // parts that are no number count as 0
        {"10::30", 'W', 10.5},
        {"W", 'W', -0.0},
        {"abc", 'S', 0},
        {"", 'S', 0},
        {"2.5e1", 'S', 25},
    };
    // The comparison allows a few units in the last place, since sums of sixtieths such as 142:22
    // need not round alike. It also takes -0.0 and 0 as equal.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(parse(c.text, c.letter), c.degrees) << '"' << c.text << "\" " << c.letter;
}

TEST(CoordWords, ANumberMustLeadTheWord)
{
    // Only the start of the word matters, so trailing letters and commas pass, and so does 1e999
    // although it overflows a double. The words nan and -inf are refused, though strtod would
    // accept them. This check is what tells a real 0 from the 0 that the parser returns for abc.
    for (const char *word : {"10", "-10", "+10", ".5", "-.5", "+.5", "5.", "38.30,", "45N",
                             "10:30W", "0x1p3", "1e999", "  7"})
        EXPECT_TRUE(qel_coord_holds_number(word)) << '"' << word << '"';
    for (const char *word : {"", "abc", "N/A", "-", "+", ".", "-.", ".e5", "e5", "nan", "-inf",
                             "#", ":30", "--5", "+-5", "- 5", "W"})
        EXPECT_FALSE(qel_coord_holds_number(word)) << '"' << word << '"';
}

TEST(ParseCoord, RewritesColonsInPlace)
{
    // An array rather than a pointer to a literal, because the colons are replaced by blanks in
    // the buffer itself. A caller that still needs the original word has to copy it first.
    char text[] = "1:30:36";
    qel_parse_coord(text, 'W');
    EXPECT_STREQ(text, "1 30 36");
}

TEST(ReadStations, WordsNamesAndComments)
{
    // Lines starting with # or > give no station. The name is everything after the blanks that
    // follow the latitude, so inner and trailing blanks survive, while a line end of \\r\\n is
    // removed whole. Without a name the pointer is null, not an empty string.
    const qel_station_list list = stations_from(
        "# lon lat name\n"
        "> segment\n"
        "-55.5 9.25 Hilo Bay\n"
        "\t1:30W  2:15S \t Crescent  City  \n"
        "3 4\n"
        "5 6 Sitka\r\n"
        "7 8\r\n"
        "142.18, 27.10, Chichijima\n"
        "9 10 last without line end");
    // Has to stop the test on a mismatch, because the loop below indexes expected by the list's
    // size.
    ASSERT_EQ(list.stations.size(), 7u);
    const struct {
        double lon, lat;
        const char *name;
    } expected[] = {
        {-55.5, 9.25, "Hilo Bay"},
        {-1.5, -2.25, "Crescent  City  "},
        {3, 4, nullptr},
        {5, 6, "Sitka"},
        {7, 8, nullptr},
        {142.18, 27.10, "Chichijima"},  // a comma after the number ends it
        {9, 10, "last without line end"},
    };
    for (std::size_t k = 0; k < list.stations.size(); ++k) {
        const qel_station &s = list.stations[k];
        EXPECT_EQ(s.lon, expected[k].lon) << k;
        EXPECT_EQ(s.lat, expected[k].lat) << k;
        if (expected[k].name == nullptr)
            EXPECT_EQ(s.name, nullptr) << k;
        else
            EXPECT_STREQ(s.name, expected[k].name) << k;
        EXPECT_EQ(s.node_lon, 0);
        EXPECT_EQ(s.travel_time, 0);
        EXPECT_EQ(s.error_rate, 0);
    }
}

TEST(ReadStations, BadRecordsCountDataRecordsFromZero)
{
    // In the second case 1 2 A is record 0 and 3 4 is record 1; the two comment lines do not
    // count, so the lone 5 is reported as record 2. A blank line is a bad record, not a skipped
    // one.
    const struct {
        const char *text;
        const char *failure;
    } cases[] = {
        {"\n", "1: qel_client: Error reading station location record # 0\n"},
        {"1 2 A\n# c\n> c\n3 4\n5\n", "1: qel_client: Error reading station location record # 2\n"},
        {"# c\n# c\n1 2\n3 4\n   \t\n", "1: qel_client: Error reading station location record # 2\n"},
        {"1 2\n\r\n", "1: qel_client: Error reading station location record # 1\n"},
        // A word that holds no number is no coordinate: a missing latitude
        // with a name after it, a comment sign after a blank, letters.
        {"1 2\n142.18 Chichijima\n", "1: qel_client: Error reading station location record # 1\n"},
        {" # indented\n", "1: qel_client: Error reading station location record # 0\n"},
        {"abc 2 A\n", "1: qel_client: Error reading station location record # 0\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failure_of([&] { stations_from(c.text); }), c.failure) << c.text;
}

TEST(ReadStations, GrowsPastTwoBlocksAndKeepsNames)
{
    std::string text;
    for (int k = 0; k < 1025; ++k)
        text += std::to_string(k) + " " + std::to_string(-k) + " st" + std::to_string(k) + "\n";
    // Not const, since std::move on a const list would copy it and the move below would go
    // untested.
    qel_station_list list = stations_from(text);
    ASSERT_EQ(list.stations.size(), 1025u);
    // No spare room may be left after reading; plain doubling would end above 1025.
    EXPECT_EQ(list.stations.capacity(), 1025u);
    // The names stay put when the list is moved.
    const qel_station_list moved = std::move(list);
    // These indices lie on both sides of the block borders at 512 and 1024.
    for (int k : {0, 511, 512, 1023, 1024}) {
        EXPECT_EQ(moved.stations[k].lon, k);
        EXPECT_EQ(moved.stations[k].lat, -k);
        EXPECT_EQ(std::string(moved.stations[k].name), "st" + std::to_string(k));
    }
}

TEST(ReadStations, LongLinesAreReadInPiecesOf511)
{
    // A 600-character line: its last 89 characters come in as a line of their own.
    const std::string name(511 - 4, 'n');
    // The four characters of "1 2 " and 507 of name fill the first piece, so the second starts at
    // this 5. Its 81-character first word is longer than a word may be, yet the rest of it is
    // dropped rather than read as the latitude, which is 7.
    const std::string rest = "5" + std::string(80, 'r') + " 7 8\n";
    const qel_station_list list = stations_from("1 2 " + name + rest);
    ASSERT_EQ(list.stations.size(), 2u);
    EXPECT_EQ(std::string(list.stations[0].name), name);
    EXPECT_EQ(list.stations[1].lon, 5);  // "5rrr..." begins with a number
    EXPECT_EQ(list.stations[1].lat, 7);
    EXPECT_STREQ(list.stations[1].name, "8");
    // The rest of a long name is no coordinate.
    EXPECT_EQ(failure_of([&] { stations_from("1 2 " + name + "rrr 7 8\n"); }),
              "1: qel_client: Error reading station location record # 1\n");

    // A line of exactly 511 characters is one line, not one and an empty one.
    const qel_station_list exact = stations_from("1 2 " + name + "\n5 6\n");
    // An extra empty piece would not pass unnoticed: it would count as a bad record and throw.
    ASSERT_EQ(exact.stations.size(), 2u);
    EXPECT_EQ(exact.stations[1].lon, 5);
}

TEST(ReadStations, WordsLongerThan31AreCut)
{
    // Cut after 31 characters: the hemisphere letter at the end is lost.
    const std::string lon = "12." + std::string(28, '0') + "5W";
    const qel_station_list list = stations_from(lon + " 3 X\n");
    ASSERT_EQ(list.stations.size(), 1u);
    EXPECT_EQ(list.stations[0].lon, 12);
    EXPECT_EQ(list.stations[0].lat, 3);
    EXPECT_STREQ(list.stations[0].name, "X");
}

TEST(ReadEpicentres, PairsCommentsAndBadRecords)
{
    const qel_epicentre_list list =
        epicentres_from("# source\n142 38 ignored words\n>\n142:30 38:30N\n143W 1S\r\n");
    ASSERT_EQ(list.lon_deg.size(), 3u);
    ASSERT_EQ(list.lat_deg.size(), 3u);
    EXPECT_EQ(list.lon_deg[1], 142.5);
    EXPECT_EQ(list.lat_deg[1], 38.5);
    EXPECT_EQ(list.lon_deg[2], -143);
    EXPECT_EQ(list.lat_deg[2], -1);

    EXPECT_EQ(failure_of([] { epicentres_from("# a\n1 2\n# b\n3\n"); }),
              "1: qel_client: Error reading source location record # 1\n");
    EXPECT_EQ(failure_of([] { epicentres_from("\n1 2\n"); }),
              "1: qel_client: Error reading source location record # 0\n");
    EXPECT_EQ(failure_of([] { epicentres_from("1 2\n3 4\n142.37 abc\n"); }),
              "1: qel_client: Error reading source location record # 2\n");

    std::string many;
    // Longitudes up to 1099 come back unchanged, so the reader neither wraps nor rejects values
    // outside the usual range.
    for (int k = 0; k < 1100; ++k)
        many += std::to_string(k) + " 0\n";
    const qel_epicentre_list grown = epicentres_from(many);
    ASSERT_EQ(grown.lon_deg.size(), 1100u);
    EXPECT_EQ(grown.lon_deg.capacity(), 1100u);
    EXPECT_EQ(grown.lon_deg[1099], 1099);
}

TEST(ReadFiles, MissingFilesAreNamed)
{
    EXPECT_EQ(failure_of([] { qel_read_station_file("no/such/stations.txt"); }),
              "1: qel_client: Could not open station file no/such/stations.txt\n");
    EXPECT_EQ(failure_of([] { qel_read_epicentre_file("no/such/sources.txt"); }),
              "1: qel_client: Could not open epicenter file no/such/sources.txt\n");
    EXPECT_EQ(failure_of([] { qel_read_epicentre_file(""); }),
              "1: qel_client: Could not open epicenter file \n");
}

TEST(ReadEpicentre, LonSlashLat)
{
    // The first slash ends the longitude and all that follows belongs to the latitude. A
    // hemisphere letter counts only as the last character of its word, which is why " 10W /5"
    // stays at +10.
    const struct {
        const char *value;
        double lon, lat;
    } cases[] = {
        {"40.5/-10", 40.5, -10},
        {"40:30/10S", 40.5, -10},
        {"-70:30/ 33S trailing", -70.5, -33},
        {"1/2/3", 1, 2},  // the latitude word is "2/3"
        {" 10W /5", 10, 5},  // a blank after the letter hides it
        {"142.37,/38.30,", 142.37, 38.3},  // a word that starts with a number
    };
    for (const auto &c : cases) {
        const qel_epicentre_list list = qel_read_epicentre(c.value);
        ASSERT_EQ(list.lon_deg.size(), 1u);
        EXPECT_EQ(list.lon_deg[0], c.lon) << c.value;
        EXPECT_EQ(list.lat_deg[0], c.lat) << c.value;
    }
    // Both halves must begin with a number. The exit code is 2 here, while a bad record in an
    // epicentre list gives 1.
    for (const char *bad : {"", "40.5", "/10", "40.5/", "40.5/  ", "142.37/abc", "abc/38",
                            "nan/32", " /5", "-/5"})
        EXPECT_EQ(failure_of([&] { qel_read_epicentre(bad); }),
                  "2: qel_client: Error in -E: Error decoding quake location!\n")
            << '"' << bad << '"';
}

TEST(ReadRegion, FourFields)
{
    // The order is west, east, south, north, and each field takes its own hemisphere letter.
    const qel_region r = qel_read_region("140W/160:30/10S/20N");
    EXPECT_EQ(r.west, -140);
    EXPECT_EQ(r.east, 160.5);
    EXPECT_EQ(r.south, -10);
    EXPECT_EQ(r.north, 20);

    // The fourth field ends at the first blank; fields longer than 15 are cut.
    const qel_region cut = qel_read_region("-180.0000000000000000001/1/2/3.5 9");
    EXPECT_EQ(cut.west, -180);
    EXPECT_EQ(cut.north, 3.5);

    // An empty field fails wherever it stands, first, in the middle or last, and is not read as 0.
    for (const char *bad : {"", "1", "1/2/3", "1/2/3/", "1/2/3/ ", "/2/3/4", "1//3/4"})
        EXPECT_EQ(failure_of([&] { qel_read_region(bad); }),
                  "1: qel_client: Error in -R: Error decoding sub-region!\n")
            << '"' << bad << '"';
}

}  // namespace
