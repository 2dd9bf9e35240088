/*
 * Creates a uniquely named temporary directory and removes it with all its contents on
 * destruction.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vanu::test {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place inside the string's writable buffer, so afterwards
    // `pattern` holds the real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    namespace fs = std::filesystem;
    // Every filesystem error is collected here and ignored, so the destructor never throws.
    std::error_code ignored;
    // Tests take permissions away to provoke errors; give them back so that everything can go.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Directories, but not symlinks to them, get owner rwx back so the walk can descend and
    // remove_all can unlink their entries; unreadable directories are skipped rather than ending
    // the walk.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

}  // namespace vanu::test
