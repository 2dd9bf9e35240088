/*
 * Implements the two file writers with plain POSIX calls. Both share write_all, fsync_retrying and
 * close_reporting, which turn each step into 0 or an errno, so only the first error is kept and
 * then worded by describe. write_file_atomically goes through a hidden temporary file in the
 * target folder, then a rename and a flush of the folder. create_file_exclusively writes in place
 * under O_EXCL. On failure each function unlinks the file it created.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vanu {
namespace {

std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// Writes every byte, going on after short writes and interruptions. Gives 0 or the errno.
int write_all(int fd, std::string_view contents) {
    const char* cursor = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        // write may take fewer bytes than asked: with 10 bytes left and 6 written, the cursor
        // moves by 6 and the loop asks again for the remaining 4.
        ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

// An fsync interrupted by a signal is retried; any other errno is returned.
int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// A closed descriptor that failed to close still counts as closed (retrying could close another
// thread's new descriptor); the error matters because NFS reports write failures there.
int close_reporting(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    const std::filesystem::path folder = folder_of(path);
    // For /a/state.json the template is /a/.state.json.tmp-XXXXXX. mkostemp replaces the six X's
    // in place, which is why temporary is a writable string.
    std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return fail(describe("cannot create a temporary file next to", path, errno));

    struct stat existing {};
    // An existing file's permission bits win over `mode`; a failed stat, as when there is no file
    // yet, keeps `mode`.
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    int error = 0;
    std::string step;
    if (::fchmod(fd, mode) != 0) {
        error = errno;
        step = "cannot set the permissions of";
    } else if ((error = write_all(fd, contents)) != 0) {
        step = "cannot write";
    } else if ((error = fsync_retrying(fd)) != 0) {
        step = "cannot flush";
    }
    // The descriptor is closed in every case. A close error counts only when every earlier step
    // succeeded, and it is reported as a write failure.
    int close_error = close_reporting(fd);
    if (error == 0 && close_error != 0) {
        error = close_error;
        step = "cannot write";
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        step = "cannot replace";
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return fail(describe(step, path, error));
    }

    // The rename itself lives in the folder: flush it too, or a crash may bring the old file back.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed does not fail the call, because the new file is
    // already in place.
    if (folder_fd >= 0) {
        fsync_retrying(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

Result<bool> create_file_exclusively(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        // A name that is already taken is the ordinary false result, not an error.
        if (errno == EEXIST) return false;
        return fail(describe("cannot create", path, errno));
    }
    int error = write_all(fd, contents);
    if (error == 0) error = fsync_retrying(fd);
    int close_error = close_reporting(fd);
    if (error == 0) error = close_error;
    if (error != 0) {
        ::unlink(path.c_str());
        return fail(describe("cannot write", path, error));
    }
    return true;
}

}  // namespace vanu
