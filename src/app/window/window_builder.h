// Builds an application window and its web view from the first window configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/framework_config.h"
#include "platform/application/application.h"
#include "platform/window/monitor.h"
#include "util/result.h"

namespace vanu {

struct StartAddress {
    enum class Kind { AppPage, External, CustomProtocol };
    Kind kind = Kind::AppPage;
    std::string address;
};

struct PopupFeatures {
    std::optional<int> x, y;
    std::optional<int> width, height;
    WebKitWebView* related_view = nullptr;
    std::string url;  // what the page asked to open, which WebKit loads into the popup itself
    // Decides, once WebKit tells the page's requested geometry, whether the popup stays; none keeps it.
    platform::PopupReadyHook keep;
};

struct WindowRequest {
    StartAddress start;
    std::optional<PopupFeatures> popup;
    std::string label;
    bool visible = false;
};

Result<platform::Window*> build_window(platform::Application& app, const VanuConfig& config,
                                       const FrameworkConfig& framework, const WindowRequest& request);

// "window.vanuConfig = " + the window configuration as compact JSON with sorted keys.
std::string configuration_script_json(const VanuConfig& config, bool popup);

// The first size of a window: the configured size fitted into the display's work area.
struct WindowSize {
    double width = 0, height = 0;
};
WindowSize fit_to_work_area(double width, double height, const std::optional<platform::MonitorInfo>& monitor);

// The document-start scripts of a window, in their order (the configuration object comes first,
// carried to every frame by the web-process extension).
std::vector<platform::InitScript> page_scripts_for(const VanuConfig& config);

// The folder holding the app's own files, named after the product.
std::string data_folder_name(const VanuConfig& config, const FrameworkConfig& framework);

}  // namespace vanu
