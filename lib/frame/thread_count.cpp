#include "frame/thread_count.h"

#include <climits>
#include <cstdlib>

bool qel_parse_thread_count(const char *text, int *count)
{
    if (text == nullptr || *text == '\0')
        return false;
    long long value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        if (value > INT_MAX)
            return false;
    }
    if (value < 1)
        return false;
    *count = static_cast<int>(value);
    return true;
}

int qel_thread_count()
{
    int n = 1;
    qel_parse_thread_count(std::getenv("QEL_THREADS"), &n);
    return n;
}
