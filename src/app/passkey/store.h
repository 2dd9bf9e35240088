// passkeys.json: the passkeys this app has made, read afresh for every request and rewritten
// atomically when a creation succeeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vanu::passkey {

struct Passkey {
    std::string id;  // base64url of 16 random bytes
    std::string rp_id;
    std::string user_handle;  // base64url of the site's user handle
    std::string user_name;
    std::string display_name;
    std::string key;            // standard Base64 of the sealed key token
    std::uint64_t created = 0;  // seconds since the Unix epoch

    // What the picker calls it: the user name, else the display name, else the relying party.
    const std::string& label() const;
};

struct Store {
    std::vector<Passkey> passkeys;

    // A missing file is an empty store; any other failure is printed and given as an error.
    static Result<Store> load(const std::string& path);
    // Drops every record of the same relying party and user handle, then appends the new one.
    static void upsert(Store& store, Passkey record);
    // Reads the file again, upserts the record and replaces the file through "<name>.json.tmp".
    // A failure is printed; the file is then unchanged.
    static Result<void> save(const std::string& path, const Passkey& record);
};

// The file's text: two-space pretty JSON, members in record order, no final line break.
std::string store_text(const Store& store);
// Reads a store's text; any fault makes the whole text unusable.
Result<Store> parse_store_text(std::string_view text);

// The temporary file a save writes first: the extension "json" becomes "json.tmp".
std::string temporary_store_path(const std::string& path);

}  // namespace vanu::passkey
