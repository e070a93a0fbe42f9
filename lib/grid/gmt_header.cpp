/*
 * Moves a grid header between a stream and memory in two blocks, skipping any padding the compiler
 * puts after the three ints, and works out its byte order. Reading does not interpret the values,
 * so a caller settles the order before using them. That step tests the header as read, then a
 * reversed copy, against the column count its extent implies. The same reversal works in both
 * directions, since applying it twice restores the original.
 */
#include "grid/gmt_header.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

#include "qel.h"

static_assert(offsetof(qel_gmt_header, ny) == 4 && offsetof(qel_gmt_header, node_offset) == 8,
              "the three ints form the first block");
static_assert(offsetof(qel_gmt_header, remark) + sizeof(qel_gmt_header::remark) -
                      offsetof(qel_gmt_header, x_min) ==
                  qel_gmt_rest_bytes,
              "x_min to the end of remark forms the second block, without gaps");

namespace {

char *rest_block(qel_gmt_header *header)
{
    return reinterpret_cast<char *>(header) + offsetof(qel_gmt_header, x_min);
}

const char *rest_block(const qel_gmt_header *header)
{
    return reinterpret_cast<const char *>(header) + offsetof(qel_gmt_header, x_min);
}

// The bytes are reversed as an unsigned integer; memcpy moves them in and out without breaking the
// aliasing rules.
void reverse_int(int32_t *v)
{
    uint32_t bits;
    std::memcpy(&bits, v, sizeof bits);
    bits = qel_reverse_32(bits);
    std::memcpy(v, &bits, sizeof bits);
}

// Reversed as an integer, because a double in the wrong byte order can be a NaN whose bits might
// change if it were handled as a floating-point value.
void reverse_double(double *v)
{
    uint64_t bits;
    std::memcpy(&bits, v, sizeof bits);
    bits = qel_reverse_64(bits);
    std::memcpy(v, &bits, sizeof bits);
}

// The column count that the extent implies, in double so that no absurd
// header can make the conversion undefined.
double expected_columns(const qel_gmt_header &h)
{
    // Gridline nodes sit on both edges, so 0 to 360 by 1 gives 361 columns, against 360 for
    // pixels. Adding 0.5 before floor absorbs rounding in the division.
    return std::floor((h.x_max - h.x_min) / h.x_inc + 0.5) + (h.node_offset == 0 ? 1 : 0);
}

// nx agrees with the extent, and every size, bound and increment that the
// reader computes with can be used.
bool fits(const qel_gmt_header &h)
{
    // A zero increment yields infinity or NaN here, which equals no nx, so it is refused before
    // the increment is tested. ny is not compared.
    if (expected_columns(h) != static_cast<double>(h.nx) || h.nx < 1)
        return false;
    if (!std::isfinite(h.x_min) || !std::isfinite(h.x_max) || !std::isfinite(h.y_min) ||
        !std::isfinite(h.y_max))
        return false;
    if (!(h.x_inc > 0) || !std::isfinite(h.x_inc) || !(h.y_inc > 0) || !std::isfinite(h.y_inc))
        return false;
    return h.y_max >= h.y_min;
}

}  // namespace

int qel_read_gmt_header(std::istream &in, qel_gmt_header *header)
{
    // Filled locally, so a short read leaves the caller's header untouched.
    qel_gmt_header h{};
    in.read(reinterpret_cast<char *>(&h), qel_gmt_ints_bytes);
    if (in.gcount() != static_cast<std::streamsize>(qel_gmt_ints_bytes))
        return QEL_ERR_READ_HEADER;
    in.read(rest_block(&h), qel_gmt_rest_bytes);
    if (in.gcount() != static_cast<std::streamsize>(qel_gmt_rest_bytes))
        return QEL_ERR_READ_HEADER;
    *header = h;
    return QEL_OK;
}

int qel_write_gmt_header(std::ostream &out, const qel_gmt_header &header)
{
    out.write(reinterpret_cast<const char *>(&header), qel_gmt_ints_bytes);
    out.write(rest_block(&header), qel_gmt_rest_bytes);
    out.flush();
    return out ? QEL_OK : QEL_ERR_WRITE_HEADER;
}

void qel_reverse_gmt_header(qel_gmt_header *header)
{
    reverse_int(&header->nx);
    reverse_int(&header->ny);
    reverse_int(&header->node_offset);
    for (double *field : {&header->x_min, &header->x_max, &header->y_min, &header->y_max,
                          &header->z_min, &header->z_max, &header->x_inc, &header->y_inc,
                          &header->z_scale_factor, &header->z_add_offset})
        reverse_double(field);
}

int qel_settle_byte_order(qel_gmt_header *header, bool *reversed)
{
    if (fits(*header)) {
        *reversed = false;
        return QEL_OK;
    }
    // Reversal is tried on a copy, so a failure leaves the header as read. An nx of 361 in the
    // wrong order reads as 1761673216, far from what a plausible extent gives.
    qel_gmt_header other = *header;
    qel_reverse_gmt_header(&other);
    if (!fits(other))
        return QEL_ERR_SWAB_HEADER;
    *header = other;
    *reversed = true;
    return QEL_OK;
}
