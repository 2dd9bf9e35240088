// The files of downloads in progress: created exclusively under a free name, written chunk by
// chunk, and removed again when the download fails or the application quits before it finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu::download {

inline constexpr int max_create_attempts = 100;

class DownloadRegistry;

// An open download file, registered as unfinished until it is kept or discarded.
class DownloadFile {
public:
    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&&) = delete;
    ~DownloadFile();

    const std::string& path() const { return path_; }
    // Writes the whole chunk; the error is the system's text.
    Result<void> write(std::string_view chunk);
    // Ends writing: every write has reached the file and the file is closed.
    Result<void> finish();
    // The download is complete: the file stays. Fails when a quit removed it meanwhile.
    Result<void> keep();
    // The download failed: closes and removes the file. The error is the removal's, if it failed.
    Result<void> discard();

private:
    friend class DownloadRegistry;
    DownloadFile(DownloadRegistry& registry, std::uint64_t id, int fd, std::string path)
        : registry_(&registry), id_(id), fd_(fd), path_(std::move(path)) {}
    void close_quietly();

    DownloadRegistry* registry_;
    std::uint64_t id_;
    int fd_;
    std::string path_;
};

class DownloadRegistry {
public:
    // Creates the file exclusively (never through a symbolic link) at the first free name counting
    // up from `target` (check_file_or_append), trying again with the next name when another download
    // or program takes it in between; at most 100 attempts, then "no free download filename".
    Result<DownloadFile> create_file(const std::string& target);

    // Cancels every download and removes every unfinished file; no download file is created after
    // this. Does not wait for the downloads' threads.
    void shut_down();
    // Set by shut_down; transfers watch it to stop at once.
    const std::atomic<bool>& cancelled() const { return cancelled_; }
    // Paths of the unfinished files.
    std::map<std::uint64_t, std::string> unfinished() const;

private:
    friend class DownloadFile;
    bool forget(std::uint64_t id);  // true when the file was still registered

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::string> unfinished_;
    std::uint64_t next_id_ = 1;
    bool shut_down_ = false;
    std::atomic<bool> cancelled_{false};
};

// The registry the application's downloads use.
DownloadRegistry& downloads_in_progress();

// Removes the files of downloads still running and stops them; called when the application quits,
// so a truncated file is never left under its final name.
void remove_unfinished_downloads();

}  // namespace vanu::download
