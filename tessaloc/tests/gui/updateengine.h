#pragma once
// The update engine of the window tests, checking against the local update server: pages that
// read the engine (the intro page) see a known availability, and no test reaches the network.
#include "update_test_support.h"

#include <qupdates/applicationupdate.h>

#include <QCoreApplication>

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
    // Runs the event loop until the check has reported; false when it did not in time.
    bool waitForCheck() { return testsupport::waitForCheck(m_engine); }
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
