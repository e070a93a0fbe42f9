// The 92 stencil entries as (column, row) offsets, rows counted southward.
// Entries 0-63 are the Huygens directions in relaxation order; 64-91 the
// intermediate nodes the longer rays pass. The path masks index this order.
#ifndef QEL_ENGINE_STENCIL_TABLE_H
#define QEL_ENGINE_STENCIL_TABLE_H

inline constexpr int qel_stencil_size = 92;

struct qel_stencil_step {
    int dx;
    int dy;  // positive southward
};

inline constexpr qel_stencil_step qel_stencil_table[qel_stencil_size] = {
    {1, 0},   {-1, 0},  {0, 1},   {0, -1},  {1, -1},  {-1, 1},  {1, 1},   {-1, -1},
    {2, -1},  {-2, 1},  {2, 1},   {-2, -1}, {1, -2},  {-1, 2},  {1, 2},   {-1, -2},
    {3, -1},  {-3, 1},  {3, 1},   {-3, -1}, {1, -3},  {-1, 3},  {1, 3},   {-1, -3},
    {3, -2},  {-3, 2},  {3, 2},   {-3, -2}, {2, -3},  {-2, 3},  {2, 3},   {-2, -3},
    {4, -1},  {-4, 1},  {4, 1},   {-4, -1}, {1, -4},  {-1, 4},  {1, 4},   {-1, -4},
    {4, -3},  {-4, 3},  {4, 3},   {-4, -3}, {3, -4},  {-3, 4},  {3, 4},   {-3, -4},
    {5, -1},  {-5, 1},  {5, 1},   {-5, -1}, {1, -5},  {-1, 5},  {1, 5},   {-1, -5},
    {5, -2},  {-5, 2},  {5, 2},   {-5, -2}, {2, -5},  {-2, 5},  {2, 5},   {-2, -5},
    {2, 0},   {-2, 0},  {0, 2},   {0, -2},  {2, -2},  {-2, 2},  {2, 2},   {-2, -2},
    {3, 0},   {-3, 0},  {0, 3},   {0, -3},  {4, 0},   {-4, 0},  {0, 4},   {0, -4},
    {3, -3},  {-3, 3},  {3, 3},   {-3, -3},
    {4, -2},  {-4, 2},  {4, 2},   {-4, -2}, {2, -4},  {-2, 4},  {2, 4},   {-2, -4},
};

#endif
