// A std::function handed to GLib as user data, owned by GLib until it is taken back or dropped.
// Platform-internal: include only from src/platform/*.cpp.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace vanu::platform {

// Gives the closure away as user data; exactly one of take_closure or drop_closure ends it.
template <class Signature>
gpointer give_closure(std::function<Signature> closure) {
    return new std::function<Signature>(std::move(closure));
}

// Takes a closure back in a one-shot callback; it is freed when the returned pointer goes.
template <class Signature>
std::unique_ptr<std::function<Signature>> take_closure(gpointer data) {
    return std::unique_ptr<std::function<Signature>>(static_cast<std::function<Signature>*>(data));
}

// The closure behind user data that GLib keeps (a source, a signal handler).
template <class Signature>
std::function<Signature>& closure_of(gpointer data) {
    return *static_cast<std::function<Signature>*>(data);
}

// The GDestroyNotify for user data made by give_closure.
template <class Signature>
void drop_closure(gpointer data) {
    delete static_cast<std::function<Signature>*>(data);
}

}  // namespace vanu::platform
