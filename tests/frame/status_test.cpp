/*
 * Pins the exact wording users and callers see: the text for each status number, the line the
 * error reporter prints before it exits, and the version string. The message lookup and the
 * version call are compared directly. The reporter ends its process, so it runs in a child whose
 * exit code and standard error are matched against a pattern built by the escaping helper.
 */
#include "frame/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel.h"

namespace {

TEST(StatusMessage, EveryStatusHasItsText)
{
    // Ordered by status number, starting at 1: status 9 is expected[8], the "Nodes not" text. An
    // entry put in the wrong place shifts all those after it.
    const char *const expected[] = {
        "Grid format not recognized!\n",
        "West, east, south, and north not in proper order!\n",
        "Grid increment is <= 0!\n",
        "Grid nodes zero or negative (increment problem?)!\n",
        "Epicenter lies on land!\n",
        "Epicenter lies outside selected region!\n",
        "Unable to relocate epicenter to nearest node over deep water!\n",
        "Verbosity must be 0 (false) or 1 (true)!\n",
        "Nodes not 8|16|32|48|64!\n",
        "Search g341337 is negative!\n",
        "Epicenter depth threshold is above sealevel!\n",
        "Unable to allocate requested memory!\n",
        "Unable to reallocate memory!\n",
        "Month number must be between 1 and 12 inclusive!\n",
        "Day number must be between 1 and 31 inclusive!\n",
        "Hour number must be between 0 and 23 inclusive!\n",
        "Minute number must be between 0 and 59 inclusive!\n",
        "Second number must be between 0 and 59 inclusive!\n",
        "Error opening file for reading!\n",
        "Error opening file for writing!\n",
        "Error reading grid header\n",
        "Error writing grid header\n",
        "Error trying to byte-swab header\n",
        "Error reading grid data\n",
        "Error writing grid data\n",
        "Station location for ETA calculation is on land!\n",
        "Station location for ETA calculation is outside selected region!\n",
        "Unable to relocate station to nearest node over water!\n",
        "Sub-region not compatible with grid domain!\n",
        "Shallow depth threshold is above sealevel!\n",
    };
    // The bound must equal the number of entries above; a larger one would read past the array.
    for (int status = 1; status <= 30; ++status)
        EXPECT_STREQ(qel_status_message(status), expected[status - 1]) << status;
    // 0 and 31 lie just outside the table at either end.
    for (int status : {0, 31, -1, 1000})
        EXPECT_STREQ(qel_status_message(status), "Unknown error code!\n") << status;
}

// The whole of standard error, as a regular expression.
std::string exactly(const std::string &text)
{
    std::string pattern = "^";
    for (char c : text) {
        // Unescaped, "[err=9]" would match a single character and "8|16" would split the pattern
        // into alternatives.
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    // The death test searches for the pattern anywhere in the output, so without both anchors
    // extra text would pass.
    return pattern + "$";
}

// The DeathTest suffix makes googletest run this suite before the ordinary ones.
TEST(ReportErrorDeathTest, PrintsNameStatusAndMessageThenExits1)
{
    // A null name drops the prefix with its colon, while an empty one still prints ": ".
    const struct {
        const char *name;
        int status;
        const char *printed;
    } cases[] = {
        {"qel_client", 9, "qel_client: [err=9] Nodes not 8|16|32|48|64!\n"},
        {nullptr, 9, "[err=9] Nodes not 8|16|32|48|64!\n"},
        {"./bin/qel_client", 13, "./bin/qel_client: [err=13] Unable to reallocate memory!\n"},
        {"", 21, ": [err=21] Error reading grid header\n"},
        {"p", 0, "p: [err=0] Unknown error code!\n"},
        {"p", 31, "p: [err=31] Unknown error code!\n"},
        {"p", -1, "p: [err=-1] Unknown error code!\n"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(qel_report_error(c.name, c.status), ::testing::ExitedWithCode(1),
                    exactly(c.printed))
            << c.printed;
}

TEST(Version, NamesTheBuildIn82Characters)
{
    char buffer[100];
    // The fill shows how far the call writes: 82 characters and the terminator take indexes 0 to
    // 82, so 83 must still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(qel_version(buffer), 0);
    const std::string bits = std::to_string(QEL_BITS);
    EXPECT_EQ(std::string(buffer), "qel API version 3.3.2 [forced " + bits +
                                       "-bit] compiled for single floating-point precision");
    // 30 characters before the bits, 2 digits and 50 after; a QEL_BITS of another width changes
    // the sum.
    EXPECT_EQ(std::strlen(buffer), 82u);
    EXPECT_EQ(buffer[83], 'x');  // nothing written past the terminator
    EXPECT_EQ(std::string(qel_version_string), "3.3.2 [forced " + bits + "-bit]");
}

}  // namespace
