// Grid files for the grid tests, built byte by byte at the format's own
// offsets so that a layout fault in the library cannot hide behind itself.
#ifndef QEL_TESTS_GRID_FILES_H
#define QEL_TESTS_GRID_FILES_H

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace grid_test {

// AddressSanitizer reserves more address space than a limited child may have.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_space_can_be_limited = false;
#else
inline constexpr bool address_space_can_be_limited = true;
#endif

struct raw_header {
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t node_offset = 0;
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0, z_min = 0, z_max = 0;
    double x_inc = 0, y_inc = 0, z_scale_factor = 1, z_add_offset = 0;
    std::string x_units, y_units, z_units, title, command;
    std::string remark;  // up to 160 bytes; a full 160 has no terminating zero
};

// A gridline (node_offset 0) or pixel header whose sizes agree with its extent.
inline raw_header make_header(int nx, int ny, double x_min, double y_max, double inc, bool gridline)
{
    raw_header h;
    h.nx = nx;
    h.ny = ny;
    h.node_offset = gridline ? 0 : 1;
    h.x_inc = h.y_inc = inc;
    h.x_min = x_min;
    h.x_max = x_min + (nx - (gridline ? 1 : 0)) * inc;
    h.y_max = y_max;
    h.y_min = y_max - (ny - (gridline ? 1 : 0)) * inc;
    return h;
}

inline uint32_t float_bits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline float bits_float(uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

template <typename T>
void put(std::vector<unsigned char> &bytes, std::size_t offset, T value, bool swapped)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (std::size_t k = 0; k < sizeof(T); ++k)
        bytes[offset + k] = raw[swapped ? sizeof(T) - 1 - k : k];
}

inline void put_text(std::vector<unsigned char> &bytes, std::size_t offset, std::size_t width,
                     const std::string &text)
{
    if (text.size() > width)
        throw std::invalid_argument("text wider than its field");
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

inline std::vector<unsigned char> header_bytes(const raw_header &h, bool swapped = false)
{
    std::vector<unsigned char> bytes(892, 0);
    put(bytes, 0, h.nx, swapped);
    put(bytes, 4, h.ny, swapped);
    put(bytes, 8, h.node_offset, swapped);
    const double fields[] = {h.x_min, h.x_max, h.y_min, h.y_max, h.z_min,
                             h.z_max, h.x_inc, h.y_inc, h.z_scale_factor, h.z_add_offset};
    for (std::size_t k = 0; k < 10; ++k)
        put(bytes, 12 + 8 * k, fields[k], swapped);
    put_text(bytes, 92, 80, h.x_units);
    put_text(bytes, 172, 80, h.y_units);
    put_text(bytes, 252, 80, h.z_units);
    put_text(bytes, 332, 80, h.title);
    put_text(bytes, 412, 320, h.command);
    put_text(bytes, 732, 160, h.remark);
    return bytes;
}

// Header and values in one file, every number in the chosen byte order.
template <typename T>
std::vector<unsigned char> grid_bytes(const raw_header &h, const std::vector<T> &values,
                                      bool swapped = false)
{
    std::vector<unsigned char> bytes = header_bytes(h, swapped);
    const std::size_t start = bytes.size();
    bytes.resize(start + values.size() * sizeof(T));
    for (std::size_t k = 0; k < values.size(); ++k)
        put(bytes, start + k * sizeof(T), values[k], swapped);
    return bytes;
}

inline void write_file(const std::filesystem::path &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline std::vector<unsigned char> read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T get(const std::vector<unsigned char> &bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// A text field up to its first zero.
inline std::string get_text(const std::vector<unsigned char> &bytes, std::size_t offset,
                            std::size_t width)
{
    const char *start = reinterpret_cast<const char *>(bytes.data() + offset);
    std::size_t length = 0;
    while (length < width && start[length] != '\0')
        ++length;
    return std::string(start, length);
}

// A fresh directory under the system's temporary directory, removed with its contents.
class temp_dir {
public:
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-grid-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Puts TZ back as it was when the test began (or unsets it again).
struct tz_guard {
    std::optional<std::string> saved;

    tz_guard()
    {
        if (const char *tz = std::getenv("TZ"))
            saved = tz;
    }
    ~tz_guard()
    {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    tz_guard(const tz_guard &) = delete;
    tz_guard &operator=(const tz_guard &) = delete;
};

}  // namespace grid_test

#endif
