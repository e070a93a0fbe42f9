// The 892-byte header of a GMT native binary grid, as one record for the
// reader and the writer. The file has no padding: x_min follows node_offset at
// offset 12, where a 64-bit build aligns it to 16. The header therefore travels
// as two blocks, the three ints and then the 880 bytes from x_min on, which
// both builds lay out identically.
#ifndef QEL_GRID_GMT_HEADER_H
#define QEL_GRID_GMT_HEADER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

struct qel_gmt_header {
    int32_t nx;           // columns
    int32_t ny;           // rows (the reader derives its row count from the extent)
    int32_t node_offset;  // 0 gridline, 1 pixel registration
    double x_min;
    double x_max;
    double y_min;
    double y_max;
    double z_min;
    double z_max;
    double x_inc;
    double y_inc;
    double z_scale_factor;
    double z_add_offset;
    char x_units[80];
    char y_units[80];
    char z_units[80];
    char title[80];
    char command[320];
    char remark[160];
};

inline constexpr std::size_t qel_gmt_ints_bytes = 12;
inline constexpr std::size_t qel_gmt_rest_bytes = 880;
inline constexpr std::size_t qel_gmt_header_bytes = qel_gmt_ints_bytes + qel_gmt_rest_bytes;

// Both blocks, whole; QEL_OK or QEL_ERR_READ_HEADER (a short read).
int qel_read_gmt_header(std::istream &in, qel_gmt_header *header);

// Both blocks, flushed so that a failing device shows here; QEL_OK or QEL_ERR_WRITE_HEADER.
int qel_write_gmt_header(std::ostream &out, const qel_gmt_header &header);

// Reverses the bytes of the three ints and the ten doubles; the texts stay.
void qel_reverse_gmt_header(qel_gmt_header *header);

// Takes the header in the byte order that makes nx agree with the extent:
// as read, else reversed. A header that fits neither order (or whose sizes,
// bounds or increments are unusable in the order that fits) gives 23 and is
// left as read. *reversed tells whether the values must be reversed too.
int qel_settle_byte_order(qel_gmt_header *header, bool *reversed);

// A text field up to its first zero byte, never past its end.
template <std::size_t N>
std::string qel_gmt_text(const char (&field)[N])
{
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

inline uint16_t qel_reverse_16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

inline uint32_t qel_reverse_32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

inline uint64_t qel_reverse_64(uint64_t v)
{
    return (static_cast<uint64_t>(qel_reverse_32(static_cast<uint32_t>(v))) << 32) |
           qel_reverse_32(static_cast<uint32_t>(v >> 32));
}

#endif
