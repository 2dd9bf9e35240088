// Navigation policy: which top-document loads go ahead, and what is saved instead of shown.
#include <webkit2/webkit2.h>

#include "platform/window/window.h"

namespace vanu::platform {

void Window::connect_navigation_policy() {
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                             // Decided on the response, where the top document's loads are told
                             // apart; remembered here for whether a user action asked for it.
                             WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                             WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                             const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                             self->asked_navigation_ = uri ? uri : "";
                             self->asked_with_gesture_ = webkit_navigation_action_is_user_gesture(action);
                             return FALSE;
                         }
                         if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                         if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
                         if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                             // A page that the engine cannot show is saved rather than dropped.
                             if (!self->on_download_requested_) return FALSE;
                             webkit_policy_decision_download(decision);
                             return TRUE;
                         }
                         // The top document is about to show it: the last point to keep it out.
                         WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
                         const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr;
                         if (!self->allow_navigation_ || self->judge_top_navigation(uri ? uri : "")) return FALSE;
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     this);
}

bool Window::judge_top_navigation(const std::string& destination) {
    TopNavigation navigation;
    navigation.destination = destination;
    navigation.shown = shown_url_;
    navigation.user_gesture = asked_with_gesture_ && asked_navigation_ == destination;
    asked_navigation_.clear();
    return allow_navigation_(navigation);
}

}  // namespace vanu::platform
