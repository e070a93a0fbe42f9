// Reads back the ETA table that report.cpp prints: the words are split where
// the writer puts blanks, the arrival column is read from the right by the
// forms the writer gives it, so that a name may hold blanks.
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arrivals/calendar_text.h"
#include "arrivals/eta_table.h"
#include "qel.h"

namespace {

// The newline is absent because qel_read_eta_table has already cut the text into lines.
const char blanks[] = " \t\v\f\r";

// Offsets into the line rather than copies, so that a name of several words can be cut out later
// with its inner blanks intact.
struct word {
    std::size_t start, end;
};

std::vector<word> words_of(std::string_view line)
{
    std::vector<word> out;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(blanks, at)) != std::string_view::npos) {
        // The last word has no blank after it; min turns the npos of the search into the line's
        // end.
        const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
        out.push_back({at, end});
        at = end;
    }
    return out;
}

// A whole word as a number, as the writer prints it (NaN too).
bool number_of(std::string_view text, double &x)
{
    if (text.empty())
        return false;
    // strtod needs a terminated string, which a view into the table does not provide.
    const std::string copy(text);
    char *end = nullptr;
    x = std::strtod(copy.c_str(), &end);
    // Stopping short of the end means trailing characters, so "02s" is not a number.
    return end == copy.c_str() + copy.size();
}

// Digits alone (with a leading '-' where minus is true) as an int.
bool integer_of(std::string_view text, int &n, bool minus = false)
{
    const bool negative = minus && !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    // Nine digits at most keep atoi within a 32-bit int.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    n = std::atoi(std::string(text).c_str());
    if (negative)
        n = -n;
    return true;
}

// "hh:mm:ss"
bool clock_of(std::string_view text, int &h, int &m, int &s)
{
    // No lower bounds are needed, since integer_of refuses a minus sign here.
    return text.size() == 8 && text[2] == ':' && text[5] == ':' &&
           integer_of(text.substr(0, 2), h) && integer_of(text.substr(3, 2), m) &&
           integer_of(text.substr(6, 2), s) && h <= 23 && m <= 59 && s <= 59;
}

// "Www Mmm DD hh:mm:ss YYYY" in five words, as qel_calendar_text writes it.
bool instant_of(std::string_view line, const word *w, bool utc, int64_t &time_s)
{
    auto text = [&](int k) { return line.substr(w[k].start, w[k].end - w[k].start); };
    int month = 0;
    while (month < 12 && text(1) != qel_calendar_months[month])
        ++month;
    int day, h, m, s, year;
    // The order matters: each number is tested for range only after its parse has succeeded and
    // set it. The weekday is checked for length alone, not against the date.
    if (text(0).size() != 3 || month == 12 || !integer_of(text(2), day) || day < 1 || day > 31 ||
        !clock_of(text(3), h, m, s) || !integer_of(text(4), year, true) ||
        !qel_calendar_year_written(year))
        return false;
    time_s = qel_make_time(year, month + 1, day, h, m, s, utc ? 1 : 0);
    return true;
}

// "-1h 05m 09s" in three words, as qel_eta_hms_format writes it.
bool hms_of(std::string_view line, const word *w, double &hours)
{
    // Only the hours may carry a minus, because put_hms rounds them down and leaves minutes and
    // seconds positive.
    auto unit = [&](int k, char letter, int &n, bool minus) {
        const std::string_view t = line.substr(w[k].start, w[k].end - w[k].start);
        return t.size() > 1 && t.back() == letter &&
               integer_of(t.substr(0, t.size() - 1), n, minus);
    };
    int h, m, s;
    if (!unit(0, 'h', h, true) || !unit(1, 'm', m, false) || !unit(2, 's', s, false))
        return false;
    // Minutes and seconds are added even to negative hours: "-1h 05m 09s" is -1 + 5/60 + 9/3600,
    // about -0.914 hours.
    hours = h + m / 60.0 + s / 3600.0;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == text.npos)
        return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

void set_name(qel_eta_row &row, std::string_view name)
{
    // The placeholder for a missing name leaves row.name empty; a station really called that reads
    // back as unnamed.
    row.named = name != qel_eta_no_text;
    if (row.named)
        row.name = name;
}

// One line of the table; empty when it was read, else what is wrong with it.
std::string read_table_line(std::string_view line, const qel_eta_table &table, qel_eta_row &row)
{
    // The fixed columns are taken from both ends and the name is what remains. With "19.73 -155.06
    // Hilo Bay 5h 03m 02s 1.234 0.50" there are nine words and a tail of two, so last is 7, the
    // arrival starts at word 4 and the name is words 2 and 3, "Hilo Bay".
    const std::vector<word> w = words_of(line);
    const std::size_t tail = table.with_depth ? 3 : 2;
    // The least a line can hold is two coordinates, one word of name, one word of arrival and the
    // tail.
    if (w.size() < 4 + tail)
        return "not a line of an ETA table";
    auto text = [&](std::size_t k) { return line.substr(w[k].start, w[k].end - w[k].start); };
    if (!number_of(text(0), row.lat) || !number_of(text(1), row.lon))
        return "bad coordinates";
    const std::size_t last = w.size() - tail;  // one past the arrival's last word
    if (!number_of(text(last), row.offset_km) || !number_of(text(last + 1), row.error_rate) ||
        (table.with_depth && !number_of(text(last + 2), row.depth)))
        return "not a line of an ETA table";
    const std::size_t first = 2;  // the name's first word
    std::size_t arrival = last - 1;  // the arrival's first word
    const bool instants = table.layout != qel_eta_layout::relative;
    // Tested before the layout is considered, because a missing arrival is one word in place of
    // five for an instant or three for a travel time.
    if (text(last - 1) == qel_eta_no_text) {
        row.arrival = qel_eta_arrival::none;
    } else if (instants) {
        // The count is checked first so that the five words cannot reach back into the
        // coordinates.
        if (last - first < 5 || !instant_of(line, &w[last - 5], table.layout == qel_eta_layout::utc,
                                            row.instant_s))
            return "bad arrival instant";
        row.arrival = qel_eta_arrival::instant;
        arrival = last - 5;
    } else if (last - first >= 3 && hms_of(line, &w[last - 3], row.value)) {
        row.arrival = qel_eta_arrival::hours;
        arrival = last - 3;
    } else if (number_of(text(last - 1), row.value)) {
        row.arrival = qel_eta_arrival::number;
    } else {
        return "bad arrival '" + std::string(text(last - 1)) + "'";
    }
    // The cut runs up to the arrival's first word, so the padding between them has to be trimmed
    // off. If the arrival starts at word 2, the name is empty but the row still counts as named.
    set_name(row, trimmed(line.substr(w[first].start, w[arrival].start - w[first].start)));
    return {};
}

// lon, lat, [name,] hours[, depth, offset], as put_tidetool_line writes them.
std::string read_tidetool_line(std::string_view line, qel_eta_row &row)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = line.find(qel_eta_tidetool_separator, at);
        // Empty fields are kept, unlike in words_of, since their position carries the meaning.
        fields.push_back(line.substr(at, end == line.npos ? line.npos : end - at));
        if (end == line.npos)
            break;
        at = end + 1;
    }
    const std::size_t n = fields.size();
    if (n < 3 || n > 6)
        return "not a line of TideTool arrivals";
    // The field count alone tells the form: 3 is bare, 4 adds a name, 5 adds depth and offset, 6
    // adds both. An even count therefore means a name, which moves the hours from field 2 to field
    // 3.
    row.named = n == 4 || n == 6;
    const std::size_t hours = row.named ? 3 : 2;
    if (row.named)
        row.name = fields[2];
    // A missing travel time stays of this kind with a NaN value; it does not become none as in the
    // table.
    row.arrival = qel_eta_arrival::hours;
    // Without -Z the line has neither depth nor offset; it never has the error rate.
    const bool with_depth = n - hours == 3;
    row.offset_km = row.error_rate = std::nan("");
    if (!number_of(fields[0], row.lon) || !number_of(fields[1], row.lat) ||
        !number_of(fields[hours], row.value) ||
        (with_depth && (!number_of(fields[hours + 1], row.depth) ||
                        !number_of(fields[hours + 2], row.offset_km))))
        return "not a line of TideTool arrivals";
    return {};
}

bool header_of(std::string_view line, qel_eta_table &table)
{
    const std::size_t depth = std::strlen(qel_eta_depth_header);
    // The depth column must come off first, so that what is left can be compared whole with the
    // three known headers.
    table.with_depth =
        line.size() > depth && line.substr(line.size() - depth) == qel_eta_depth_header;
    if (table.with_depth)
        line.remove_suffix(depth);
    if (line == qel_eta_relative_header)
        table.layout = qel_eta_layout::relative;
    else if (line == qel_eta_utc_header)
        table.layout = qel_eta_layout::utc;
    else if (line == qel_eta_local_header)
        table.layout = qel_eta_layout::local;
    else
        return false;
    return true;
}

}  // namespace

qel_eta_table qel_read_eta_table(std::string_view text)
{
    qel_eta_table table;
    // The relative layout is provisional here; header_of settles it from the whole first line.
    // Empty text counts as TideTool and yields no rows and no problem.
    table.layout = text.substr(0, std::strlen(qel_eta_header_start)) == qel_eta_header_start
                       ? qel_eta_layout::relative
                       : qel_eta_layout::tidetool;
    const bool tidetool = table.layout == qel_eta_layout::tidetool;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final newline leaves the text empty and ends the loop, so it does not count as an
        // extra blank line.
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number;
        std::string problem;
        if (number == 1 && !tidetool) {
            if (!header_of(line, table))
                problem = "not the header of an ETA table";
        } else {
            qel_eta_row row;
            problem = tidetool ? read_tidetool_line(line, row) : read_table_line(line, table, row);
            if (problem.empty())
                table.rows.push_back(std::move(row));
        }
        // Rows read before the bad line stay in the table, so callers must look at bad_line to
        // know whether it is complete.
        if (!problem.empty()) {
            table.bad_line = number;
            table.problem = std::move(problem);
            break;
        }
    }
    return table;
}
