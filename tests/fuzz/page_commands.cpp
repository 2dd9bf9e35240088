// Fuzzes what a page sends with a command: the argument reader every command table uses, the
// notification plug-in's records read from the same text, and mail addresses handed to the mail
// program. Any input must read or be refused, never crash; deep nesting must be refused before any
// recursive copy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/notification/plugin_notification_data.h"
#include "platform/commands/command_args.h"
#include "util/mailto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view command = "plugin:notification|notify";
    auto args = vanu::platform::CommandArgs::parse(command, text);
    if (args) {
        (void)args->text("title");
        (void)args->optional_text("body");
        (void)args->texts("paths");
        (void)args->unsigned_integer("directory");
        // Only what the bounded reader took goes on to the plug-in's own reading, as in the program.
        auto record = nlohmann::json::parse(text, nullptr, false);
        if (!record.is_discarded() && record.contains("options")) {
            auto notification = vanu::notification::read_plugin_notification(command, "options", record["options"]);
            if (notification) (void)vanu::notification::active_notification_json(*notification).dump();
        }
    }

    const std::string address = vanu::mailto::mail_fields_only(text);
    // Nothing is added: the kept address is never longer than the one given.
    if (address.size() > text.size()) {
        std::fprintf(stderr, "mail address grew: \"%.*s\"\n", static_cast<int>(text.size()), text.data());
        std::abort();
    }
    return 0;
}
