#pragma once
// Who the program is (names, version, product code, what's-new address), where its files live,
// and the start and stop of the library.
#include <qutils/singleton.h>

#include <QDir>
#include <QString>

namespace qutils {

class CVersion
{
public:
    // -1.-1.-1.-1
    CVersion();
    CVersion(int major, int minor, int build, int revision);
    // Packed as file versions are: major in the high and minor in the low 16 bits of the first
    // word, build and revision likewise in the second.
    CVersion(quint32 high, quint32 low);

    // "a.b.c.d" with four base-10 numbers; *ok true only when all four converted (a part that
    // does not converts as 0). Any other number of parts gives 0.0.0.0 with *ok false.
    static CVersion fromString(const QString& text, bool* ok = nullptr);

    int major() const { return m_major; }
    int minor() const { return m_minor; }
    int build() const { return m_build; }
    int revision() const { return m_revision; }
    QString text() const { return m_text; }

    bool operator<(const CVersion& other) const;
    bool operator==(const CVersion& other) const;
    bool operator!=(const CVersion& other) const { return !(*this == other); }

private:
    void updateText();

    int m_major;
    int m_minor;
    int m_build;
    int m_revision;
    QString m_text;
};

struct SInitParams
{
    QString name;          // internal name; the general library's product name
    QString displayName;   // shown to the user; the general library's folder name
    QString mutexName;     // single-instance mutex
    CVersion version;
    int number = 0;
    char productCode = 0;
    QString url;           // what's-new page
};

class CAppInfo : public CSingleton<CAppInfo>
{
public:
    QString name() const { return m_name; }
    QString displayName() const { return m_displayName; }
    QString url() const { return m_url; }
    CVersion version() const { return m_version; }
    QString versionText() const { return m_version.text(); }
    // The version followed by " (x64)".
    QString fullVersionText() const;
    // Logs and crash reports: the general library's logs folder.
    QString logsFolder() const { return m_logsFolder; }
    // The running program's folder with "/" separators and a trailing "/".
    QString programFolder() const { return m_programFolder; }
    char productCode() const { return m_productCode; }
    qint64 maxLogSize() const { return m_maxLogSize; }
    QString aboutText() const;

private:
    friend class CSingleton<CAppInfo>;
    CAppInfo();

    QString m_programFolder;
    QString m_name;
    QString m_displayName;
    CVersion m_version;
    QString m_logsFolder;
    char m_productCode;
    QString m_url;
    qint64 m_maxLogSize;
};

// Keeps the record, starts the general library, registers the meta-types of the library,
// creates the debug log and empties the product's temporary folder when no other instance of
// the product is using it.
void init(const SInitParams& params);
// Releases the application settings and stops the general library; its stop result.
int deinit();
// For a program that ends at once without waiting for its threads: hands the removals under way
// to a remover process and lets go of the temporary folder as deinit would, so that its last
// user removes it with what it holds. Nothing else stops; call it just before the end.
void releaseTempFolder();
// The kept record; an empty debug line when init has not run.
const SInitParams& initParams();

// The folder of the running program file.
QDir applicationDir();

// The program's folder, cleaned, with "/" separators and a trailing "/".
QString programFolderFrom(const QString& programPath);

} // namespace qutils
