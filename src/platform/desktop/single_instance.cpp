#include "platform/desktop/single_instance.h"

#include "platform/desktop/launch_message.h"

#include "util/diagnose.h"
#include "util/proc_self.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

namespace vanu::platform {
namespace {

// After its launch message the sender shuts its side; the receiver answers with the
// acknowledgement once the handler has run.
constexpr std::string_view kAcknowledgement = "ok\n";
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// How long a later launch waits for the running copy, and how long the running copy waits for a
// connected launch to finish its message.
constexpr int kExchangeTimeoutSeconds = 10;
// How long a launch waits for another launch's check under the lock before going on unguarded.
// A launch holds the lock only for a connect or a bind, so this is long enough for any of ours.
constexpr auto kLockWait = std::chrono::seconds(5);

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes the descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool is_valid_identifier(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

uid_t peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return static_cast<uid_t>(-1);
    return credentials.uid;
}

std::string own_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    // GTK takes DESKTOP_STARTUP_ID out of the environment when it opens the display.
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        const char* id = gdk_x11_display_get_startup_notification_id(display);
        if (id && *id) return id;
    }
    return {};
}

std::string encode_launch() {
    std::string message(kLaunchMessageTag);
    message += '\0';
    std::error_code ignored;
    message += std::filesystem::current_path(ignored).string();
    message += '\0';
    message += own_activation_token();
    message += '\0';
    for (const std::string& arg : self_command_line()) {
        message += arg;
        message += '\0';
    }
    return message;
}

// Where the socket lives without XDG_RUNTIME_DIR: a folder of this user's own in the shared
// temporary folder, with a per-user name. Anyone can create a name in /tmp first, so the folder
// counts only when it is a real folder (not a link), ours and closed to everyone else.
std::string fallback_folder(const std::string& identifier) {
    return std::string(g_get_tmp_dir()) + "/" + identifier + "-" + std::to_string(::geteuid());
}

bool is_private_folder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// Makes `folder` a private folder of ours: created when missing; something else in its place
// (another user's folder, a link, a file, our own folder left open to others) is moved aside
// or removed first. Fails when that is not allowed, e.g. another user's entry in sticky /tmp.
Result<void> make_private_folder(const std::string& folder) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) == 0) {
            struct stat info {};
            if (::lstat(folder.c_str(), &info) == 0 && is_private_folder(info)) return {};
            // A umask cannot widen 0700; anything else here means the folder was swapped.
            continue;
        }
        if (errno != EEXIST) return fail(system_error("cannot create " + folder, errno));
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) continue;  // gone again: try once more
        if (is_private_folder(info)) return {};
        diagnose(folder + " is not a private folder of this user; replacing it");
        if (S_ISDIR(info.st_mode)) {
            // Never look inside or empty a folder others could write to: move it aside whole.
            std::string aside = folder + ".not-ours-XXXXXX";
            if (!::mkdtemp(aside.data())) return fail(system_error("cannot replace " + folder, errno));
            std::string target = aside + "/old";
            if (::rename(folder.c_str(), target.c_str()) != 0) {
                int error = errno;
                ::rmdir(aside.c_str());
                return fail(system_error("cannot replace " + folder, error));
            }
        } else if (::unlink(folder.c_str()) != 0 && errno != ENOENT) {
            return fail(system_error("cannot replace " + folder, errno));
        }
    }
    return fail("cannot make " + folder + " a private folder");
}

// Takes the lock on `fd`, waiting at most kLockWait; false when it stayed taken.
bool lock_within_bound(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives the launch to the copy listening on `fd` and waits for its acknowledgement.
Result<void> hand_over(int fd, const std::string& path) {
    timeval timeout{kExchangeTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    const std::string message = encode_launch();
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error("cannot reach the running instance at " + path, errno));
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);

    std::string answer;
    char buffer[64];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("the running instance did not answer at " + path);
            return fail(system_error("cannot hear from the running instance at " + path, errno));
        }
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.size() >= kAcknowledgement.size()) break;
    }
    if (answer != kAcknowledgement) return fail("the running instance at " + path + " refused the launch");
    return {};
}

}  // namespace

struct SingleInstance::Listener {
    Handler handler;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    GSocketService* service = nullptr;
    GCancellable* cancellable = nullptr;
    std::string activation_token;

    ~Listener() {
        g_cancellable_cancel(cancellable);
        g_socket_service_stop(service);
        g_socket_listener_close(G_SOCKET_LISTENER(service));
        g_object_unref(service);
        g_object_unref(cancellable);
        // Only our own socket: a later program may already have put its own in place.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) ::unlink(path.c_str());
    }

    // One connected later launch, alive until its message is read and answered.
    struct Connection {
        Listener* listener;
        GSocketConnection* connection;
        GCancellable* cancellable;
        std::string message;
        char chunk[4096];

        ~Connection() {
            g_object_unref(connection);
            g_object_unref(cancellable);
        }
    };

    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        auto* self = static_cast<Listener*>(data);
        GSocket* socket = g_socket_connection_get_socket(connection);
        if (peer_uid(g_socket_get_fd(socket)) != ::geteuid()) return TRUE;  // closed unanswered
        g_socket_set_timeout(socket, kExchangeTimeoutSeconds);
        auto* pending = new Connection{self,
                                       G_SOCKET_CONNECTION(g_object_ref(connection)),
                                       G_CANCELLABLE(g_object_ref(self->cancellable)),
                                       {},
                                       {}};
        read_more(pending);
        return TRUE;
    }

    static void read_more(Connection* pending) {
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(pending->connection)), pending->chunk,
                                  sizeof pending->chunk, G_PRIORITY_DEFAULT, pending->cancellable, on_read, pending);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Connection*>(data);
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
        // A failed read (also: we stopped listening) or an oversized message drops the launch.
        if (n < 0 || g_cancellable_is_cancelled(pending->cancellable) ||
            pending->message.size() + static_cast<std::size_t>(n) > kMaxMessageBytes) {
            delete pending;
            return;
        }
        if (n > 0) {
            pending->message.append(pending->chunk, static_cast<std::size_t>(n));
            read_more(pending);
            return;
        }
        std::optional<LaunchMessage> launch = decode_launch_message(pending->message);
        if (launch) {
            Listener* self = pending->listener;
            self->activation_token = std::move(launch->activation_token);
            if (self->handler) self->handler(std::move(launch->args), std::move(launch->cwd));
            // The handler may have released us (a restart): `self` is gone then.
            if (!g_cancellable_is_cancelled(pending->cancellable)) self->activation_token.clear();
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(pending->connection));
            g_output_stream_write_all(out, kAcknowledgement.data(), kAcknowledgement.size(), nullptr, nullptr, nullptr);
        }
        g_io_stream_close(G_IO_STREAM(pending->connection), nullptr, nullptr);
        delete pending;
    }
};

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() { listener_.reset(); }

const std::string& SingleInstance::activation_token() const {
    static const std::string none;
    return listener_ ? listener_->activation_token : none;
}

namespace {
// $XDG_RUNTIME_DIR when it names an existing folder by an absolute path, else null.
const char* runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime, ignored) ? runtime : nullptr;
}
}  // namespace

std::string SingleInstance::socket_path(const std::string& identifier) {
    if (const char* runtime = runtime_folder()) return std::string(runtime) + "/" + identifier + "_si.sock";
    return fallback_folder(identifier) + "/" + identifier + "_si.sock";
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::string& identifier, Handler handler) {
    if (listener_) return Outcome::Primary;
    if (!is_valid_identifier(identifier)) return fail("unusable application identifier \"" + identifier + "\"");
    std::string path = socket_path(identifier);
    if (!runtime_folder()) {
        const std::string folder = fallback_folder(identifier);
        if (auto made = make_private_folder(folder); !made) {
            // Another user holds our name: start anyway in a folder nobody else can know, rather
            // than let them keep us from starting. Later launches will not find this copy.
            std::string own = std::string(g_get_tmp_dir()) + "/" + identifier + "-XXXXXX";
            if (!::mkdtemp(own.data())) return fail(made.error());
            diagnose(made.error() + "; this copy runs alone");
            path = own + "/" + identifier + "_si.sock";
        }
    }
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return fail("socket path too long: " + path);
    const sockaddr_un address = address_of(path);
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);

    // Two launches at once must not both find the socket stale and each put up their own: the
    // whole check runs under a lock. Without a lock file, or when the lock stays taken longer than
    // any launch of ours holds it, we go on unguarded rather than wait for ever.
    Fd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() >= 0 && !lock_within_bound(lock.get())) {
        diagnose(path + ".lock stayed locked; going on without it");
        lock.reset();
    }

    for (int attempt = 0; attempt < 3; ++attempt) {
        Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (server.get() < 0) return fail(system_error("cannot create a socket", errno));
        if (::bind(server.get(), generic, sizeof address) == 0) {
            struct stat info {};
            if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 ||
                ::listen(server.get(), 16) != 0) {
                int error = errno;
                ::unlink(path.c_str());
                return fail(system_error("cannot listen on " + path, error));
            }
            g_autoptr(GError) error = nullptr;
            g_autoptr(GSocket) socket = g_socket_new_from_fd(server.get(), &error);
            if (!socket) {
                ::unlink(path.c_str());
                return fail("cannot listen on " + path + ": " + error->message);
            }
            server.release();  // the GSocket owns it now
            auto listener = std::make_unique<Listener>();
            listener->handler = std::move(handler);
            listener->path = path;
            listener->device = info.st_dev;
            listener->inode = info.st_ino;
            listener->cancellable = g_cancellable_new();
            listener->service = g_socket_service_new();
            bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(listener->service), socket, nullptr, &error);
            g_clear_object(&socket);
            // On failure the listener's destructor removes the socket.
            if (!added) return fail("cannot listen on " + path + ": " + error->message);
            g_signal_connect(listener->service, "incoming", G_CALLBACK(Listener::on_incoming), listener.get());
            g_socket_service_start(listener->service);
            listener_ = std::move(listener);
            return Outcome::Primary;
        }
        if (errno != EADDRINUSE) return fail(system_error("cannot bind " + path, errno));

        Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.get() < 0) return fail(system_error("cannot create a socket", errno));
        if (::connect(client.get(), generic, sizeof address) == 0) {
            if (peer_uid(client.get()) != ::geteuid())
                return fail("the socket " + path + " belongs to another user's program");
            lock.reset();  // the running copy is settled; let other launches go on
            auto handed = hand_over(client.get(), path);
            if (!handed) return fail(handed.error());
            return Outcome::HandedOver;
        }
        int connect_error = errno;
        if (connect_error == ENOENT) continue;  // it vanished between bind and connect
        if (connect_error != ECONNREFUSED) return fail(system_error("cannot connect to " + path, connect_error));

        // Nobody listens: a copy that ended without cleaning up. Replace its socket, but never
        // remove something that is not a socket of ours.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (!S_ISSOCK(info.st_mode)) return fail(path + " exists and is not a socket");
        if (info.st_uid != ::geteuid()) return fail("the socket " + path + " belongs to another user");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(system_error("cannot remove the stale socket " + path, errno));
    }
    return fail("cannot take over the socket " + path);
}

}  // namespace vanu::platform
