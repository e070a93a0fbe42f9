// Output files that appear under their final name only when complete: the
// writer writes to a temporary file beside the target and renames it over the
// target once everything is written and on disk. A failed or interrupted run
// therefore never leaves a truncated grid under the final name, nor destroys
// the grid an earlier run left there. Where the file system allows, the
// temporary file has no name until it is complete, so that a run killed
// before then leaves nothing behind.
#ifndef QEL_GRID_SAFE_OUTPUT_H
#define QEL_GRID_SAFE_OUTPUT_H

#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <string>

// Writes size bytes in pieces a single write can take (1 GiB at most);
// false when a piece fails.
bool qel_write_all(std::ofstream &out, const void *bytes, std::size_t size);

class qel_safe_output {
public:
    // Chooses where to write: a temporary file in the folder of the file that
    // target names (a symbolic link is followed), or target itself when it
    // exists and is a device or a FIFO, which is never replaced and is opened
    // only when written. 0, or 20 when target is a directory or no temporary
    // file can be made.
    int open(const char *target);

    // The name to write to (for an unnamed file, its /proc/self/fd link).
    const std::string &path() const { return write_path_; }
    // The target as named to open, which says the format.
    const std::string &name() const { return name_; }
    bool in_place() const { return in_place_; }

    // Flushes the written file to disk and renames it over the target; 0, 25
    // when the data cannot be flushed, 20 when the target cannot be replaced.
    // The temporary file is gone afterwards, whatever the outcome.
    int commit();

    // Removes the temporary file, if one is left; the destructor does too.
    void discard();

    qel_safe_output() = default;
    ~qel_safe_output();
    qel_safe_output(const qel_safe_output &) = delete;
    qel_safe_output &operator=(const qel_safe_output &) = delete;

private:
    bool open_unnamed(const std::string &folder, mode_t mode);
    int name_unnamed();

    std::string name_;
    std::string target_;
    std::string write_path_;
    std::string part_pattern_;  // the temporary name, before mkstemp fills it in
    int unnamed_fd_ = -1;       // the unnamed temporary file, while it has no name
    bool in_place_ = false;
    bool pending_ = false;  // a temporary file exists that commit has not renamed
};

#endif
