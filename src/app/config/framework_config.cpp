/*
 * Maps the framework configuration's document keys onto FrameworkConfig and reads a document
 * through that table: identifier and version must be present, while productName and mainBinaryName
 * may be left out.
 */
#include "app/config/framework_config.h"

namespace vanu::json {

const Fields<FrameworkConfig>& Record<FrameworkConfig>::fields() {
    using F = FrameworkConfig;
    static const Fields<F> f{
        optional_member("productName", &F::product_name),
        required("identifier", &F::identifier),
        required("version", &F::version),
        optional_member("mainBinaryName", &F::main_binary_name),
    };
    return f;
}

}  // namespace vanu::json

namespace vanu {

Result<FrameworkConfig> FrameworkConfig::deserialize(std::string_view json_text) {
    return json::read_document<FrameworkConfig>(json_text);
}

}  // namespace vanu
