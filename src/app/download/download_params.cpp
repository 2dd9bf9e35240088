/*
 * Registers the JSON field table that lets the generic reader fill a DownloadFileParams, then
 * exposes reading from text through that reader.
 */
#include "app/download/download_params.h"

namespace vanu::json {

const Fields<download::DownloadFileParams>& Record<download::DownloadFileParams>::fields() {
    using download::DownloadFileParams;
    // Built once, on first call; url and filename must be present, while language, user_agent and
    // page_url may be absent.
    static const Fields<DownloadFileParams> f{
        required("url", &DownloadFileParams::url),
        required("filename", &DownloadFileParams::filename),
        optional_member("language", &DownloadFileParams::language),
        optional_member("user_agent", &DownloadFileParams::user_agent),
        optional_member("page_url", &DownloadFileParams::page_url),
    };
    return f;
}

}  // namespace vanu::json

namespace vanu::download {

Result<DownloadFileParams> read_download_file_params(std::string_view text) {
    return json::read_document<DownloadFileParams>(text);
}

}  // namespace vanu::download
