// A failure that ends the run: what goes to standard error, and the exit code.
#ifndef QEL_CLIENT_CLIENT_ERROR_H
#define QEL_CLIENT_CLIENT_ERROR_H

#include <string>

// Thrown by the argument pass and the location readers; main prints the
// message and returns the code, so every list read so far is released.
struct qel_client_error {
    int exit_code;
    std::string message;
};

#endif
