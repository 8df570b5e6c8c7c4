#pragma once
// The update engine of the window tests, checking against the local update server: pages that
// read the engine (the intro page) see a known availability, and no test reaches the network.
#include "update_test_support.h"

#include <qupdates/applicationupdate.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <memory>

namespace windowtests {

class CUpdateEngine
{
public:
    // The check finds `version` with an installer of `size` bytes; an empty version serves no
    // document, so the check fails.
    bool start(const char* version, const char* size = "1572864")
    {
        if (!m_server.start())
            return false;
        m_server.reset();
        m_server.route(testsupport::CUpdateServer::TrustedServer);
        m_server.serveFile(QStringLiteral("UpdateTessaloc.run"), QByteArray(QByteArray(size).toInt(), 'x'));
        if (*version)
            m_server.serveDocument(testsupport::updateDocument(
                version, size, testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run"))));
        m_engine = qupdates::init();
        return true;
    }
    // Runs the event loop until the check has reported; false after 15 s.
    bool waitForCheck()
    {
        // Set on the check's thread, read here.
        auto checked = std::make_shared<std::atomic<bool>>(false);
        QObject context;
        QObject::connect(m_engine, &qupdates::CApplicationUpdate::updatesAvailabilityChanged, &context,
                         [checked] { *checked = true; });
        QElapsedTimer timer;
        timer.start();
        while (!*checked && timer.elapsed() < 60000)
            QTest::qWait(10);
        return *checked;
    }
    ~CUpdateEngine()
    {
        if (m_engine) {
            qupdates::deinit();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        testsupport::CUpdateServer::unroute();
    }
    qupdates::CApplicationUpdate* engine() const { return m_engine; }

private:
    testsupport::CUpdateServer m_server;
    qupdates::CApplicationUpdate* m_engine = nullptr;
};

} // namespace windowtests
