// A web view that is never shown: it loads pages and answers scripts, off screen.
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vanu::platform {

class HiddenWebView {
public:
    // Takes the view (a floating reference, as a freshly made view has) and gives it a 1 by 1 size.
    explicit HiddenWebView(WebKitWebView* view);
    ~HiddenWebView();
    HiddenWebView(const HiddenWebView&) = delete;
    HiddenWebView& operator=(const HiddenWebView&) = delete;

    void load(const std::string& url);
    // Evaluates the script in the page's own world; the answer is its value when that is a string,
    // else "" (also when the evaluation fails).
    void evaluate_for_text(const std::string& script, std::function<void(std::string)> answer);

    WebKitWebView* web_view() const { return view_; }

private:
    WebKitWebView* view_ = nullptr;
};

}  // namespace vanu::platform
