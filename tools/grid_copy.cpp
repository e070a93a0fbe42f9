// qel_grid_copy: a travel-time grid written again by the library's writer, in
// the form its new name asks for (GMT native, netCDF-4 for .nc and .grd), with
// its region, registration and source description. The source description is
// read back from the grid's remark, whose numbers print as they were read, so
// the copy holds the bytes qel_client would have written under that name: a
// run can write the quick native form and leave the compressed one to a core
// that is free.
#include <string>

#include "client_error.h"
#include "library_array.h"
#include "qel.h"
#include "tool_main.h"

namespace {

const char usage_text[] =
    "usage: qel_grid_copy GRID NEW_GRID [-I]\n"
    "  GRID      a travel-time grid of qel_client (native .b or .i2, netCDF .nc or .grd)\n"
    "  NEW_GRID  the copy: netCDF-4 for .nc and .grd, else GMT native\n"
    "  -I        the copy in 2-byte integers in units of 10 s, as qel_client -I\n"
    "A copy of 2-byte integers holds their times to 10 s, and the range of those.\n";

int run(int argc, char **argv)
{
    std::string names[2];
    int named = 0;
    int type = QEL_TYPE_FLOAT;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-I")
            type = QEL_TYPE_SHORT;
        else if (arg.empty() || arg[0] == '-' || named == 2)
            throw qel_client_error{1, usage_text};
        else
            names[named++] = arg;
    }
    if (named != 2)
        throw qel_client_error{1, usage_text};

    const char *program = "qel_grid_copy";
    // The reader takes a netCDF grid's type from the file; a native one's is
    // in its name, as qel_client names its integer grids.
    const int input_type = names[0].ends_with(".i2") ? QEL_TYPE_SHORT : QEL_TYPE_FLOAT;
    qel_region region{};
    qel_grid_header header{};
    int gridline = 0;
    qel_sources sources{};
    float *loaded = nullptr;
    const int status = qel_load_gmtgrid(names[0].c_str(), &region, &header, &gridline,
                                        input_type, &sources, &loaded);
    const qel_library_array<float> grid(loaded);
    const qel_library_array<double> lon(sources.lon), lat(sources.lat);
    if (status != 0)
        qel_report_error(program, status);
    if (const int saved = qel_save_gmtgrid(names[1].c_str(), &region, &header, gridline, type,
                                           &sources, grid.get()))
        qel_report_error(program, saved);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return qel_tool_main("qel_grid_copy", [&] { return run(argc, argv); });
}
