/*
 * Prints the help text to the stream it is given: title, version and synopsis first, then, unless
 * the short form is asked for, the input file rules and a description of the options. It reads the
 * settings as they stand at that moment, so some bracketed defaults show values already given on
 * the command line. It changes no settings and does not end the run; the caller chooses the exit
 * code.
 */
#include "usage.h"

void qel_print_usage(std::FILE *out, const qel_run_settings &settings, bool short_form)
{
    // qel_version is not told the size, so this array must hold its longest text and the
    // terminator.
    char version[83];
    qel_version(version);
    std::fputs("qel_client - Compute tsunami travel times - the qel project\n", out);
    std::fprintf(out, "[%s]\n\n", version);
    std::fputs("usage: qel_client <input_file> [-A[<file>]] [-B] [-D<zmin>] "
               "[-E<lon/lat> or -e<file>] [-I] [-N<nodes>]\n",
               out);
    std::fputs("\t[-O|o<yyyy/mm/dd/hh/mi/ss>] [-P[T]] [-R<w/e/s/n>] [-S[<radius>][/<depth>]] "
               "[-T<qelfile>] [-U] [-V[L]] [-Z<depth>] [-h|m|s]\n",
               out);
    std::fputs("Contact information: the qel project maintainers (see README.md)\n\n", out);
    // A bare "-" stops here; an unknown option or an empty command line gets the full text.
    if (short_form)
        return;

    // The suffixes and the fallback path below are those of qel_resolve_input_grid, so change them
    // together.
    std::fputs("\tqel_client attempts to decode <input_file> using the following order:\n", out);
    std::fputs("\t   1. If filename ends in \".b\" it is read as bathymetry data "
               "[GMT binary float format].\n",
               out);
    std::fputs("\t   2. If filename ends in \".i2\" it is read as bathymetry data "
               "[GMT binary short format].\n",
               out);
    std::fputs("\t   3. If $QEL_DIR/<input_file>.i2 exists it will be used as bathymetry data "
               "[GMT binary short format].\n\n",
               out);
    std::fputs("\n\tOPTIONS:\n\n", out);
    std::fputs("\t-A gives filename with multiple stations to which we will estimate ETA. "
               "Reads stdin if no file is given.\n",
               out);
    std::fputs("\t-B do NOT normalize the travel times to avoid bias "
               "[Default will correct for bias]\n",
               out);
    // The [0] is fixed text that repeats the default of min_depth_m; unlike the -N line, it does
    // not follow the settings.
    std::fputs("\t-D specify a minimum water depth [0].  depths shallower than 2*z0 will be "
               "adjusted.\n",
               out);
    std::fputs("\t   so that depth goes quadratically from z0 to 2*z0 instead of 0-2*z0.\n", out);
    std::fputs("\t-E sets the location of the epicenter.\n", out);
    std::fputs("\t-e gives filename with multiple \"epicenters\" to mimick a non-point source.\n",
               out);
    std::fputs("\t-I Store travel times as 2 byte ints with units of 10 sec "
               "[Default is 4-byte float in hours].\n",
               out);
    // Shows the current value: "-N32 -x" prints [32], but "-x -N32" prints [64], since main stops
    // at the unknown option before it reads -N.
    std::fprintf(out, "\t-N number of Huygens nodes to use (8, 16, 32, 48, or 64) [%d]\n",
                 settings.nodes);
    std::fputs("\t-O sets earthquake origin time (UTC).  "
               "Use lower case -o if local time is used.\n",
               out);
    // Agrees with check_settings in main, which accepts a missing input file only with -P and
    // without -Z.
    std::fputs("\t-P reads in pre-calculated travel time grid, via file given in -T. "
               "<input_file> is\n",
               out);
    std::fputs("\t   only required if -Z is used.  Append T to format output for TideTool.\n", out);
    std::fputs("\t-R Specify a sub-region of the grid [Use entire grid].\n", out);
    std::fputs("\t-S substitute nearest ocean node if epicenter is on land.\n", out);
    std::fprintf(out, "\t   Optionally, append search radius in degrees [%g].\n",
                 settings.search_radius_deg);
    std::fprintf(out,
                 "\t   Furthermore, you may append the shallowest depth you want to place "
                 "epicenter [%g].\n",
                 settings.search_depth_m);
    // The two names are literals that must match qel_default_output_name.
    std::fputs("\t-T names the output grdfile with travel times in hrs "
               "[qel.b or qel.i2 (see -I)].\n",
               out);
    std::fputs("\t-U Use UTC time when reporting ETAs (requires -A).\n", out);
    std::fputs("\t-V Run in verbose mode.  Append L to get progress messages from within the "
               "qelAPI library.\n",
               out);
    std::fputs("\t-Z Sample travel time at point nearest to station where water depth is <depth> m "
               "or deeper.\n",
               out);
    // The sign matters: -Z-50 is accepted, while -Z50 is refused with exit code 6.
    std::fputs("\t   Note <depth> is negative below the sea surface [Default is no depth search]\n",
               out);
    std::fputs("\t-h|m|s reports travel times in units of hours, minutes, or seconds [hh:mm:ss]\n",
               out);
}
