/*
 * Turns the text index of a reverse database into a checked structure, or throws at the first
 * thing it cannot accept. The file is examined with stat, opened, and read line by line; the first
 * word of a line picks the record, and the small readers for integers, doubles and positions
 * convert the rest. A refused record only sets a reason, and one place after the branches turns
 * that reason into the error. Records may come in any order, so whether the required ones were
 * present is tested once the last line has been read.
 */
#include "reverse_database.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "client_error.h"
#include "locations.h"
#include "qel.h"

namespace {

// qel-batch's rule for ids, which become file names.
constexpr std::size_t max_id_chars = 100;
// qel-batch writes a line per source of a list of at most 64 MiB; a larger
// index, or one that is not a regular file (a device, a FIFO), is no database.
constexpr off_t max_index_bytes = off_t{256} << 20;
// A refused line is quoted up to this many bytes.
constexpr std::size_t max_quoted_bytes = 160;

[[noreturn]] void fail(const std::string &message)
{
    throw qel_client_error{1, std::string(qel_lookup_program) + ": " + message + "\n"};
}

bool read_int(const std::string &word, int *value)
{
    const char *end = word.data() + word.size();
    // from_chars skips no blanks and takes no plus sign, and stop must reach the end, so "12x" and
    // "+12" are both refused.
    const auto [stop, error] = std::from_chars(word.data(), end, *value);
    return error == std::errc() && stop == end;
}

bool read_double(const std::string &word, double *value)
{
    char *stop = nullptr;
    *value = std::strtod(word.c_str(), &stop);
    // Rejects trailing text such as "1.5x", and also "nan", "inf" and an overflowing "1e999",
    // which strtod itself accepts. The value is written even when the result is false.
    return !word.empty() && *stop == '\0' && std::isfinite(*value);
}

// The position as the client decodes a source's -E value, which is how the
// point's own run read it.
bool read_position(const std::string &lon, const std::string &lat, qel_forecast_point *point)
{
    // The two words are joined with a slash below, so a slash inside one of them would change how
    // the text splits: "10/20" and "30" would become "10/20/30".
    if (lon.find('/') != std::string::npos || lat.find('/') != std::string::npos)
        return false;
    try {
        const qel_epicentre_list at = qel_read_epicentre((lon + "/" + lat).c_str());
        point->lon = at.lon_deg[0];
        point->lat = at.lat_deg[0];
    } catch (const qel_client_error &) {
        // The decoder's own message is dropped, so that the caller can report the index file and
        // line instead.
        return false;
    }
    return true;
}

std::string quoted(const std::string &line)
{
    return line.size() <= max_quoted_bytes ? line : line.substr(0, max_quoted_bytes) + "...";
}

bool good_extent(const qel_grid_extent &e)
{
    const qel_region &r = e.region;
    // The node count less gridline is the number of increments, by which the sampling window
    // divides: one column gives 0 with gridline registration and is refused, but 1 with pixel
    // registration and passes.
    return (e.gridline == 0 || e.gridline == 1) && e.nx - e.gridline >= 1 &&
           e.ny - e.gridline >= 1 && std::isfinite(r.west) && std::isfinite(r.east) &&
           std::isfinite(r.south) && std::isfinite(r.north) && r.west < r.east &&
           r.south < r.north;
}

}  // namespace

bool qel_is_point_id(std::string_view id)
{
    if (id.empty() || id.size() > max_id_chars || id[0] == '-')
        return false;
    for (const char c : id) {
        // Explicit ranges keep the accepted letters independent of the locale, unlike isalpha.
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.')
            return false;
    }
    return true;
}

qel_reverse_database qel_read_reverse_database(const std::string &folder)
{
    // The empty suffix marks a format line not yet seen. A missing type line is no error: the
    // grids then count as floats.
    qel_reverse_database db{folder, "", QEL_TYPE_FLOAT, {}, {}};
    const std::string path = folder + "/database.txt";
    // Looked at before it is opened: opening a FIFO would wait for a writer.
    struct stat about{};
    const bool found = stat(path.c_str(), &about) == 0;
    if (found && !S_ISREG(about.st_mode))
        fail(path + " is not a regular file");
    std::ifstream in(path);
    if (!found || !in)
        fail("no reverse database in " + folder + " (" + path + " cannot be read)");
    if (about.st_size > max_index_bytes)
        fail(path + " is larger than " + std::to_string(max_index_bytes >> 20) + " MiB");
    bool has_extent = false;
    std::map<std::string, int> listed;  // point id: its line
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // the file.
        ++number;
        std::istringstream text(line);
        std::vector<std::string> words;
        for (std::string word; text >> word;)
            words.push_back(word);
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string &key = words[0];
        const std::size_t count = words.size() - 1;
        std::string reason;
        if (key == "format") {
            if (count != 1 || (words[1] != "nc" && words[1] != "b"))
                reason = "unknown grid format (nc or b)";
            else
                db.suffix = words[1];
        } else if (key == "type") {
            if (count != 1 || !read_int(words[1], &db.type) ||
                (db.type != QEL_TYPE_FLOAT && db.type != QEL_TYPE_SHORT))
                reason = "unknown grid type (1 floats, 2 integers)";
        } else if (key == "grid") {
            qel_grid_extent &e = db.extent;
            // The count is tested first, which keeps the indices up to 7 within the words. A later
            // valid grid line replaces an earlier one.
            has_extent = count == 7 && read_int(words[1], &e.gridline) &&
                         read_int(words[2], &e.nx) && read_int(words[3], &e.ny) &&
                         read_double(words[4], &e.region.west) &&
                         read_double(words[5], &e.region.east) &&
                         read_double(words[6], &e.region.south) &&
                         read_double(words[7], &e.region.north) && good_extent(e);
            if (!has_extent)
                reason = "bad grid geometry";
        } else if (key == "point") {
            // The count guards words[1] here as well, since this runs before the test below and a
            // bare "point" line has no such word.
            qel_forecast_point point{count == 3 ? words[1] : "", NAN, NAN};
            if (count != 3)
                reason = "a point is an id, a longitude and a latitude";
            else if (!qel_is_point_id(point.id))
                reason = "bad point id (letters, digits, '_', '-' and '.', not starting with "
                         "'-', at most " + std::to_string(max_id_chars) + " characters)";
            else if (const auto before = listed.find(point.id); before != listed.end())
                reason = "point id already listed on line " + std::to_string(before->second);
            else if (!read_position(words[2], words[3], &point))
                reason = "bad point position";
            // Only an accepted point is listed, so the points keep file order and their ids are
            // unique.
            if (reason.empty()) {
                listed.emplace(point.id, number);
                db.points.push_back(point);
            }
        } else {
            reason = "unknown record";
        }
        if (!reason.empty())
            fail(path + ":" + std::to_string(number) + ": " + reason + ": " + quoted(line));
    }
    if (db.suffix.empty())
        fail(path + ": no format line");
    if (!has_extent)
        fail(path + ": no grid line (no grid of the database was complete when it was made)");
    if (db.points.empty())
        fail(path + ": lists no point");
    return db;
}
