/*
 * Runs one page-requested download as a fixed chain of steps: start notice, folder, target path,
 * URL, Referer source, client, fetch, status, file, body, then keep or discard. Every failure goes
 * through one reject path that shows a notice where one applies and returns the error text.
 * download_file runs that chain on a background thread with the window's page and the shared
 * registry, then posts the outcome to the main thread, where the reply resolves with "null" or
 * rejects.
 */
#include "app/download/download_task.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "app/download/download_client.h"
#include "app/download/download_folder.h"
#include "app/download/download_headers.h"
#include "app/download/download_names.h"
#include "app/download/download_notices.h"
#include "app/download/download_request.h"
#include "app/download/http_status.h"
#include "platform/base/main_thread.h"
#include "platform/desktop/folders.h"
#include "util/diagnose.h"
#include "util/url.h"
#include "util/url_encode.h"

namespace vanu::download {
namespace {

// Error text for the page's call, plus the notice to show; bad paths, bad URLs and receive errors
// carry none.
struct Failure {
    std::string text;
    std::optional<Notice> notice;
};

}  // namespace

Result<void> run_download(const DownloadFileParams& params, DownloadEnvironment& environment) {
    DownloadPage& page = environment.page;
    const std::optional<std::string>& language = params.language;
    // Shows the notice in the page user's language before failing, so each early return both
    // informs the page and ends the call.
    auto reject = [&](Failure failure) -> Result<void> {
        if (failure.notice) show_toast(page, get_download_message_with_lang(*failure.notice, language));
        return fail(std::move(failure.text));
    };

    // Shown before any check, so a failed download shows this first and its failure notice
    // afterwards.
    show_toast(page, get_download_message_with_lang(Notice::Started, language));

    auto folder = environment.download_dir();
    if (!folder) return reject({folder.error(), Notice::CannotSave});

    // Only a proposal: the name actually created is reported later by file->path().
    std::string target = platform::join_path(*folder, sanitize_download_filename(params.filename));
    if (!url::is_valid_utf8(target)) return reject({"Invalid output path", std::nullopt});

    auto address = url::parse_url(params.url);
    if (!address) return reject({"Invalid URL: " + address.error(), std::nullopt});

    // Without a trusted source, fetch_download gets no Referer source.
    std::optional<url::Url> referer_source = trusted_page_url(params.page_url, page.current_url());

    auto client = download_client();
    if (!client) return reject({client.error(), Notice::TransferFailed});

    // The same flag is checked while waiting for headers and while streaming the body.
    const std::atomic<bool>* cancelled = &environment.registry.cancelled();
    auto response = fetch_download(**client, *address, page.cookies(), params.user_agent, referer_source, cancelled);
    if (!response) return reject({response.error(), Notice::TransferFailed});

    long status = (*response)->status();
    // Only 2xx is saved; a 3xx without Location also ends here, because fetch_download returns it
    // as final. A 404, for example, gives "Download failed with HTTP status 404 Not Found".
    if (status < 200 || status > 299)
        return reject({"Download failed with HTTP status " + status_with_reason(status), Notice::TransferFailed});

    // Created only after the status check, so a rejected answer leaves no file behind.
    auto file = environment.registry.create_file(target);
    if (!file) return reject({"Failed to create file: " + file.error(), Notice::CannotSave});

    std::optional<Failure> body_failure;
    // A failed write ends the transfer and comes back as a Write error.
    auto body_error = (*response)->read_body([&](std::string_view chunk) { return file->write(chunk); });
    if (body_error) {
        if (body_error->kind == BodyError::Kind::Receive) {
            body_failure = Failure{"Failed to get chunk: " + body_error->text, std::nullopt};
        } else {
            body_failure = Failure{"Failed to write chunk: " + body_error->text, Notice::CannotSave};
        }
    } else if (auto finished = file->finish(); !finished) {
        body_failure = Failure{"Failed to finish writing file: " + finished.error(), Notice::CannotSave};
    }
    // Destroys the response, ending the HTTP transfer before the file is kept or discarded.
    response->reset();

    if (!body_failure) {
        if (auto kept = file->keep(); !kept)
            body_failure = Failure{"Failed to get chunk: " + kept.error(), std::nullopt};
    }
    if (body_failure) {
        // A failed removal is only diagnosed; the body's error stays the one returned.
        if (auto removed = file->discard(); !removed)
            diagnose(std::string("Failed to remove partial download ") + file->path() + ": " + removed.error());
        return reject(std::move(*body_failure));
    }

    show_download_finished(page, file->path(), language);
    return {};
}

void download_file(const std::string& label, DownloadFileParams params, TaskReply reply) {
    // Shared so that copies of answer, in the thread and on the failure path, reach one reply.
    auto shared_reply = std::make_shared<TaskReply>(std::move(reply));
    auto answer = [shared_reply](Result<void> outcome) {
        // Reply callbacks run only on the main thread, whichever thread finishes.
        platform::post_to_main_thread([shared_reply, outcome = std::move(outcome)] {
            if (outcome) {
                shared_reply->resolve("null");
            } else {
                shared_reply->reject(outcome.error());
            }
        });
    };
    auto started = platform::run_in_background([label, params = std::move(params), answer] {
        // Built on the background thread, as WindowPage and run_download both require.
        WindowPage page(label);
        DownloadEnvironment environment{page, downloads_in_progress(), get_download_dir};
        answer(run_download(params, environment));
    });
    // The page still gets exactly one answer when no thread could start.
    if (!started) answer(fail("cannot start the download: " + started.error()));
}

}  // namespace vanu::download
