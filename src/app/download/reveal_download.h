// The reveal_download command: shows the last finished download in the file manager.
#pragma once

#include "app/download/download_task.h"

namespace vanu::download {

// Rejects with "No finished download to show" when no download has finished in this run. The file
// manager is asked on a thread of its own (it may take seconds to come up); the answer comes on the
// main thread: null, or the file manager's error text. The file is not checked for existence.
void reveal_download(TaskReply reply);

}  // namespace vanu::download
