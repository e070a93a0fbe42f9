// The end of a helper program's run: a failure's message and exit code, the
// memory guard.
#ifndef QEL_TOOLS_TOOL_MAIN_H
#define QEL_TOOLS_TOOL_MAIN_H

#include <cstdio>
#include <new>
#include <string>

#include "client_error.h"

template <typename Run>
int qel_tool_main(const char *program, Run run)
{
    std::string message;
    int code = 1;
    try {
        return run();
    } catch (const qel_client_error &failure) {
        message = failure.message;
        code = failure.exit_code;
    } catch (const std::bad_alloc &) {
        message = std::string(program) + ": Unable to allocate memory!\n";
    }
    std::fputs(message.c_str(), stderr);
    return code;
}

#endif
