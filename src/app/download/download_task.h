// The download_file command: a page's file fetched with the page's cookies and identity, saved under
// a free name in the download folder, with notices in the page along the way.
#pragma once

#include <functional>
#include <string>

#include "app/download/download_files.h"
#include "app/download/download_page.h"
#include "app/download/download_params.h"
#include "util/result.h"

namespace vanu::download {

// How a task command answers the page: resolve with a JSON text, or reject with a plain text.
struct TaskReply {
    std::function<void(std::string json)> resolve;
    std::function<void(std::string text)> reject;
};

// What one download works with; the application's own by default, a test's own in tests.
struct DownloadEnvironment {
    DownloadPage& page;
    DownloadRegistry& registry;
    std::function<Result<std::string>()> download_dir;
};

// Runs one download on the calling thread, which must not be the main thread (it waits for it):
// start notice, folder, fetch, file, body, finished notice. The error is the text that rejects the
// page's call; the failure notice, where there is one, has been shown by then.
Result<void> run_download(const DownloadFileParams& params, DownloadEnvironment& environment);

// Starts the download for the window labelled `label` on a thread of its own and returns at once.
// The reply comes on the main thread: null when the file is saved, else the error text.
void download_file(const std::string& label, DownloadFileParams params, TaskReply reply);

}  // namespace vanu::download
