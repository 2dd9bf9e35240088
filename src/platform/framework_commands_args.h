// Reading the arguments of the framework's page commands, with the bridge's argument-error texts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_bridge.h"
#include "util/result.h"

namespace vanu::platform {

class CommandArgs {
public:
    explicit CommandArgs(const CommandCall& call);

    Result<std::string> text(const char* key) const;
    // Absent and null read as none.
    Result<std::optional<std::string>> optional_text(const char* key) const;
    Result<bool> flag(const char* key) const;
    Result<std::vector<std::string>> texts(const char* key) const;
    Result<std::uint64_t> unsigned_integer(const char* key) const;

private:
    Error error(const char* key, const char* problem) const;

    std::string command_;
    nlohmann::json args_;
};

}  // namespace vanu::platform
