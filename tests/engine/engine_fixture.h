// Small helpers shared by the engine tests.
#ifndef QEL_TESTS_ENGINE_FIXTURE_H
#define QEL_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/workspace.h"
#include "support/exact_bits.h"

inline constexpr std::uint32_t missing_bits = 0x7FFFFFFFu;

inline std::uint32_t bits_of(const float *value)
{
    std::uint32_t bits;
    std::memcpy(&bits, value, sizeof bits);
    return bits;
}

inline float from_bits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Address of working node (row, col); margins are rows and columns -5..-1 and n..n+4.
inline const float *padded_node(const qel_workspace &ws, int row, int col)
{
    return ws.grid.data() + (row + qel_margin) * ws.padded_nx + col + qel_margin;
}

inline std::uint32_t padded_bits(const qel_workspace &ws, int row, int col)
{
    return bits_of(padded_node(ws, row, col));
}

// nodes, substitute, search_radius, search_depth, no_bias, api_verbose, uncertainty, min_depth
inline qel_params default_params()
{
    return qel_params{64, 0, 5, 0, 0, 0, 0, 0};
}

#endif
