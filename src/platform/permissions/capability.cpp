/*
 * Maps capability JSON documents onto the Capability struct by specializing the JSON reader's
 * Record trait, which gives each type a name and a table of fields. parse_capability hands the
 * text to read_document, and the field tables below decide which members are required, which take
 * defaults, and how the nested remote object is flattened.
 */
#include "platform/permissions/capability.h"

#include "util/json_reader.h"

namespace vanu::platform {
namespace {

// The "remote" member, an object of its own.
struct RemoteMembers {
    std::vector<std::string> urls;
};

}  // namespace
}  // namespace vanu::platform

namespace vanu::json {

template <>
struct Record<platform::RemoteMembers> {
    static constexpr std::string_view name = "Remote";
    static const Fields<platform::RemoteMembers>& fields() {
        static const Fields<platform::RemoteMembers> f{
            with_default("urls", &platform::RemoteMembers::urls, std::vector<std::string>{})};
        return f;
    }
};

template <>
struct Record<platform::Capability> {
    static constexpr std::string_view name = "Capability";
    static const Fields<platform::Capability>& fields() {
        using C = platform::Capability;
        // identifier and permissions are required, so a document missing either fails to read.
        // local defaults to true, so content with no "local" key is treated as local.
        static const Fields<C> f{
            required("identifier", &C::identifier),
            with_default("description", &C::description, std::string()),
            with_default("webviews", &C::webviews, std::vector<std::string>{}),
            required("permissions", &C::permissions),
            with_default("local", &C::local, true),
            Field<C>{"remote",
                     [](const Node& node, C& out) -> std::optional<ReadFailure> {
                         platform::RemoteMembers remote;
                         if (auto failure = read_value(node, remote)) return failure;
                         out.remote_urls = std::move(remote.urls);
                         return std::nullopt;
                     },
                     [](C& out) { out.remote_urls.clear(); }, true},
        };
        return f;
    }
};

}  // namespace vanu::json

namespace vanu::platform {

Result<Capability> parse_capability(std::string_view json_text) { return json::read_document<Capability>(json_text); }

}  // namespace vanu::platform
