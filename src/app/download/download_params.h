// The argument of download_file: what the page asks to be saved, and who asks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json_reader.h"
#include "util/result.h"

namespace vanu::download {

struct DownloadFileParams {
    std::string url;                        // address of the file
    std::string filename;                   // the name the page suggests
    std::optional<std::string> language;    // the page user's language tag; chooses the notices' language
    std::optional<std::string> user_agent;  // the page's user agent, sent with every request
    std::optional<std::string> page_url;    // the asking page's address; the Referer source when trusted
};

// Reads the `params` value (an object, or an array of the five values in order) from its JSON text;
// the error is the reader's text with its position.
Result<DownloadFileParams> read_download_file_params(std::string_view text);

}  // namespace vanu::download

template <>
struct vanu::json::Record<vanu::download::DownloadFileParams> {
    static constexpr std::string_view name = "DownloadFileParams";
    static const Fields<vanu::download::DownloadFileParams>& fields();
};
