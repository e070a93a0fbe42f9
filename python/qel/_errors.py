"""The exceptions of the qel package: every failure of the library arrives as
one of them, never as the end of the interpreter."""

# Statuses of reading and writing files, and of memory.
_FILE_STATUSES = frozenset({19, 20, 21, 22, 24, 25})
_MEMORY_STATUSES = frozenset({12, 13})


class QelError(Exception):
    """A failure of the qel library.

    status: the library's status code (0 for a record that the client's list
    readers refuse); exit_code: what qel_client would exit with; filename: the
    file concerned, or None."""

    def __init__(self, message, status=0, exit_code=1, filename=None):
        super().__init__(message)
        self.status = status
        self.exit_code = exit_code
        self.filename = filename

    def __str__(self):
        text = self.args[0] if self.args else ""
        if self.filename and self.filename not in text:
            text += ": %r" % self.filename
        return text


class QelOSError(QelError, OSError):
    """A grid, station or epicentre file that cannot be opened, read or written."""


class QelValueError(QelError, ValueError):
    """A value the library refuses: a parameter, an epicentre on land or
    outside the grid, a grid format, a bad record of a list."""


class QelMemoryError(QelError, MemoryError):
    """Memory that cannot be had, or a grid beyond the library's 4 GB limit
    (exit_code 31)."""


def from_library(status, exit_code, message, filename):
    """The exception for a failure as the compiled module reports it."""
    if status in _FILE_STATUSES:
        kind = QelOSError
    elif status in _MEMORY_STATUSES:
        kind = QelMemoryError
    else:
        kind = QelValueError
    return kind(message, status=status, exit_code=exit_code, filename=filename)
