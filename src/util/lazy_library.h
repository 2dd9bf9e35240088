#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "util/diagnose.h"

namespace vanu {

// A shared library opened on first use instead of linked, for features most runs never use: a
// linked library is loaded and relocated before main at every start. Opened once; when it cannot be
// opened, every symbol is null and the callers answer as a failing call of the library would.
class LazyLibrary {
public:
    constexpr explicit LazyLibrary(const char* soname) : soname_(soname) {}

    // The library's own definition of `name`, or null.
    template <typename Function>
    Function symbol(const char* name) {
        void* library = handle();
        return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
    }

private:
    void* handle() {
        std::call_once(once_, [this] {
            handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
            if (!handle_) diagnose(std::string("Cannot load ") + soname_ + ": " + dlerror());
        });
        return handle_;
    }

    const char* soname_;
    void* handle_ = nullptr;
    std::once_flag once_;
};

}  // namespace vanu
