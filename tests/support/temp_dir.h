// A temporary folder for one test, removed with everything in it: the one way tests get one.
#pragma once

#include <string>

namespace vanu::test {

class TempDir {
public:
    // A new folder <temporary folder>/<prefix>-XXXXXX; throws when none can be made.
    explicit TempDir(const std::string& prefix = "vanu-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // A path inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace vanu::test
