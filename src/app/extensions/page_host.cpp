#include "app/extensions/page_host.h"

#include <algorithm>

namespace vanu::extensions {
namespace {

bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::string page_host(const std::string& id) {
    if (!id.empty() && id.size() <= 63 && id.front() != '-' && id.back() != '-' &&
        std::all_of(id.begin(), id.end(), is_label_byte))
        return id;
    static constexpr char hex[] = "0123456789abcdef";
    std::string label = "x";
    for (std::size_t i = 0; i < id.size() && i < 28; ++i) {
        auto byte = static_cast<unsigned char>(id[i]);
        label.push_back(hex[byte >> 4]);
        label.push_back(hex[byte & 0xF]);
    }
    return label;
}

std::string base_url_of(const std::string& id) { return "webkit-extension://" + page_host(id) + "/"; }

}  // namespace vanu::extensions
