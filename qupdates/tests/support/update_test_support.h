#pragma once
// Test support shared by the update engine's tests and the update wizard's: files, environment
// variables, and a local update server reached under the update server's name with a trusted
// test certificate authority.
#include "http_test_server.h"
#include "testfiles.h"

#include <qupdates/applicationupdate.h>
#include <qupdates/updateinfo.h>
#include <qutils/appsettings.h>

#include <platform/http.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>


#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

namespace testsupport {

// Sets an environment variable while it lives.
class CEnvironment
{
public:
    CEnvironment(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv(name, value, 1);
        ::tzset();
    }
    ~CEnvironment()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
        ::tzset();
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// An update document as the server writes it.
inline QByteArray updateDocument(const char* version, const char* size, const QString& url)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FENWOLD version=\"7.0\">\n"
                          "  <PROGRAM version=\"%1\" size=\"%2\">%3</PROGRAM>\n</FENWOLD>\n")
        .arg(QLatin1String(version), QLatin1String(size), url.toHtmlEscaped())
        .toUtf8();
}

// The update server's address for a path: https, or http when asked.
inline QString serverUrl(const QString& path, bool https = true)
{
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + QLatin1String(qupdates::kUpdateServerHost)
        + path;
}

// Three servers on 127.0.0.1 (plain, TLS with the test authority's certificate, TLS with a
// certificate of another authority) answering from files in one folder:
//   /asp/update7.asp  update.xml, 404 without it; served as the word in "document-mode" says:
//                     stall (30 s of silence), huge (a declared 512 MiB), huge-unsized (512 MiB
//                     up to the connection's end) or trickle (one byte every 0.2 s)
//   /files/<name>     files/<name> whole
//   /cut/<name>       the length of files/<name>, then half of it, then the connection ends
//   /slow/<name>      the length of files/<name>, then 1000 bytes, then 30 s of silence
//   /huge/<name>, /huge-unsized/<name>, /trickle/<name>   as the document's modes
// Every request is appended to requests.log as "<server> <path>", and the body bytes the server
// managed to send of a huge or trickled answer to sent.log as "<path> <bytes>".
inline std::string updateServerScript()
{
    return testhttp::composeServerScript(R"PY(
LOG_LOCK = threading.Lock()
HUGE = 512 * 1024 * 1024

def wait_long():
    for _ in range(300):
        time.sleep(0.1)

def log(name, line):
    with LOG_LOCK:
        with open(os.path.join(D, name), "a") as f:
            f.write(line + "\n")

class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def head(self, code, length):
        self.send_response(code)
        self.send_header("Content-Length", str(length))
        self.end_headers()
    def send_body(self, code, body):
        self.head(code, len(body))
        self.wfile.write(body)
    # A body in a way a hostile server sends it, until the client goes away.
    def send_mode(self, mode, data):
        sent = 0
        try:
            self.send_response(200)
            if mode == "huge-unsized":
                self.send_header("Connection", "close")
            else:
                self.send_header("Content-Length", str(HUGE if mode == "huge" else len(data)))
            self.end_headers()
            if mode == "trickle":
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    sent += 1
                    time.sleep(0.2)
            else:
                block = b"\0" * 65536
                while sent < HUGE:
                    self.wfile.write(block)
                    sent += len(block)
        except Exception:
            pass
        log("sent.log", "%s %d" % (self.path.split("?")[0], sent))
        self.close_connection = True
    def do_GET(self):
        log("requests.log", "%s %s" % (self.server.name, self.path))
        p = self.path.split("?")[0]
        if p == "/asp/update7.asp":
            try:
                mode = open(os.path.join(D, "document-mode")).read().strip()
            except OSError:
                mode = ""
            if mode == "stall":
                wait_long()
                self.close_connection = True
                return
            try:
                body = open(os.path.join(D, "update.xml"), "rb").read()
            except OSError:
                return self.send_body(404, b"no document")
            if mode:
                return self.send_mode(mode, body)
            return self.send_body(200, body)
        kind, _, name = p[1:].partition("/")
        try:
            data = open(os.path.join(D, "files", os.path.basename(name)), "rb").read()
        except OSError:
            return self.send_body(404, b"no file")
        if kind in ("huge", "huge-unsized", "trickle"):
            self.send_mode(kind, data)
        elif kind == "files":
            self.send_body(200, data)
        elif kind == "cut":
            self.head(200, len(data))
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif kind == "slow":
            self.head(200, len(data))
            self.wfile.write(data[:1000])
            self.wfile.flush()
            wait_long()
            self.close_connection = True
        else:
            self.send_body(404, b"unknown")
)PY");
}

class CUpdateServer
{
public:
    enum Route
    {
        TrustedServer,   // https to the server with the test authority's certificate
        OtherAuthority,  // https to the server whose certificate no trusted authority signed
        NoServer,        // https to a port where nothing listens
    };

    bool start()
    {
        if (!m_dir.isValid())
            return false;
        m_server = std::make_unique<testhttp::Server>();
        QDir().mkpath(path("files"));
        if (!m_server->start(m_dir.path().toStdString(), updateServerScript(), qupdates::kUpdateServerHost)) {
            m_server.reset();
            return false;
        }
        return true;
    }
    bool isRunning() const { return m_server != nullptr; }

    // Where the update server's name leads; plain http always reaches the plain server.
    void route(Route route)
    {
        namespace t = platform::http::testing;
        t::clearRoutes();
        const uint16_t port = route == TrustedServer ? static_cast<uint16_t>(m_server->httpsPort())
            : route == OtherAuthority                ? static_cast<uint16_t>(m_server->selfSignedPort())
                                                     : testhttp::closedPort();
        t::addRoute(qupdates::kUpdateServerHost, 443, "127.0.0.1", port);
        t::addRoute(qupdates::kUpdateServerHost, 80, "127.0.0.1", static_cast<uint16_t>(m_server->httpPort()));
        t::setTrustedCaFile(m_server->caFile());
    }
    static void unroute()
    {
        platform::http::testing::clearRoutes();
        platform::http::testing::setTrustedCaFile("");
    }

    // Forgets the document and its mode, the files and the logs.
    void reset()
    {
        for (const char* name : {"update.xml", "document-mode", "requests.log", "sent.log"})
            QFile::remove(path(QLatin1String(name)));
        QDir(path("files")).removeRecursively();
        QDir().mkpath(path("files"));
    }
    void serveDocument(const QByteArray& xml) { writeFile(path("update.xml"), xml); }
    // How the document is served: "stall", "huge", "huge-unsized" or "trickle".
    void serveDocumentAs(const char* mode) { writeFile(path("document-mode"), mode); }
    void stallDocument() { serveDocumentAs("stall"); }
    // The body bytes the server sent of its huge or trickled answers to the path; -1 before one ended.
    qint64 bytesSent(const QString& urlPath) const
    {
        qint64 sent = -1;
        for (const QString& line : QString::fromUtf8(readAll(path("sent.log"))).split(QLatin1Char('\n'))) {
            if (line.section(QLatin1Char(' '), 0, 0) == urlPath)
                sent = std::max(sent, line.section(QLatin1Char(' '), 1).toLongLong());
        }
        return sent;
    }
    void serveFile(const QString& name, const QByteArray& data) { writeFile(path("files/") + name, data); }
    // "<server> <path>" of every request so far.
    QStringList requests() const
    {
        return QString::fromUtf8(readAll(path("requests.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    std::unique_ptr<testhttp::Server> m_server;
};

// A test suite with one update server, started with the suite; its tests skip when python3 or
// openssl is missing. Each test starts with the server empty, reached as the trusted one, and no
// update parameters set. A fixture's own SetUp calls this one first and returns when skipped;
// its TearDown calls CUpdateServer::unroute().
template <class Base = ::testing::Test>
class CUpdateServerTest : public Base
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new CUpdateServer;
        if (!s_server->start()) {
            delete s_server;
            s_server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "python3 or openssl not available for the test server";
        s_server->reset();
        s_server->route(CUpdateServer::TrustedServer);
        qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QString());
    }

    inline static CUpdateServer* s_server = nullptr;
};

// Runs the event loop until the condition holds; false when it did not within the time-out. The
// time-out is generous: a wait ends as soon as its condition holds, and a busy machine or a
// sanitizer build is slow.
template <class Condition>
bool waitUntil(Condition condition, int timeoutMs = 60000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Runs the event loop until the engine's check has reported; false when it did not in time.
inline bool waitForCheck(qupdates::CApplicationUpdate* engine)
{
    // Set on the check's thread, read here.
    auto checked = std::make_shared<std::atomic<bool>>(false);
    QObject context;
    QObject::connect(engine, &qupdates::CApplicationUpdate::updatesAvailabilityChanged, &context,
                     [checked] { *checked = true; });
    return waitUntil([checked] { return checked->load(); });
}

// Starts the engine as the program does into `engine` and waits for the check it makes at
// start-up; false when the check did not report in time.
inline bool startEngineAndWaitForCheck(qupdates::CApplicationUpdate*& engine)
{
    engine = qupdates::init();
    return waitForCheck(engine);
}

} // namespace testsupport
