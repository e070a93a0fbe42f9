// Which grid names are netCDF files: those ending in .nc or .grd, optionally
// followed by ?variable.
#ifndef QEL_GRID_GRID_NAMES_H
#define QEL_GRID_GRID_NAMES_H

#include <string>
#include <string_view>

struct qel_netcdf_name {
    std::string file;
    std::string variable;  // empty: the first two-dimensional variable
};

// The file and the variable of a name; false for a name that is no netCDF name.
inline bool qel_split_netcdf_name(std::string_view name, qel_netcdf_name *out)
{
    std::string_view file = name;
    std::string_view variable;
    const std::size_t mark = name.rfind('?');
    if (!name.ends_with(".nc") && !name.ends_with(".grd") && mark != std::string_view::npos) {
        file = name.substr(0, mark);
        variable = name.substr(mark + 1);
    }
    if (!file.ends_with(".nc") && !file.ends_with(".grd"))
        return false;
    if (out != nullptr) {
        out->file = std::string(file);
        out->variable = std::string(variable);
    }
    return true;
}

inline bool qel_is_netcdf_name(std::string_view name)
{
    return qel_split_netcdf_name(name, nullptr);
}

#endif
