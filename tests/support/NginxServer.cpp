/*
 * Runs an nginx child process on a loopback port and makes a certificate for serving https from
 * it. start picks a free port, writes nginx.conf into a new temporary folder, forks the binary and
 * polls until the port accepts a connection or the child exits. The process id then belongs to the
 * NginxServer object, whose destructor terminates and reaps it before the folder member is
 * destroyed. The logs in that folder supply the failure texts as well as errorLog and accessLog.
 */
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace oblet::test {

namespace {

constexpr int kAttempts = 5; // another process may take the port we picked
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A port nobody listens on right now.
std::uint16_t freePort() {
    // sin_port stays 0 for the bind, so the kernel picks a port, and getsockname reads it back.
    // Once the socket is closed the port is unreserved until nginx binds it, which is why start
    // makes several attempts. 0 means no port was found.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Puts a path in double quotes for nginx.conf or a shell command, with a backslash before each
// quote or backslash: a"b comes out as "a\"b".
std::string quoted(const std::filesystem::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// https needs both paths; with one of them missing the server speaks plain http.
bool secure(const NginxOptions& options) {
    return !options.certificate.empty() && !options.certificateKey.empty();
}

std::string config(const NginxOptions& options, const std::filesystem::path& folder,
                   std::uint16_t port) {
    std::ostringstream out;
    // With the daemon off, the nginx master stays the very process spawn forked, so start and
    // terminate can wait for it and signal it by pid.
    out << "daemon off;\n"
        << "worker_processes 1;\n"
        << "pid " << quoted(folder / "nginx.pid") << ";\n"
        << "error_log " << quoted(folder / "error.log") << " warn;\n";
    if (::geteuid() == 0) {
        // Workers would drop to "nobody", which cannot read our 0700 temp folders.
        out << "user root root;\n";
    }
    out << "events { worker_connections 256; }\n"
        << "http {\n";
    if (std::filesystem::exists("/etc/nginx/mime.types")) {
        out << "    include /etc/nginx/mime.types;\n";
    }
    out << "    default_type application/octet-stream;\n"
        // nginx's "combined" format, then the connection and TLS session it came on.
        << "    log_format zezezir '$remote_addr - $remote_user [$time_local] \"$request\" "
           "$status $body_bytes_sent \"$http_referer\" \"$http_user_agent\" "
           "connection=$connection reused=$ssl_session_reused';\n"
        << "    access_log " << quoted(folder / "access.log") << " zezezir;\n";
    if (options.keepaliveRequests > 0) {
        out << "    keepalive_requests " << options.keepaliveRequests << ";\n";
    }
    // Puts nginx's scratch folders inside this server's own folder, in place of shared system
    // paths its user may be unable to write.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        out << "    " << kind << "_temp_path " << quoted(folder / kind) << ";\n";
    }
    out << "    sendfile on;\n"
        << "    server {\n"
        << "        listen 127.0.0.1:" << port << (secure(options) ? " ssl" : "") << ";\n"
        << "        server_name localhost;\n"
        << "        root " << quoted(options.documentRoot) << ";\n"
        << "        etag " << (options.etag == NginxEtag::On ? "on" : "off") << ";\n";
    if (options.limitRate > 0) {
        out << "        limit_rate " << options.limitRate << ";\n";
    }
    if (secure(options)) {
        out << "        ssl_certificate " << quoted(options.certificate) << ";\n"
            << "        ssl_certificate_key " << quoted(options.certificateKey)
            << ";\n"
            // As servers in the field are set up: TLS 1.3, and sessions a client may resume.
            << "        ssl_protocols TLSv1.2 TLSv1.3;\n"
            << "        ssl_session_cache shared:SSL:1m;\n";
    }
    out << "    }\n"
        << "}\n";
    return out.str();
}

// Runs nginx in its own process group, dying with us if we die first. -1 on failure.
pid_t spawn(const std::filesystem::path& folder) {
    // These strings and argv are built before the fork, since allocating in the child could hang
    // on a lock another thread held. argv points into the strings, so they must live until execv.
    std::string binary = NginxServer::kBinary;
    std::string prefix = folder.string() + "/";
    std::string conf = (folder / "nginx.conf").string();
    std::string errorLog = (folder / "error.log").string();
    std::vector<char*> argv = {
        binary.data(), const_cast<char*>("-p"), prefix.data(),   const_cast<char*>("-c"),
        conf.data(),   const_cast<char*>("-e"), errorLog.data(), nullptr};
    int output =
        ::open((folder / "output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        return -1;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent has other threads.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal is set up only after the fork. If the parent died in between, the
        // signal would never come, so a changed parent pid ends the child here.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::close_range(3, UINT_MAX, 0);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(output);
    return pid;
}

// Stops the group led by `pid` and reaps the leader.
void terminate(pid_t pid) {
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    siginfo_t info{};
    for (;;) {
        // With WNOHANG waitid also returns 0 while the child still runs, leaving si_pid at 0;
        // clearing it first makes a match with pid mean an exit.
        info.si_pid = 0;
        // WNOWAIT keeps the leader a zombie so its pid, and the group id, stay ours.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Workers left behind by a master that did not stop in time.
    ::kill(-pid, SIGKILL);
    // Reaps the zombie that WNOWAIT left; a signal arriving during the wait only causes another
    // try.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool NginxServer::installed() {
    return ::access(kBinary, X_OK) == 0;
}

Result<std::unique_ptr<NginxServer>, std::string> NginxServer::start(const NginxOptions& options) {
    if (!installed()) {
        return std::string("nginx not installed at ") + kBinary;
    }
    std::string failure;
    // Each attempt gets a new folder and port, so the logs of a failed attempt don't mix with the
    // next one's.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto folder = std::make_unique<TempDir>("zezezir-nginx");
        if (folder->path().empty()) {
            return std::string("cannot create a folder for nginx");
        }
        std::uint16_t port = freePort();
        {
            std::ofstream out(folder->path() / "nginx.conf");
            out << config(options, folder->path(), port);
        }
        pid_t pid = spawn(folder->path());
        if (pid < 0) {
            return std::string("cannot start nginx: ") + std::strerror(errno);
        }
        auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // A matching pid means nginx has exited and is now reaped. Its number may be reused
            // from here on, so terminate must not be called for it.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            if (accepts(port)) {
                // From here the object owns the pid, and its destructor does the stopping. The
                // constructor is private, which rules out make_unique.
                return std::unique_ptr<NginxServer>(
                    new NginxServer(std::move(folder), pid, port, secure(options)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Both files are read while folder is still alive; output.log holds what the child wrote
        // to stdout and stderr.
        failure = readFile(folder->path() / "error.log") + readFile(folder->path() / "output.log");
        if (!exited) {
            terminate(pid);
            return "nginx did not accept connections on port " + std::to_string(port) + ": " +
                   failure;
        }
        // Another attempt helps only when the port was taken meanwhile. A bad configuration, say,
        // would fail again, so its log is returned at once.
        if (failure.find("Address already in use") == std::string::npos) {
            break;
        }
    }
    return "nginx did not start: " + failure;
}

NginxServer::NginxServer(std::unique_ptr<TempDir> folder, pid_t pid, std::uint16_t port, bool tls)
    : folder(std::move(folder)), pid(pid), listenPort(port), tls(tls) {}

NginxServer::~NginxServer() {
    if (pid > 0) {
        terminate(pid);
    }
}

std::string NginxServer::baseUrl() const {
    return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(listenPort);
}

std::string NginxServer::url(std::string_view path) const {
    return baseUrl() + std::string(path);
}

std::string NginxServer::errorLog() const {
    return readFile(folder->path() / "error.log");
}

std::string NginxServer::accessLog() const {
    return readFile(folder->path() / "access.log");
}

Result<TestCertificate, std::string> TestCertificate::make(const std::filesystem::path& folder) {
    TestCertificate made{folder / "cert.pem", folder / "key.pem"};
    const std::filesystem::path log = folder / "openssl.log";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        quoted(made.key) + " -out " + quoted(made.certificate) + " >" + quoted(log) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        return "openssl could not make a certificate: " + readFile(log);
    }
    return made;
}

} // namespace oblet::test
