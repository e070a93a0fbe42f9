#include "locations.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>

#include "client_error.h"

namespace {

// A line is taken in pieces of at most this many characters; the rest of a
// longer line is read as a line of its own.
constexpr std::size_t line_piece_chars = 511;
// Longer words are cut here; the rest of the word is dropped.
constexpr std::size_t coord_word_chars = 31;
constexpr std::size_t region_field_chars = 15;
// Lists grow by this many entries whenever they are full.
constexpr std::size_t list_block = 512;

// The blanks of the C locale's isspace.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skip_blanks(std::string_view &text)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    text.remove_prefix(i);
}

// The next run of non-blank characters (empty when none is left).
std::string_view next_word(std::string_view &text)
{
    skip_blanks(text);
    std::size_t i = 0;
    while (i < text.size() && !is_blank(text[i]))
        ++i;
    std::string_view word = text.substr(0, i);
    text.remove_prefix(i);
    return word;
}

std::string cut(std::string_view text, std::size_t limit)
{
    return std::string(text.substr(0, limit));
}

double parse_word(std::string_view word, char letter)
{
    std::string text = cut(word, coord_word_chars);
    return qel_parse_coord(text.data(), letter);
}

// Reads one line piece into piece (line end not kept); false at the end of input.
bool read_piece(std::streambuf &in, std::string &piece)
{
    piece.clear();
    while (piece.size() < line_piece_chars) {
        const int c = in.sbumpc();
        if (c == std::char_traits<char>::eof())
            return !piece.empty();
        if (c == '\n')
            return true;
        piece.push_back(static_cast<char>(c));
    }
    // A line of exactly the piece length ends here, not in an empty piece.
    if (in.sgetc() == '\n')
        in.sbumpc();
    return true;
}

// The piece as the C text it stands for: it ends at a NUL byte.
std::string_view as_text(const std::string &piece)
{
    return std::string_view(piece.c_str());
}

bool is_comment(std::string_view line)
{
    return !line.empty() && (line[0] == '#' || line[0] == '>');
}

template <typename T>
void make_room(std::vector<T> &list)
{
    if (list.size() == list.capacity())
        list.reserve(list.capacity() + list_block);
}

// The record loop of both location lists: each line piece that is not a
// comment gives take(lon, lat, rest) its longitude and latitude in degrees and
// the rest of the line. A record without both words ends the reading with the
// message that names the list ("station", "source") and the records before it;
// so does a coordinate word that holds no number.
template <typename Take>
void read_records(std::istream &in, const char *what, Take take)
{
    std::string piece;
    std::size_t records = 0;
    while (read_piece(*in.rdbuf(), piece)) {
        std::string_view line = as_text(piece);
        if (is_comment(line))
            continue;
        const std::string_view lon = next_word(line);
        const std::string_view lat = next_word(line);
        if (!qel_coord_holds_number(lon) || !qel_coord_holds_number(lat))
            throw qel_client_error{1, std::string("qel_client: Error reading ") + what +
                                          " location record # " + std::to_string(records) +
                                          "\n"};
        const double lon_deg = parse_word(lon, 'W');
        const double lat_deg = parse_word(lat, 'S');
        take(lon_deg, lat_deg, line);
        ++records;
    }
}

// Opens a list file for read; a file that cannot be opened or read (a
// directory opens, but its first read fails) gives the message naming the list.
template <typename List>
List read_list_file(const char *name, const char *what, List (*read)(std::istream &))
{
    const qel_client_error cannot_open{
        1, std::string("qel_client: Could not open ") + what + " file " + name + "\n"};
    std::ifstream in(name);
    if (!in.is_open())
        throw cannot_open;
    try {
        return read(in);
    } catch (const std::ios_base::failure &) {
        throw cannot_open;
    }
}

}  // namespace

bool qel_coord_holds_number(std::string_view word)
{
    skip_blanks(word);
    if (!word.empty() && (word[0] == '-' || word[0] == '+'))
        word.remove_prefix(1);
    auto digit = [&](std::size_t k) {
        return k < word.size() && word[k] >= '0' && word[k] <= '9';
    };
    return digit(0) || (!word.empty() && word[0] == '.' && digit(1));
}

double qel_parse_coord(char *text, char letter)
{
    int colons = 0;
    for (char *p = text; *p != '\0'; ++p) {
        if (*p == ':') {
            *p = ' ';
            ++colons;
        }
    }

    // Parts that cannot be read count as 0.
    double degrees = 0, minutes = 0, seconds = 0;
    double value;
    if (colons == 1 || colons == 2) {
        char *end = text;
        degrees = std::strtod(text, &end);
        if (end != text) {
            char *next = end;
            minutes = std::strtod(next, &end);
            if (end == next)
                minutes = 0;
            else if (colons == 2) {
                next = end;
                seconds = std::strtod(next, &end);
                if (end == next)
                    seconds = 0;
            }
        }
        value = minutes / 60 + degrees;
        if (colons == 2)
            value = value + seconds / 3600;
    } else {
        value = std::strtod(text, nullptr);
    }

    // A leading '-' makes the whole value negative, not only the degrees.
    if (text[0] == '-') {
        if (colons == 1)
            value = -(std::fabs(degrees) + minutes / 60);
        else if (colons == 2)
            value = -(std::fabs(degrees) + minutes / 60 + seconds / 3600);
        else
            value = -std::fabs(value);
    }

    const std::size_t length = std::char_traits<char>::length(text);
    if (length > 0 && std::toupper(static_cast<unsigned char>(text[length - 1])) == letter)
        value = -value;
    return value;
}

qel_station_list qel_read_stations(std::istream &in)
{
    qel_station_list list;
    list.stations.reserve(list_block);
    read_records(in, "station", [&](double lon_deg, double lat_deg, std::string_view rest) {
        qel_station station{};
        station.lon = lon_deg;
        station.lat = lat_deg;
        skip_blanks(rest);
        if (!rest.empty()) {
            if (rest.back() == '\r')
                rest.remove_suffix(1);
            station.name = list.names.emplace_back(rest).c_str();
        }
        list.stations.push_back(station);
        make_room(list.stations);
    });
    list.stations.shrink_to_fit();
    return list;
}

qel_station_list qel_read_station_file(const char *name)
{
    if (name[0] == '\0')
        return qel_read_stations(std::cin);
    return read_list_file(name, "station", qel_read_stations);
}

qel_epicentre_list qel_read_epicentres(std::istream &in)
{
    qel_epicentre_list list;
    list.lon_deg.reserve(list_block);
    list.lat_deg.reserve(list_block);
    read_records(in, "source", [&](double lon_deg, double lat_deg, std::string_view) {
        list.lon_deg.push_back(lon_deg);
        list.lat_deg.push_back(lat_deg);
        make_room(list.lon_deg);
        make_room(list.lat_deg);
    });
    list.lon_deg.shrink_to_fit();
    list.lat_deg.shrink_to_fit();
    return list;
}

qel_epicentre_list qel_read_epicentre_file(const char *name)
{
    return read_list_file(name, "epicenter", qel_read_epicentres);
}

qel_epicentre_list qel_read_epicentre(const char *value)
{
    const std::string_view text(value);
    const std::size_t slash = text.find('/');
    std::string_view after =
        slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    const std::string_view lat = next_word(after);
    const std::string_view lon = text.substr(0, slash);
    if (slash == std::string_view::npos || slash == 0 || !qel_coord_holds_number(lon) ||
        !qel_coord_holds_number(lat))
        throw qel_client_error{2, "qel_client: Error in -E: Error decoding quake location!\n"};
    qel_epicentre_list list;
    list.lon_deg.assign(1, parse_word(lon, 'W'));
    list.lat_deg.assign(1, parse_word(lat, 'S'));
    return list;
}

qel_region qel_read_region(const char *value)
{
    std::string_view text(value);
    std::string_view fields[4];
    bool complete = true;
    for (int k = 0; k < 3 && complete; ++k) {
        const std::size_t slash = text.find('/');
        complete = slash != std::string_view::npos && slash != 0;
        if (complete) {
            fields[k] = text.substr(0, slash);
            text.remove_prefix(slash + 1);
        }
    }
    if (complete) {
        fields[3] = next_word(text);
        complete = !fields[3].empty();
    }
    if (!complete)
        throw qel_client_error{1, "qel_client: Error in -R: Error decoding sub-region!\n"};

    auto bound = [&](int k, char letter) {
        std::string field = cut(fields[k], region_field_chars);
        return qel_parse_coord(field.data(), letter);
    };
    qel_region region{};
    region.west = bound(0, 'W');
    region.east = bound(1, 'W');
    region.south = bound(2, 'S');
    region.north = bound(3, 'S');
    return region;
}
