// Fuzzes how the extension scheme turns a request path into a file: any path must resolve inside
// the extension's folder or be refused, never name a file outside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "webext/scheme.h"

namespace {

namespace fs = std::filesystem;

// An extension folder with nested files and a link out of it, beside a file it must not reach.
struct Folder {
    fs::path root;
    Folder() {
        root = fs::temp_directory_path() / ("vanu-fuzz-scheme-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "ext" / "sub dir" / "deeper");
        fs::create_directories(root / "outside");
        std::ofstream(root / "ext" / "manifest.json") << "{}";
        std::ofstream(root / "ext" / "sub dir" / "page.html") << "<p>";
        std::ofstream(root / "ext" / "sub dir" / "deeper" / "a%2Fb.js") << "1";
        std::ofstream(root / "outside" / "secret.txt") << "secret";
        fs::create_symlink(root / "outside", root / "ext" / "link");
        fs::create_symlink(root / "outside" / "secret.txt", root / "ext" / "secret.txt");
        root = fs::canonical(root);
    }
    ~Folder() { fs::remove_all(root); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const std::string ext = (folder.root / "ext").string();
    const std::string request(reinterpret_cast<const char*>(data), size);
    auto file = vanu::webext::resolve_resource(ext, request);
    if (file && file->rfind(ext + "/", 0) != 0) {
        std::fprintf(stderr, "\"%s\" resolved outside the folder: %s\n", request.c_str(), file->c_str());
        std::abort();
    }
    return 0;
}
