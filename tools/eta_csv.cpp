// qel_eta_csv: the arrival times of a travel-time grid at stations as CSV rows
// "source,station,lon,lat,travel_time_h,arrival_utc,offset_km,error_s_per_km",
// in the order of the station file. The options are those of qel_client, read
// by the same code, and the times are sampled as qel_client -P samples them,
// so the rows agree with the ETA table of the same run.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "arrival_text.h"
#include "client_error.h"
#include "library_array.h"
#include "options.h"
#include "qel.h"
#include "tool_main.h"

namespace {

const char usage_text[] =
    "usage: qel_eta_csv SOURCE_ID -T<grid> -A<stations> [qel_client options]\n";

using library_array = qel_library_array<float>;

library_array load(const std::string &path, qel_region *region, qel_grid_header *header,
                   int *gridline, int type, const char *program)
{
    float *loaded = nullptr;
    const int status = qel_load_gmtgrid(path.c_str(), region, header, gridline, type, nullptr,
                                        &loaded);
    library_array grid(loaded);
    if (status != 0)
        qel_report_error(program, status);
    return grid;
}

int run(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-')
        throw qel_client_error{1, usage_text};
    const std::string source_id = argv[1];
    qel_run_settings settings;
    qel_read_argument("-P", settings);
    for (int i = 2; i < argc; ++i)
        qel_read_argument(argv[i], settings);
    if (settings.show_usage || settings.output_name.empty() || settings.stations.stations.empty())
        throw qel_client_error{1, usage_text};

    // The library sorts the stations: each gets a name text of its own, whose
    // address says which line of the file it came from.
    std::vector<qel_station> stations = settings.stations.stations;
    std::vector<std::string> names(stations.size());
    std::unordered_map<const char *, std::size_t> line_of;
    for (std::size_t k = 0; k < stations.size(); ++k) {
        names[k] = stations[k].name ? stations[k].name : "";
        stations[k].name = names[k].c_str();
        line_of[stations[k].name] = k;
    }

    const char *program = argv[0];
    qel_region region = settings.region;
    qel_grid_header header{};
    int gridline = 0;
    const library_array grid =
        load(settings.output_name, &region, &header, &gridline, settings.output_format, program);
    library_array bathymetry;
    if (settings.depth_search) {
        const qel_input_grid input =
            qel_resolve_input_grid(settings.input_name, qel_data_directory());
        bathymetry = load(input.path, &region, &header, &gridline, input.format, program);
    }
    const int count = static_cast<int>(stations.size());
    if (const int status = qel_calc_etas(&region, &header, gridline, grid.get(), bathymetry.get(),
                                         settings.station_depth_m, count, stations.data()))
        qel_report_error(program, status);

    std::vector<const qel_station *> listed(stations.size());
    for (const qel_station &s : stations)
        listed[line_of.at(s.name)] = &s;
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const qel_station &s = *listed[k];
        std::printf("%s,%s,%.10g,%.10g,%s,%s,%s,%s\n", source_id.c_str(),
                    qel_csv_field(names[k]).c_str(), s.lon, s.lat,
                    qel_csv_number("%.6f", s.travel_time).c_str(),
                    qel_arrival_iso(settings.origin_time, s.travel_time).c_str(),
                    qel_csv_number("%.3f", s.offset_km).c_str(),
                    qel_csv_number("%.3f", s.error_rate).c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw qel_client_error{1, "qel_eta_csv: Error writing the rows!\n"};
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return qel_tool_main("qel_eta_csv", [&] { return run(argc, argv); });
}
