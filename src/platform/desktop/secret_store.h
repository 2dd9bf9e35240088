// The per-user key that seals passkey keys, kept in the desktop's Secret Service (libsecret).
// Every call here blocks on D-Bus: call it off the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vanu::platform {

inline constexpr std::size_t passkey_wrapping_key_size = 32;

// Whether a Secret Service answers on the session bus (a session with it can be opened).
bool secret_service_answers();

struct WrappingKey {
    bool ok = false;
    std::vector<std::uint8_t> key;  // passkey_wrapping_key_size bytes when ok
    int error_code = 0;             // the Secret Service's error code, -1 for our own refusals
    std::string error;
};

// The wrapping key of `application` (its identifier). When there is none yet and `create` holds,
// 32 random bytes are stored as the key and then read back, under a lock so that two processes of
// the application never end up with different keys.
WrappingKey passkey_wrapping_key(const std::string& application, bool create);

// Removes the application's wrapping key (every passkey sealed under it becomes unusable).
bool forget_passkey_wrapping_key(const std::string& application);

}  // namespace vanu::platform
