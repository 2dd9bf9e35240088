#include "app/download/download_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/download/download_names.h"

namespace vanu::download {

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : registry_(other.registry_), id_(other.id_), fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.registry_ = nullptr;
}

DownloadFile::~DownloadFile() {
    close_quietly();
    // Dropped without a verdict: it cannot be complete.
    if (registry_) (void)discard();
}

void DownloadFile::close_quietly() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<void> DownloadFile::write(std::string_view chunk) {
    while (!chunk.empty()) {
        ssize_t written = ::write(fd_, chunk.data(), chunk.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        chunk.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> DownloadFile::finish() {
    // Writes go straight to the system, so nothing is left to flush here; close reports what the
    // file system could not store (on NFS, write errors arrive only now).
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(std::strerror(errno));
    return {};
}

Result<void> DownloadFile::keep() {
    close_quietly();
    DownloadRegistry* registry = registry_;
    registry_ = nullptr;
    if (registry && !registry->forget(id_)) return fail("the download was cancelled");
    return {};
}

Result<void> DownloadFile::discard() {
    close_quietly();
    DownloadRegistry* registry = registry_;
    registry_ = nullptr;
    if (!registry) return {};
    std::lock_guard lock(registry->mutex_);
    // A quit may have removed it already.
    if (registry->unfinished_.erase(id_) == 0) return {};
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
    return {};
}

Result<DownloadFile> DownloadRegistry::create_file(const std::string& target) {
    // The system would read the path only up to a NUL: a different file than the one checked.
    if (target.find('\0') != std::string::npos) return fail("the file name contains a NUL character");
    std::string candidate = check_file_or_append(target);
    for (int attempt = 0; attempt < max_create_attempts; ++attempt) {
        int error = 0;
        {
            std::lock_guard lock(mutex_);
            if (shut_down_) return fail("the application is quitting");
            // O_EXCL: whatever exists there, a dangling link included, makes this fail; no link is followed.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                std::uint64_t id = next_id_++;
                unfinished_.emplace(id, candidate);
                return DownloadFile(*this, id, fd, candidate);
            }
            error = errno;
        }
        if (error != EEXIST) return fail(std::strerror(error));
        candidate = check_file_or_append(candidate);
    }
    return fail("no free download filename");
}

void DownloadRegistry::shut_down() {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    cancelled_.store(true);
    for (const auto& [id, path] : unfinished_) ::unlink(path.c_str());
    unfinished_.clear();
}

std::map<std::uint64_t, std::string> DownloadRegistry::unfinished() const {
    std::lock_guard lock(mutex_);
    return unfinished_;
}

bool DownloadRegistry::forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return unfinished_.erase(id) > 0;
}

DownloadRegistry& downloads_in_progress() {
    // Never destroyed: download threads may still use it while the process ends.
    static auto* registry = new DownloadRegistry();
    return *registry;
}

void remove_unfinished_downloads() { downloads_in_progress().shut_down(); }

}  // namespace vanu::download
