#pragma once
// A small HTTP and HTTPS server on 127.0.0.1 for tests, run by python3 in a child process, with
// a certificate authority, a server certificate signed by it and a self-signed certificate made
// by the openssl tool in a scratch folder. The server ends when its standard input closes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/http.h"

#include <gtest/gtest.h>

namespace testhttp {

// A test server's script: `handler` defines the request handler class H (and what it needs);
// around it, the server starts a plain, a TLS and a self-signed TLS server on 127.0.0.1 with
// the certificates of the folder given as its argument (D), prints their ports and runs until
// its standard input closes. Each server's `name` is "http", "https" or "other".
inline std::string composeServerScript(const char* handler)
{
    return std::string(R"PY(
import os, sys, ssl, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
D = sys.argv[1]
)PY") + handler + R"PY(
def serve(name, certfile=None, keyfile=None):
    s = ThreadingHTTPServer(("127.0.0.1", 0), H)
    s.daemon_threads = True
    s.name = name
    if certfile:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(certfile, keyfile)
        s.socket = ctx.wrap_socket(s.socket, server_side=True)
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s.server_address[1]

ports = [serve("http"), serve("https", D + "/server.pem", D + "/server.key"),
         serve("other", D + "/self.pem", D + "/self.key")]
print("PORTS %d %d %d" % tuple(ports), flush=True)
sys.stdin.read()
)PY";
}

inline std::string serverScript()
{
    return composeServerScript(R"PY(
BIG = bytes((i * 7 + 3) % 251 for i in range(1024 * 1024))

class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def send_body(self, code, body, ctype="text/plain", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        # Answers that carry no body by definition get none, or the bytes would be read as
        # the start of the next answer on the connection.
        if self.command != "HEAD" and code not in (204, 304):
            self.wfile.write(body)
    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        p = self.path
        if p == "/ok":
            self.send_body(200, b"hello world")
        elif p == "/missing":
            self.send_body(404, b"not here")
        elif p.startswith("/status/"):
            code = int(p[8:])
            self.send_body(code, ("status %d" % code).encode())
        elif p.startswith("/echo"):
            out = ("%s %s\n" % (self.command, p)).encode()
            for k in ("User-Agent", "X-Test", "Content-Type", "Content-Length"):
                if k in self.headers:
                    out += ("%s: %s\n" % (k, self.headers[k])).encode()
            out += b"\n" + body
            self.send_body(200, out)
        elif p == "/redirect":
            self.send_body(302, b"moved", extra=[("Location", "/ok")])
        elif p.startswith("/redirect-code/"):
            self.send_body(int(p[15:]), b"moved", extra=[("Location", "/ok")])
        elif p.startswith("/redirect-to/"):
            self.send_body(302, b"moved", extra=[("Location", p[13:])])
        elif p == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(len(BIG)))
            self.end_headers()
            for i in range(0, len(BIG), 16384):
                self.wfile.write(BIG[i:i + 16384])
        elif p == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", str(len(BIG)))
            self.end_headers()
            self.wfile.write(BIG[:100 * 1024])
            self.wfile.flush()
            self.close_connection = True
        elif p == "/nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(BIG[:50000])
            self.close_connection = True
        elif p == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(3)
            self.close_connection = True
        elif p == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            try:
                for _ in range(100):
                    self.wfile.write(b"t")
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
        elif p == "/hugeheaders":
            self.send_body(200, b"ok", extra=[("X-Filler", "f" * 12000)])
        else:
            self.send_body(404, b"unknown")
    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any
)PY");
}

// A loopback port that nothing listens on.
inline uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The host name the certificates are made for; tests route it to the loopback address.
inline const char* certHost() { return "updates.test"; }

class Server {
public:
    // Makes the certificates for `host` and starts the server; false when openssl or python3
    // failed. Another script is made with composeServerScript.
    bool start(const std::string& dir, const std::string& script = serverScript(),
               const std::string& host = certHost())
    {
        dir_ = dir;
        const std::string q = "'" + dir + "'";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:" << host << ",IP:127.0.0.1\n";
        std::ofstream(dir + "/server.py") << script;
        const std::string cmds[] = {
            "openssl req -x509" + ec + "-keyout " + q + "/ca.key -out " + q + "/ca.pem -days 2 -subj /CN=TestCA",
            "openssl req" + ec + "-keyout " + q + "/server.key -out " + q + "/server.csr -subj /CN=" + host,
            "openssl x509 -req -in " + q + "/server.csr -CA " + q + "/ca.pem -CAkey " + q + "/ca.key -CAcreateserial -out " + q
                + "/server.pem -days 2 -extfile " + q + "/ext.cnf",
            "openssl req -x509" + ec + "-keyout " + q + "/self.key -out " + q + "/self.pem -days 2 -subj /CN=" + host
                + " -addext subjectAltName=DNS:" + host,
        };
        for (const auto& c : cmds) {
            if (std::system((c + " >/dev/null 2>&1").c_str()) != 0)
                return false;
        }
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string script = dir + "/server.py";
            ::execlp("python3", "python3", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        ::fcntl(stdin_, F_SETFD, FD_CLOEXEC);
        FILE* f = ::fdopen(out[0], "r");
        if (!f)
            return false;
        int ok = std::fscanf(f, "PORTS %d %d %d", &httpPort_, &httpsPort_, &selfSignedPort_);
        std::fclose(f);
        return ok == 3;
    }

    ~Server()
    {
        if (stdin_ >= 0)
            ::close(stdin_);
        if (pid_ > 0) {
            for (int i = 0; i < 50; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                    return;
                ::usleep(20000);
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    int selfSignedPort() const { return selfSignedPort_; }
    std::string caFile() const { return dir_ + "/ca.pem"; }
    std::string selfSignedCertFile() const { return dir_ + "/self.pem"; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int httpPort_ = 0, httpsPort_ = 0, selfSignedPort_ = 0;
};

// For a test suite's set-up: makes a scratch folder from a mkdtemp pattern (dir stays empty when
// that fails) and starts a server in it; null when python3 or openssl is not available.
inline Server* startSuiteServer(const char* pattern, std::string& dir)
{
    dir.clear();
    std::string name = pattern;
    if (!::mkdtemp(&name[0]))
        return nullptr;
    dir = name;
    auto* server = new Server;
    if (!server->start(dir)) {
        delete server;
        return nullptr;
    }
    return server;
}

// For a test suite's tear-down: stops the server and removes its folder.
inline void stopSuiteServer(Server*& server, const std::string& dir)
{
    delete server;
    server = nullptr;
    if (!dir.empty())
        std::system(("rm -rf '" + dir + "'").c_str());
}

// Plain requests to certHost():80 and secure ones to certHost():443 reach the server, whose
// authority is trusted.
inline void routeCertHost(const Server& server)
{
    platform::http::testing::addRoute(certHost(), 80, "127.0.0.1", static_cast<uint16_t>(server.httpPort()));
    platform::http::testing::addRoute(certHost(), 443, "127.0.0.1", static_cast<uint16_t>(server.httpsPort()));
    platform::http::testing::setTrustedCaFile(server.caFile());
}

// Undoes routes and trust set by a test.
inline void clearRouting()
{
    platform::http::testing::clearRoutes();
    platform::http::testing::setTrustedCaFile("");
}

// A test suite sharing one server, started before its first test and stopped after its last; its
// tests are skipped where the server cannot run. Routes and trust set by a test are undone after
// it. A fixture that overrides SetUp calls this one first and returns when IsSkipped().
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = startSuiteServer("/tmp/http_suite_XXXXXX", dir_);
        ASSERT_FALSE(dir_.empty());
    }
    static void TearDownTestSuite() { stopSuiteServer(server_, dir_); }
    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "python3 or openssl not available for the test server";
    }
    void TearDown() override { clearRouting(); }

    // One server at a time: suites run one after the other.
    static inline Server* server_ = nullptr;
    static inline std::string dir_;
};

// A server suite whose tests reach the server as certHost() and download to target_, a file in
// the server's folder that holds the given bytes when each test starts.
class TargetSuite : public ServerSuite {
protected:
    TargetSuite(std::string name, std::string oldContent) : m_name(std::move(name)), m_old(std::move(oldContent)) {}
    void SetUp() override
    {
        ServerSuite::SetUp();
        if (IsSkipped())
            return;
        routeCertHost(*server_);
        target_ = dir_ + "/" + m_name;
        std::ofstream(target_) << m_old;
    }

    std::string target_;

private:
    std::string m_name;
    std::string m_old;
};

} // namespace testhttp
