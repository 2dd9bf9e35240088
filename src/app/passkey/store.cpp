/*
 * Teaches the JSON reader the shape of a passkey record and of the store, writes a store back as
 * ordered pretty JSON, and loads and saves the store file. Loading treats a missing file as an
 * empty store and prints any other read or parse failure. Saving always reads the file again
 * before it adds the record, so records written since the caller's own load are kept. It then
 * writes a temporary file with mode 0600, syncs it, renames it over the target and finally syncs
 * the folder.
 */
#include "app/passkey/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "util/diagnose.h"
#include "util/json_reader.h"
#include "util/text_file.h"

namespace vanu::json {

// All seven members are listed as required, the same seven keys that store_text writes for each
// record.
template <>
struct Record<passkey::Passkey> {
    static constexpr std::string_view name = "Passkey";
    static const Fields<passkey::Passkey>& fields() {
        using passkey::Passkey;
        // A function-local static, so the field list is built once, on first use.
        static const Fields<Passkey> f{
            required("id", &Passkey::id),
            required("rp_id", &Passkey::rp_id),
            required("user_handle", &Passkey::user_handle),
            required("user_name", &Passkey::user_name),
            required("display_name", &Passkey::display_name),
            required("key", &Passkey::key),
            required("created", &Passkey::created),
        };
        return f;
    }
};

// The only member, "passkeys", comes with an empty list as its default.
template <>
struct Record<passkey::Store> {
    static constexpr std::string_view name = "Store";
    static const Fields<passkey::Store>& fields() {
        static const Fields<passkey::Store> f{
            with_default("passkeys", &passkey::Store::passkeys, std::vector<passkey::Passkey>{})};
        return f;
    }
};

}  // namespace vanu::json

namespace vanu::passkey {
namespace {

std::string os_error(int error) { return std::strerror(error); }

// Prints the error text and returns that same text, so the log and the caller see one message.
Result<void> save_failure(int error) {
    std::string text = os_error(error);
    diagnose(std::string("Failed to save a passkey: ") + text);
    return fail(text);
}

// Loops because a write may take fewer bytes than asked: with 10 bytes, a write of 4 moves on and
// leaves 6. EINTR retries; any other error returns false with errno still set for the caller.
bool write_all(int fd, const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, at, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Returns 0 when the folders exist or were made, else the error code's value, which save_failure
// passes to strerror.
int create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error ? error.value() : 0;
}

}  // namespace

// Returns a reference to one of its own members, so the label lives only as long as the Passkey.
const std::string& Passkey::label() const {
    if (!user_name.empty()) return user_name;
    if (!display_name.empty()) return display_name;
    return rp_id;
}

// ordered_json keeps insertion order, so each record's keys appear in the order written here, and
// the records keep the store's order.
std::string store_text(const Store& store) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Passkey& p : store.passkeys) {
        nlohmann::ordered_json record;
        record["id"] = p.id;
        record["rp_id"] = p.rp_id;
        record["user_handle"] = p.user_handle;
        record["user_name"] = p.user_name;
        record["display_name"] = p.display_name;
        record["key"] = p.key;
        record["created"] = p.created;
        list.push_back(std::move(record));
    }
    nlohmann::ordered_json root;
    root["passkeys"] = std::move(list);
    // Every text here came from JSON or from our own encoders, so it is UTF-8; replacing keeps a
    // save from failing should that ever not hold.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Store> parse_store_text(std::string_view text) {
    // A byte order mark is not whitespace; the parser would skip it silently.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte order mark");
    return json::read_document<Store>(text);
}

// replace_extension swaps only the last extension: "/a/passkeys.json" becomes
// "/a/passkeys.json.tmp", "store.txt" becomes "store.json.tmp", and a name with no extension gets
// ".json.tmp" appended.
std::string temporary_store_path(const std::string& path) {
    std::filesystem::path temporary(path);
    temporary.replace_extension("json.tmp");
    return temporary.string();
}

// Only the exact read error text "not found" counts as an empty store.
Result<Store> Store::load(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) {
        if (text.error() == "not found") return Store{};
        diagnose(std::string("The passkey store could not be read: ") + text.error());
        return fail(text.error());
    }
    auto store = parse_store_text(*text);
    if (!store) {
        diagnose("The passkey store could not be parsed");
        return fail(store.error());
    }
    return store;
}

// erase_if removes every match, so after this the store holds at most one record per relying party
// and user handle, and the new record is last.
void Store::upsert(Store& store, Passkey record) {
    std::erase_if(store.passkeys,
                  [&](const Passkey& p) { return p.rp_id == record.rp_id && p.user_handle == record.user_handle; });
    store.passkeys.push_back(std::move(record));
}

Result<void> Store::save(const std::string& path, const Passkey& record) {
    auto current = load(path);
    // A file that cannot be read or parsed stops the save, so it is never overwritten with a store
    // holding only the new record.
    if (!current) return fail(current.error());
    Store store = std::move(*current);
    upsert(store, record);
    const std::string text = store_text(store);

    const std::filesystem::path target(path);
    if (target.has_parent_path()) {
        if (int error = create_folders(target.parent_path())) return save_failure(error);
    }
    const std::string temporary = temporary_store_path(path);
    // O_NOFOLLOW refuses a symbolic link at the temporary name, and O_TRUNC drops a leftover
    // file's contents. The mode 0600 applies only when the file is created, which is why fchmod
    // follows.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return save_failure(errno);
    // A temporary file left from an earlier attempt keeps its old permissions through O_TRUNC; the
    // keys inside are sealed, but the file is still nobody else's business.
    if (::fchmod(fd, 0600) != 0 || !write_all(fd, text) || ::fsync(fd) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is taken before close, which could change it. The fsync comes before the rename so
        // the renamed file already has its contents on disk.
        int error = errno;
        ::close(fd);
        return save_failure(error);
    }
    // Syncing the folder makes the rename itself durable; a path with no folder part means the
    // current one, ".".
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);  // a failure here is not worth failing the save for
        ::close(folder_fd);
    }
    ::close(fd);
    return {};
}

}  // namespace vanu::passkey
