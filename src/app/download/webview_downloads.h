// The files the web view downloads by itself (links with `download`, attachments): saved into the
// download folder under a free name, with their notices in the page.
#pragma once

#include <optional>
#include <string>

#include "platform/window/window.h"

namespace vanu::download {

// The download's file name before it is made plain: the engine's proposal, else the address's
// last non-empty path segment as written, else "download".
std::string proposed_download_name(const std::string& suggested, const std::string& url);

// Chooses and reserves the file (created empty and exclusively, under the first free name);
// nullopt refuses the download. Main thread.
std::optional<std::string> on_download_requested(const std::string& label, const platform::DownloadRequested& event);

// Keeps or removes the file and shows the notice, in the window of `label` or else the main window.
// Main thread.
void on_download_finished(const std::string& label, const platform::DownloadFinished& event);

}  // namespace vanu::download
