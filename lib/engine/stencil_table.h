// The 92 stencil entries as (column, row) offsets, rows counted southward.
// Entries 0-63 are the Huygens directions in relaxation order; 64-91 the
// intermediate nodes the longer rays pass. The path masks index this order.
//
// The directions come in nine ray classes, one a family of offsets (a, b)
// with a >= b: (1,0) entries 0-3, (1,1) 4-7, then eight entries each for
// (2,1) (3,1) (3,2) (4,1) (4,3) (5,1) (5,2) from entry 8 on.
#ifndef QEL_ENGINE_STENCIL_TABLE_H
#define QEL_ENGINE_STENCIL_TABLE_H

inline constexpr int qel_stencil_size = 92;

inline constexpr int qel_ray_class_count = 9;

// b / a of each class, the fraction of a step along the major axis that a ray
// moves along the minor one; 1/3 and 2/3 as these doubles.
inline constexpr double qel_ray_fraction[qel_ray_class_count] = {
    0.0, 1.0, 0.5, 0.3333333333333333, 0.6666666666666666, 0.25, 0.75, 0.2, 0.4};

// Classes a computation with this many directions uses (8, 16, 32, 48 or 64).
constexpr int qel_ray_classes_for(int nodes)
{
    return nodes <= 8 ? 2 : nodes / 8 + 1;
}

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
