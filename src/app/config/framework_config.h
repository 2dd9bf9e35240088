// The framework configuration: the product's name, identifier, version and executable name.
#pragma once

#include <optional>
#include <string>

#include "util/json_reader.h"
#include "util/result.h"

namespace vanu {

// Our shell's name, as it appears in its own diagnostics.
inline constexpr const char* framework_name = "Kiln";

struct FrameworkConfig {
    std::optional<std::string> product_name;
    std::string identifier;
    std::string version;
    std::optional<std::string> main_binary_name;

    static Result<FrameworkConfig> deserialize(std::string_view json_text);
    // The product name, else the identifier.
    std::string display_name() const { return product_name.value_or(identifier); }
};

}  // namespace vanu

template <>
struct vanu::json::Record<vanu::FrameworkConfig> {
    static constexpr std::string_view name = "FrameworkConfig";
    static const Fields<vanu::FrameworkConfig>& fields();
};
