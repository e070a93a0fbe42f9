// Which names are netCDF grids: the bathymetry's, with the file and the
// variable, and the travel-time grid's, whose rule did not change.
#include <gtest/gtest.h>

#include "grid/grid_names.h"

TEST(GridNames, NetcdfByEnding)
{
    const struct {
        const char *name;
        bool bathymetry;  // read as netCDF bathymetry
        const char *file;
        const char *variable;
        bool travel_times;  // written and loaded as a netCDF travel-time grid
    } cases[] = {
        {"etopo5.cdf", true, "etopo5.cdf", "", false},
        {"data/ETOPO20.CDF?ROSE", true, "data/ETOPO20.CDF", "ROSE", false},
        {"g.Nc4", true, "g.Nc4", "", false},
        {"g.netCDF?z", true, "g.netCDF", "z", false},
        {"g.NETCDF", true, "g.NETCDF", "", false},
        {"g.nc", true, "g.nc", "", true},
        {"g.grd?z", true, "g.grd", "z", true},
        {"a.cdf?b.nc", true, "a.cdf?b.nc", "", true},
        {"x.nc?y.cdf", true, "x.nc?y.cdf", "", true},
        {".cdf", true, ".cdf", "", false},
        {"cdf", false, "", "", false},
        {"g.cdf.gz", false, "", "", false},
        {"g.cdfx", false, "", "", false},
        {"g.NC", false, "", "", false},
        {"g.b", false, "", "", false},
        {"g.i2?cdf", false, "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qel_netcdf_name parts;
        EXPECT_EQ(qel_split_netcdf_name(c.name, &parts), c.bathymetry);
        EXPECT_EQ(qel_is_netcdf_name(c.name), c.bathymetry);
        if (c.bathymetry) {
            EXPECT_EQ(parts.file, c.file);
            EXPECT_EQ(parts.variable, c.variable);
        }
        EXPECT_EQ(qel_is_netcdf_output_name(c.name), c.travel_times);
    }
}
