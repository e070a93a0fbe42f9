#include "grid/safe_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "qel.h"

namespace {

// The file a chain of symbolic links ends at (the name itself when it is no
// link or does not exist). A loop ends the walk after the kernel's limit.
std::string follow_links(std::string name)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return name;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(name.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
            return name;
        link.resize(static_cast<std::size_t>(n));
        if (link[0] == '/') {
            name = link;
        } else {
            const std::size_t slash = name.rfind('/');
            name = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + link;
        }
    }
    return name;
}

// The permission bits a new file would get from the process's umask, read
// from /proc so that the mask itself is never changed.
mode_t new_file_mode()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            unsigned mask = 022;
            if (status >> std::oct >> mask)
                return static_cast<mode_t>(0666 & ~mask);
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0644;
}

}  // namespace

int qel_safe_output::open(const char *target)
{
    discard();
    if (target == nullptr || *target == '\0')
        return QEL_ERR_OPEN_WRITE;
    name_ = target;
    target_ = follow_links(target);

    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return QEL_ERR_OPEN_WRITE;
    if (exists && !S_ISREG(st.st_mode)) {
        in_place_ = true;
        write_path_ = target;
        return QEL_OK;
    }
    in_place_ = false;

    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    part_pattern_ = folder + "." + base + ".part-XXXXXX";
    // The replacement keeps the permissions of the file it replaces; a new
    // file gets those an ordinary creation would give it.
    const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
    if (open_unnamed(folder, mode))
        return QEL_OK;

    std::string pattern = part_pattern_;
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return QEL_ERR_OPEN_WRITE;
    const bool moded = fchmod(fd, mode) == 0;
    ::close(fd);
    write_path_ = pattern;
    pending_ = true;
    if (!moded) {
        discard();
        return QEL_ERR_OPEN_WRITE;
    }
    return QEL_OK;
}

bool qel_safe_output::open_unnamed(const std::string &folder, mode_t mode)
{
#ifdef O_TMPFILE
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    // The writers open the file by name: its link in /proc, where /proc is there.
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (fchmod(fd, mode) != 0 || access(link.c_str(), F_OK) != 0) {
        ::close(fd);
        return false;
    }
    unnamed_fd_ = fd;
    write_path_ = std::move(link);
    pending_ = true;
    return true;
#else
    (void)folder;
    (void)mode;
    return false;
#endif
}

// Gives the complete unnamed file its temporary name beside the target: a
// name mkstemp picks, freed again for the link (which never replaces a file).
int qel_safe_output::name_unnamed()
{
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = part_pattern_;
        const int fd = mkstemp(name.data());
        if (fd < 0)
            break;
        ::close(fd);
        unlink(name.c_str());
        const int linked =
            linkat(AT_FDCWD, write_path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked == 0) {
            ::close(unnamed_fd_);
            unnamed_fd_ = -1;
            write_path_ = name;
            return QEL_OK;
        }
        if (errno != EEXIST)
            break;
    }
    discard();
    return QEL_ERR_OPEN_WRITE;
}

int qel_safe_output::commit()
{
    if (in_place_ || !pending_)
        return QEL_OK;
    const int fd =
        unnamed_fd_ >= 0 ? unnamed_fd_ : ::open(write_path_.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0 && fd != unnamed_fd_)
        ::close(fd);
    if (!synced) {
        discard();
        return QEL_ERR_WRITE_DATA;
    }
    if (unnamed_fd_ >= 0) {
        if (const int status = name_unnamed())
            return status;
    }
    if (std::rename(write_path_.c_str(), target_.c_str()) != 0) {
        discard();
        return QEL_ERR_OPEN_WRITE;
    }
    pending_ = false;
    return QEL_OK;
}

void qel_safe_output::discard()
{
    if (unnamed_fd_ >= 0) {
        // Closed, an unnamed file is gone.
        ::close(unnamed_fd_);
        unnamed_fd_ = -1;
    } else if (pending_) {
        unlink(write_path_.c_str());
    }
    pending_ = false;
}

qel_safe_output::~qel_safe_output()
{
    discard();
}

bool qel_write_all(std::ofstream &out, const void *data, std::size_t size)
{
    constexpr std::size_t largest_write_bytes = std::size_t(1) << 30;
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const std::size_t piece = size < largest_write_bytes ? size : largest_write_bytes;
        if (!out.write(bytes, static_cast<std::streamsize>(piece)))
            return false;
        bytes += piece;
        size -= piece;
    }
    return true;
}
