/*
 * Stores and fetches a per-application binary key in the desktop Secret Service through
 * libsecret's blocking calls. Items are found by the schema's single "application" attribute, so
 * lookup, store and clear all address the same item. passkey_wrapping_key looks the key up. Only
 * when the key is missing and creation is asked for does it take a file lock, look again, store
 * fresh random bytes and read them back. Every failure comes back as a WrappingKey with ok false.
 */
#include "platform/desktop/secret_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <cerrno>
#include <cstring>

namespace vanu::platform {
namespace {

// Built once on first use. Its only attribute is the application string, so there is one item per
// application identifier.
const SecretSchema* wrapping_key_schema() {
    static const SecretSchema schema = {
        "org.vanu.PasskeyWrappingKey",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Without a GError the error code is -1 and the fallback text is used.
WrappingKey failure(const GError* error, const char* fallback) {
    WrappingKey result;
    result.error_code = error ? error->code : -1;
    result.error = error ? error->message : fallback;
    return result;
}

// Looks the key up; ok with an empty key when there is none.
WrappingKey lookup(const std::string& application) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretValue) value = secret_password_lookup_binary_sync(wrapping_key_schema(), nullptr, &error,
                                                                      "application", application.c_str(), nullptr);
    if (error) return failure(error, "");
    WrappingKey result;
    result.ok = true;
    if (!value) return result;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Any stored length other than 32 bytes is refused rather than handed out as a key.
    if (length != passkey_wrapping_key_size)
        return failure(nullptr, "the stored passkey wrapping key has the wrong size");
    result.key.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                      reinterpret_cast<const std::uint8_t*>(bytes) + length);
    return result;
}

// Serialises key creation between processes of the application (an advisory lock in the user's
// runtime folder). Held until destroyed; a lock that cannot be taken is simply not held.
class CreationLock {
public:
    CreationLock() {
        std::string path = std::string(g_get_user_runtime_dir()) + "/vanu-passkey-wrapping-key.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            // Retries only when a signal interrupts the wait. On any other error the descriptor
            // stays open but unlocked.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    ~CreationLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;

private:
    int fd_ = -1;
};

bool fill_random(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked, so each pass continues from where the last call
    // stopped.
    while (done < size) {
        ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool secret_service_answers() {
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    return service != nullptr;
}

WrappingKey passkey_wrapping_key(const std::string& application, bool create) {
    WrappingKey found = lookup(application);
    // Only an ok lookup that found nothing, with create set, goes on to make a key.
    if (!found.ok || !found.key.empty() || !create) return found;

    CreationLock lock;
    found = lookup(application);  // another process may have made it while we waited
    if (!found.ok || !found.key.empty()) return found;

    std::uint8_t fresh[passkey_wrapping_key_size];
    if (!fill_random(fresh, sizeof fresh)) return failure(nullptr, "no random bytes for the passkey wrapping key");
    g_autoptr(SecretValue) value =
        secret_value_new(reinterpret_cast<const gchar*>(fresh), sizeof fresh, "application/octet-stream");
    // Wipes the fresh bytes from the stack once the SecretValue has been built from them.
    explicit_bzero(fresh, sizeof fresh);
    g_autoptr(GError) error = nullptr;
    std::string label = "Passkey key for " + application;
    gboolean stored =
        secret_password_store_binary_sync(wrapping_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                          nullptr, &error, "application", application.c_str(), nullptr);
    if (!stored) return failure(error, "the passkey wrapping key could not be stored");
    // Use what the service now holds, not what we meant to store.
    found = lookup(application);
    // Storing succeeded but the re-read finds nothing. This is reported as a failure, because an
    // ok result with an empty key means no key exists.
    if (found.ok && found.key.empty()) return failure(nullptr, "the stored passkey wrapping key is gone");
    return found;
}

bool forget_passkey_wrapping_key(const std::string& application) {
    g_autoptr(GError) error = nullptr;
    gboolean removed =
        secret_password_clear_sync(wrapping_key_schema(), nullptr, &error, "application", application.c_str(), nullptr);
    // True only when there is no error and libsecret reports an item removed, so a missing key
    // gives false.
    return !error && removed;
}

}  // namespace vanu::platform
