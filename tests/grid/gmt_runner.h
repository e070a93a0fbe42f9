// The gmt program for the tests that exchange grids with GMT itself.
#ifndef QEL_TESTS_GRID_GMT_RUNNER_H
#define QEL_TESTS_GRID_GMT_RUNNER_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "grid/grid_files.h"

namespace grid_test {

// Runs gmt in a private directory that is also its HOME and GMT_TMPDIR, so
// that it leaves nothing behind.
class Gmt : public ::testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        if (std::system("command -v gmt >/dev/null 2>&1") != 0) {
            const char *ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true")
                FAIL() << "gmt is not installed, and CI needs it";
            GTEST_SKIP() << "gmt is not installed; the GMT round trips are skipped";
        }
    }

    // Standard output of one gmt command; fails the test on a non-zero exit.
    std::string gmt(const std::string &args)
    {
        const std::string d = dir.path().string();
        const std::string command = "cd '" + d + "' && HOME='" + d + "' GMT_TMPDIR='" + d +
                                    "' GMT_USERDIR='" + d + "' gmt " + args;
        std::string out;
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run " << command;
            return out;
        }
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_EQ(status, 0) << command;
        return out;
    }

    std::vector<std::string> grdinfo_columns(const std::string &grid)
    {
        std::istringstream fields(gmt("grdinfo -C " + grid));
        std::vector<std::string> out;
        std::string field;
        while (fields >> field)
            out.push_back(field);
        return out;
    }
};

}  // namespace grid_test

#endif
