// cookies: the web context's own cookie store, the one the app's windows send from, so that what an
// extension sets the page sends and what the page sets the extension sees; only for hosts the
// extension has host permission for.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// Uses the cookie manager of the website data manager of the controller's data store context.
WebKitCookieManager* cookie_manager(ApiState& state) {
    return webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(state.controller->data_store()));
}

// The one store an extension sees: the app's, which is the incognito one ("1") when the
// controller keeps nothing.
std::string store_id(const ApiState& state) { return state.controller->configuration().is_persistent() ? "0" : "1"; }

// Builds an error text, e.g. quoted("Invalid url", "x") gives `Invalid url: "x".`.
std::string quoted(const std::string& what, const std::string& text) { return what + ": \"" + text + "\"."; }

// Drops one leading dot so domain cookies and host-only cookies compare by bare host;
// ".example.com" and "example.com" both give "example.com".
std::string host_of(SoupCookie* cookie) {
    std::string domain = soup_cookie_get_domain(cookie);
    return !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
}

// An address the cookie is sent to, for the host permission check.
std::string address_of(SoupCookie* cookie) {
    return std::string(soup_cookie_get_secure(cookie) ? "https://" : "http://") + host_of(cookie) +
           soup_cookie_get_path(cookie);
}

// Shapes a cookie as the extension API reports it. A domain without a leading dot marks it
// hostOnly. A cookie with no expiry is a session cookie and gets no expirationDate; otherwise
// expirationDate is whole Unix seconds.
json cookie_json(const ApiState& state, SoupCookie* cookie) {
    const std::string domain = soup_cookie_get_domain(cookie);
    json out = {{"name", soup_cookie_get_name(cookie)},
                {"value", soup_cookie_get_value(cookie)},
                {"domain", domain},
                {"hostOnly", domain.empty() || domain[0] != '.'},
                {"path", soup_cookie_get_path(cookie)},
                {"secure", static_cast<bool>(soup_cookie_get_secure(cookie))},
                {"httpOnly", static_cast<bool>(soup_cookie_get_http_only(cookie))},
                {"storeId", store_id(state)}};
    // A policy outside these three cases leaves sameSite out of the result.
    switch (soup_cookie_get_same_site_policy(cookie)) {
        case SOUP_SAME_SITE_POLICY_NONE: out["sameSite"] = "no_restriction"; break;
        case SOUP_SAME_SITE_POLICY_LAX: out["sameSite"] = "lax"; break;
        case SOUP_SAME_SITE_POLICY_STRICT: out["sameSite"] = "strict"; break;
    }
    GDateTime* expires = soup_cookie_get_expires(cookie);
    out["session"] = expires == nullptr;
    if (expires) out["expirationDate"] = static_cast<double>(g_date_time_to_unix(expires));
    return out;
}

struct Url {
    GUri* uri = nullptr;
    explicit Url(const std::string& text) {
        uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
        const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
        const char* host = uri ? g_uri_get_host(uri) : nullptr;
        if (uri && (!scheme || !host || !*host)) {
            g_uri_unref(uri);
            uri = nullptr;
        }
    }
    ~Url() {
        if (uri) g_uri_unref(uri);
    }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    std::string host() const { return g_uri_get_host(uri); }
    std::string path() const {
        const char* p = g_uri_get_path(uri);
        return p && *p ? p : "/";
    }
    bool secure() const { return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }
};

// The url of the details, checked as browsers check it; an error text when it fails.
std::string check_url(ApiState& state, Context& context, const json& details, std::string& url) {
    if (!details.is_object() || !details.contains("url") || !details["url"].is_string())
        return "Error in invocation of cookies: No matching signature.";
    url = details["url"].get<std::string>();
    // The Url is built only to test parsing and is released at once; set parses the address again.
    if (!Url(url).uri) return quoted("Invalid url", url);
    // The checks run in order: signature, then parse, then host permission, then store id. The
    // first failure is the error returned, and url has been filled by then.
    if (!context.has_access_to_url(url)) return quoted("No host permissions for cookies at url", url);
    // A storeId that is absent or null passes. Any other value must be the string the current
    // store answers to; a non-string is reported through its JSON dump.
    if (details.contains("storeId") && !details["storeId"].is_null() &&
        (!details["storeId"].is_string() || details["storeId"].get<std::string>() != store_id(state)))
        return quoted("Invalid cookie store id", details["storeId"].is_string() ? details["storeId"].get<std::string>()
                                                                                : details["storeId"].dump());
    // An empty text means every check passed.
    return {};
}

using CookieList = std::vector<SoupCookie*>;  // owned; freed by the caller of `done`

// Carries the completion through the C callback's user data pointer; finish_fetch takes ownership
// and deletes it.
struct Fetch {
    std::function<void(CookieList)> done;
};

// The same completion serves both WebKit calls; `all` picks the matching finish function. Errors
// are not requested, so a failed fetch yields a null list and done gets an empty vector. The GList
// cells are freed here, but the cookies move into the vector and the callee must free them.
void finish_fetch(GObject* source, GAsyncResult* result, gpointer data, bool all) {
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GList* list = all ? webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr)
                      : webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    CookieList cookies;
    for (GList* item = list; item; item = item->next) cookies.push_back(static_cast<SoupCookie*>(item->data));
    g_list_free(list);
    fetch->done(std::move(cookies));
}

// Every cookie of the store (url empty) or those sent to `url`.
void fetch_cookies(WebKitCookieManager* manager, const std::string& url, std::function<void(CookieList)> done) {
    // Captureless lambdas converted with + can serve as GAsyncReadyCallback; the flag that picks
    // the finish function is baked into each lambda instead of the heap object.
    auto* fetch = new Fetch{std::move(done)};
    if (url.empty()) {
        webkit_cookie_manager_get_all_cookies(
            manager, nullptr, +[](GObject* s, GAsyncResult* r, gpointer d) { finish_fetch(s, r, d, true); }, fetch);
    } else {
        webkit_cookie_manager_get_cookies(
            manager, url.c_str(), nullptr,
            +[](GObject* s, GAsyncResult* r, gpointer d) { finish_fetch(s, r, d, false); }, fetch);
    }
}

// Frees each cookie and empties the vector, so a second call does nothing.
void free_cookies(CookieList& cookies) {
    for (SoupCookie* cookie : cookies) soup_cookie_free(cookie);
    cookies.clear();
}

// As browsers order them: longest path first.
void sort_by_path(CookieList& cookies) {
    // Sorts by path length only, longest first; e.g. "/a/b" comes before "/". Equal lengths keep
    // the order the store returned, because the sort is stable.
    std::stable_sort(cookies.begin(), cookies.end(), [](SoupCookie* a, SoupCookie* b) {
        return std::string(soup_cookie_get_path(a)).size() > std::string(soup_cookie_get_path(b)).size();
    });
}

// Answers with the first cookie of that name among those sent to the url, taken after sorting by
// path, so the longest path wins. It answers null when none matches.
void get(ApiState& state, Context& context, const json& details, const Reply& reply) {
    std::string url;
    if (auto error = check_url(state, context, details, url); !error.empty()) return reply.reject(error);
    if (!details.contains("name") || !details["name"].is_string())
        return reply.reject("Error in invocation of cookies.get: No matching signature.");
    const std::string name = details["name"].get<std::string>();
    // The state is held weakly across the async fetch. If the state is gone when the cookies
    // arrive, nothing is matched, the cookies are still freed, and the reply is null.
    std::weak_ptr<ApiState> weak = state.weak_from_this();
    fetch_cookies(cookie_manager(state), url, [weak, name, reply](CookieList cookies) {
        auto alive = weak.lock();
        sort_by_path(cookies);
        json found;
        for (SoupCookie* cookie : cookies)
            if (found.is_null() && alive && name == soup_cookie_get_name(cookie)) found = cookie_json(*alive, cookie);
        free_cookies(cookies);
        reply.resolve(std::move(found));
    });
}

// Non-object details act as an empty filter, so every cookie of the store is fetched. The url is
// checked only when it is given. With no url, an unknown storeId is answered with an empty list
// before anything is fetched.
void get_all(ApiState& state, Context& context, const json& details, const Reply& reply) {
    const json filter = details.is_object() ? details : json::object();
    std::string url;
    if (filter.contains("url")) {
        if (auto error = check_url(state, context, filter, url); !error.empty()) return reply.reject(error);
    } else if (filter.contains("storeId") && !filter["storeId"].is_null() &&
               (!filter["storeId"].is_string() || filter["storeId"].get<std::string>() != store_id(state))) {
        return reply.resolve(json::array());  // browsers answer an unknown store with nothing
    }
    std::weak_ptr<ApiState> weak = state.weak_from_this();
    // Looks the extension's Context up again and holds it weakly, so the callback does not keep
    // the caller's reference after the extension is unloaded. If either the state or the context
    // is gone, the reply is an empty list.
    auto owner = std::weak_ptr<Context>(state.controller->context_for_identifier(context.unique_identifier()));
    fetch_cookies(cookie_manager(state), url, [weak, owner, filter, reply](CookieList cookies) {
        auto alive = weak.lock();
        auto extension = owner.lock();
        json out = json::array();
        if (alive && extension) {
            sort_by_path(cookies);
            auto text = [&](const char* key) -> std::optional<std::string> {
                if (!filter.contains(key) || !filter[key].is_string()) return std::nullopt;
                return filter[key].get<std::string>();
            };
            auto flag = [&](const char* key) -> std::optional<bool> {
                if (!filter.contains(key) || !filter[key].is_boolean()) return std::nullopt;
                return filter[key].get<bool>();
            };
            for (SoupCookie* cookie : cookies) {
                // Each cookie must also pass the host permission check for the address it is sent
                // to. This matters most when no url narrowed the fetch.
                if (!extension->has_access_to_url(address_of(cookie))) continue;
                if (auto name = text("name"); name && *name != soup_cookie_get_name(cookie)) continue;
                if (auto path = text("path"); path && *path != soup_cookie_get_path(cookie)) continue;
                if (auto domain = text("domain")) {
                    std::string want = *domain;
                    if (!want.empty() && want[0] == '.') want.erase(0, 1);
                    const std::string host = host_of(cookie);
                    const bool matches =
                        host == want || (host.size() > want.size() && host.compare(host.size() - want.size() - 1,
                                                                                   std::string::npos, "." + want) == 0);
                    if (!matches) continue;
                }
                if (auto secure = flag("secure");
                    secure && *secure != static_cast<bool>(soup_cookie_get_secure(cookie)))
                    continue;
                // session true keeps only cookies without an expiry; false keeps only those with
                // one.
                if (auto session = flag("session"); session && *session != (soup_cookie_get_expires(cookie) == nullptr))
                    continue;
                out.push_back(cookie_json(*alive, cookie));
            }
        }
        free_cookies(cookies);
        reply.resolve(std::move(out));
    });
}

// Carries the reply through add_cookie's user data; the finishing lambda takes ownership and
// deletes it.
struct Added {
    std::function<void(bool)> done;
};

// Builds a cookie from the details and adds it to the store. It resolves with the cookie as the
// API describes it, or rejects with one generic parse-or-set error.
void set(ApiState& state, Context& context, const json& details, const Reply& reply) {
    std::string url;
    if (auto error = check_url(state, context, details, url); !error.empty()) return reply.reject(error);
    const Url address(url);
    auto text = [&](const char* key, const std::string& otherwise) {
        return details.contains(key) && details[key].is_string() ? details[key].get<std::string>() : otherwise;
    };
    const std::string name = text("name", "");
    const std::string value = text("value", "");
    const std::string failed = "Failed to parse or set cookie named \"" + name + "\".";
    // Without a domain the cookie stays host-only on the url's host, with no leading dot.
    std::string domain = address.host();
    if (details.contains("domain") && details["domain"].is_string()) {
        std::string asked = details["domain"].get<std::string>();
        if (!asked.empty() && asked[0] == '.') asked.erase(0, 1);
        const std::string host = address.host();
        // A domain cookie only for the address's host or a domain above it.
        const bool above =
            host == asked || (host.size() > asked.size() && asked.find('.') != std::string::npos &&
                              host.compare(host.size() - asked.size() - 1, std::string::npos, "." + asked) == 0);
        if (asked.empty() || !above) return reply.reject(failed);
        domain = "." + asked;
    }
    // The path defaults to the url's path, which is "/" when the url has none.
    const std::string path = text("path", address.path());
    // Rejects a name holding ';', '=', CR or LF, and a value holding ';', CR or LF. It also
    // rejects a cookie whose name and value are both empty, and a path that does not start with
    // '/'.
    if (name.find_first_of(";=\r\n") != std::string::npos || value.find_first_of(";\r\n") != std::string::npos ||
        (name.empty() && value.empty()) || path.empty() || path[0] != '/')
        return reply.reject(failed);
    // A max-age of -1 makes a session cookie; expirationDate below may set an expiry.
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), domain.c_str(), path.c_str(), -1);
    const bool secure = details.value("secure", false);
    soup_cookie_set_secure(cookie, secure);
    soup_cookie_set_http_only(cookie, details.value("httpOnly", false));
    // "unspecified", "lax" and any other text all map to Lax; only "no_restriction" and "strict"
    // differ.
    const std::string same_site = text("sameSite", "unspecified");
    if (same_site == "no_restriction") {
        if (!secure) {
            soup_cookie_free(cookie);
            return reply.reject(failed);  // browsers refuse SameSite=None without Secure
        }
        soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_NONE);
    } else if (same_site == "strict") {
        soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    } else {
        soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
    }
    if (details.contains("expirationDate") && details["expirationDate"].is_number()) {
        // Fractional seconds are floored, e.g. 1700.9 becomes 1700. A time GLib cannot represent
        // returns null and leaves the cookie a session cookie.
        const double seconds = details["expirationDate"].get<double>();
        GDateTime* expires = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(seconds)));
        if (expires) {
            soup_cookie_set_expires(cookie, expires);
            g_date_time_unref(expires);
        }
    }
    // The reply's description is taken before the add runs, so success answers with the cookie as
    // built here.
    const json described = cookie_json(state, cookie);
    auto* added = new Added{[reply, described, failed](bool ok) {
        if (ok) {
            reply.resolve(described);
        } else {
            reply.reject(failed);
        }
    }};
    webkit_cookie_manager_add_cookie(
        cookie_manager(state), cookie, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Added> done(static_cast<Added*>(data));
            done->done(webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
        },
        added);
    soup_cookie_free(cookie);
}

// Deletes the cookie that get would return for the same details and answers with url, name and
// store id. It answers the same way when no cookie matched.
void remove(ApiState& state, Context& context, const json& details, const Reply& reply) {
    std::string url;
    if (auto error = check_url(state, context, details, url); !error.empty()) return reply.reject(error);
    if (!details.contains("name") || !details["name"].is_string())
        return reply.reject("Error in invocation of cookies.remove: No matching signature.");
    const std::string name = details["name"].get<std::string>();
    const json answer = {{"url", url}, {"name", name}, {"storeId", store_id(state)}};
    WebKitCookieManager* manager = cookie_manager(state);
    // Keeps the manager alive across the async fetch; the callback drops the reference.
    g_object_ref(manager);
    fetch_cookies(manager, url, [manager, name, answer, reply](CookieList cookies) {
        sort_by_path(cookies);
        for (SoupCookie* cookie : cookies) {
            if (name != soup_cookie_get_name(cookie)) continue;
            webkit_cookie_manager_delete_cookie(manager, cookie, nullptr, nullptr, nullptr);
            break;  // the one get would give
        }
        free_cookies(cookies);
        g_object_unref(manager);
        reply.resolve(answer);
    });
}

}  // namespace

// --- onChanged: the store's changes, told as browsers tell them, worked out from a snapshot ---

struct CookieWatch {
    // Owned by ApiState::cookie_watch and holds the state only weakly, so the two do not keep each
    // other alive.
    std::weak_ptr<ApiState> state;
    WebKitCookieManager* manager = nullptr;
    gulong handler = 0;
    // fetching and again merge bursts of change signals. A signal during a fetch only sets again,
    // and one more fetch runs after the current one is compared.
    bool fetching = false;
    bool again = false;
    // Stays false until the first snapshot is taken, so cookies already in the store are never
    // reported as added.
    bool primed = false;
    // (name, domain, path) -> the cookie as extensions see it
    std::map<std::tuple<std::string, std::string, std::string>, std::pair<json, std::string>> known;

    // Disconnects first, because the handler's data is a raw pointer to this watch.
    ~CookieWatch() {
        if (handler) g_signal_handler_disconnect(manager, handler);
        if (manager) g_object_unref(manager);
    }

    // Snapshots the whole store; compare works out the differences when the snapshot arrives.
    void refresh() {
        if (fetching) {
            again = true;
            return;
        }
        fetching = true;
        // A weak self keeps the fetch from extending the watch's life; a snapshot arriving after
        // the watch is gone is only freed.
        std::weak_ptr<CookieWatch> weak = self;
        fetch_cookies(manager, "", [weak](CookieList cookies) {
            if (auto watch = weak.lock()) watch->compare(cookies);
            free_cookies(cookies);
        });
    }

    // Diffs the new snapshot against known by (name, domain, path). A cookie gone from the store
    // is removed with cause "expired" when its expiry has passed, and "explicit" otherwise. A
    // changed cookie becomes a removal with cause "overwrite" followed by an explicit addition. A
    // new cookie is an explicit addition.
    void compare(const CookieList& cookies) {
        fetching = false;
        auto alive = state.lock();
        if (!alive) return;
        decltype(known) now;
        for (SoupCookie* cookie : cookies)
            now[{soup_cookie_get_name(cookie), soup_cookie_get_domain(cookie), soup_cookie_get_path(cookie)}] = {
                cookie_json(*alive, cookie), address_of(cookie)};
        if (primed) {
            std::vector<std::pair<json, std::string>> changes;  // info, address
            for (const auto& [key, old] : known) {
                auto it = now.find(key);
                if (it == now.end()) {
                    const json& c = old.first;
                    // Expiry is in seconds and g_get_real_time in microseconds; an expirationDate
                    // of 1000 compares as 1e9 µs.
                    const bool expired = c.contains("expirationDate") && c["expirationDate"].get<double>() * 1e6 <=
                                                                             static_cast<double>(g_get_real_time());
                    changes.push_back(
                        {{{"removed", true}, {"cookie", c}, {"cause", expired ? "expired" : "explicit"}}, old.second});
                } else if (it->second.first != old.first) {
                    changes.push_back({{{"removed", true}, {"cookie", old.first}, {"cause", "overwrite"}}, old.second});
                    changes.push_back(
                        {{{"removed", false}, {"cookie", it->second.first}, {"cause", "explicit"}}, it->second.second});
                }
            }
            for (const auto& [key, fresh] : now)
                if (!known.count(key))
                    changes.push_back(
                        {{{"removed", false}, {"cookie", fresh.first}, {"cause", "explicit"}}, fresh.second});
            // Each change goes only to contexts with the cookies permission and host access to the
            // cookie's address. It reaches extension pages, not content scripts. Copying the list
            // protects the loop if contexts change during a broadcast.
            for (const auto& context : std::vector<std::shared_ptr<Context>>(alive->controller->contexts())) {
                if (!context->has_permission("cookies")) continue;
                for (const auto& [info, address] : changes)
                    if (context->has_access_to_url(address))
                        alive->broadcast(*context, "cookies.onChanged", json::array({info}), false);
            }
        }
        // The snapshot is replaced even when the state was gone at the top, except that that path
        // returns first and leaves fetching false.
        known = std::move(now);
        primed = true;
        if (again) {
            again = false;
            refresh();
        }
    }

    std::weak_ptr<CookieWatch> self;
};

// Creates the watch once per state. It holds its own reference on the manager, takes a first
// snapshot to prime known, and passes ownership to the state.
void watch_cookies(ApiState& state) {
    if (state.cookie_watch) return;
    auto watch = std::make_shared<CookieWatch>();
    watch->self = watch;
    watch->state = state.weak_from_this();
    watch->manager = cookie_manager(state);
    g_object_ref(watch->manager);
    watch->handler = g_signal_connect(watch->manager, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
                                          static_cast<CookieWatch*>(data)->refresh();
                                      }),
                                      watch.get());
    watch->refresh();
    state.cookie_watch = std::move(watch);
}

void handle_cookies(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    // Content scripts are refused outright, as is any extension without the cookies permission.
    if (call.sender.kind == SenderKind::ContentScript || !context.has_permission("cookies")) {
        reply.reject(not_supported(call));
        return;
    }
    // Starts watching on first use; later calls return at once.
    watch_cookies(state);
    const json& details = arg(call, 0);
    if (call.method == "get") {
        get(state, context, details, reply);
    } else if (call.method == "getAll") {
        get_all(state, context, details, reply);
    } else if (call.method == "set") {
        set(state, context, details, reply);
    } else if (call.method == "remove") {
        remove(state, context, details, reply);
    } else if (call.method == "getAllCookieStores") {
        // There is one store, and its tabIds list the id of every tab in the extension's windows.
        json tabs = json::array();
        for (const auto& window : state.windows(context))
            for (const auto& tab : window->tabs())
                if (tab) tabs.push_back(state.controller->tab_id(tab));
        reply.resolve(json::array({{{"id", store_id(state)}, {"tabIds", tabs}}}));
    } else {
        reply.reject(not_supported(call));
    }
}

}  // namespace vanu::webext
