// Which grid names are netCDF files. A bathymetry grid is one when its name
// ends in .nc or .grd, or in .cdf, .nc4 or .netcdf in any case, optionally
// followed by ?variable; a travel-time grid (the -T name, written and loaded
// again) only when it ends in .nc or .grd.
#ifndef QEL_GRID_GRID_NAMES_H
#define QEL_GRID_GRID_NAMES_H

#include <string>
#include <string_view>

struct qel_netcdf_name {
    std::string file;
    std::string variable;  // empty: the first two-dimensional variable
};

inline bool qel_has_netcdf_output_suffix(std::string_view file)
{
    return file.ends_with(".nc") || file.ends_with(".grd");
}

inline bool qel_has_netcdf_suffix(std::string_view file)
{
    if (qel_has_netcdf_output_suffix(file))
        return true;
    for (const std::string_view suffix : {".cdf", ".nc4", ".netcdf"}) {
        if (file.size() < suffix.size())
            continue;
        const std::string_view end = file.substr(file.size() - suffix.size());
        bool same = true;
        for (std::size_t k = 0; k < suffix.size(); ++k) {
            const char c = end[k];
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            same = same && lower == suffix[k];
        }
        if (same)
            return true;
    }
    return false;
}

// The file and the variable of a name whose file has a suffix that ends_right
// accepts; false for any other name.
template <typename Suffix>
bool qel_split_grid_name(std::string_view name, Suffix ends_right, qel_netcdf_name *out)
{
    std::string_view file = name;
    std::string_view variable;
    const std::size_t mark = name.rfind('?');
    if (!ends_right(name) && mark != std::string_view::npos) {
        file = name.substr(0, mark);
        variable = name.substr(mark + 1);
    }
    if (!ends_right(file))
        return false;
    if (out != nullptr) {
        out->file = std::string(file);
        out->variable = std::string(variable);
    }
    return true;
}

// The file and the variable of a bathymetry grid's name; false for a name
// that is no netCDF name.
inline bool qel_split_netcdf_name(std::string_view name, qel_netcdf_name *out)
{
    return qel_split_grid_name(name, qel_has_netcdf_suffix, out);
}

inline bool qel_is_netcdf_name(std::string_view name)
{
    return qel_split_netcdf_name(name, nullptr);
}

// A travel-time grid's name: .nc or .grd, optionally with ?variable.
inline bool qel_is_netcdf_output_name(std::string_view name)
{
    return qel_split_grid_name(name, qel_has_netcdf_output_suffix, nullptr);
}

#endif
