/*
 * Answers the page's reveal request with the last finished download's path, asking the file
 * manager on a detached thread. Every outcome is posted to the main thread, resolving "null" or
 * rejecting with text.
 */
#include "app/download/reveal_download.h"

#include <memory>
#include <system_error>
#include <thread>

#include "app/state/app_state.h"
#include "platform/file_manager.h"
#include "platform/main_thread.h"

namespace vanu::download {

void reveal_download(TaskReply reply) {
    LastDownload* last = last_download();
    // No record and no recorded path both lead to the rejection below.
    std::optional<std::string> path = last ? last->get() : std::nullopt;
    auto shared_reply = std::make_shared<TaskReply>(std::move(reply));
    auto answer = [shared_reply](Result<void> outcome) {
        platform::post_to_main_thread([shared_reply, outcome = std::move(outcome)] {
            if (outcome) {
                shared_reply->resolve("null");
            } else {
                shared_reply->reject(outcome.error());
            }
        });
    };
    if (!path) {
        answer(fail("No finished download to show"));
        return;
    }
    try {
        // std::thread throws std::system_error when it cannot start; the catch still answers once.
        std::thread([path = *path, answer] { answer(platform::reveal_in_file_manager(path)); }).detach();
    } catch (const std::system_error& error) {
        answer(fail(std::string("cannot ask the file manager: ") + error.what()));
    }
}

}  // namespace vanu::download
