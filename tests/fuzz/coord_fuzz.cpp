// Any text as a coordinate, as an -E value and as an -R value. The parser may
// only turn colons into blanks; the splitters either give their records or
// refuse with their own exit code and message.
#include <cstdint>
#include <string>

#include "client_error.h"
#include "fuzz_check.h"
#include "locations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Command-line words end at their first zero byte.
    const std::string text = std::string(reinterpret_cast<const char *>(data), size).c_str();

    std::string blanked = text;
    for (char &c : blanked)
        if (c == ':')
            c = ' ';
    for (char letter : {'W', 'S'}) {
        std::string work = text;
        qel_parse_coord(work.data(), letter);
        QEL_FUZZ_CHECK(work == blanked);
    }

    try {
        const qel_epicentre_list list = qel_read_epicentre(text.c_str());
        QEL_FUZZ_CHECK(list.lon_deg.size() == 1 && list.lat_deg.size() == 1);
    } catch (const qel_client_error &e) {
        QEL_FUZZ_CHECK(e.exit_code == 2);
        QEL_FUZZ_CHECK(e.message == "qel_client: Error in -E: Error decoding quake location!\n");
    }

    try {
        qel_read_region(text.c_str());
    } catch (const qel_client_error &e) {
        QEL_FUZZ_CHECK(e.exit_code == 1);
        QEL_FUZZ_CHECK(e.message.starts_with("qel_client: "));
    }
    return 0;
}
