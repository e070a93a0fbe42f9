// Status messages of the library.
#ifndef QEL_FRAME_STATUS_H
#define QEL_FRAME_STATUS_H

// The message of a status, ending with a line end; "Unknown error code!\n"
// for a value outside 1 to 30.
const char *qel_status_message(int status);

#endif
