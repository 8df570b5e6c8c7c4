// A platform plugin that the dynamic loader cannot load: it needs a library that is nowhere to be
// found, as an xcb plugin does whose package lacks one of its libraries. Qt lists it by its key
// from the file's metadata, then fails to load it.
#include <QObject>

extern int tessalocGoneValue();

class CBrokenPlatform : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "brokenplatform.json")
};

// Keeps the library among the plugin's needs.
int brokenPlatformValue()
{
    return tessalocGoneValue();
}

#include "brokenplatform.moc"
