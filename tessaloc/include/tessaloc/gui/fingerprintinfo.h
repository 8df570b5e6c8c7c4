#pragma once
// The panel that shows one fingerprint file: its quality figure, number of reference photos,
// photo size, camera, lens, creation date, path and description, and a button that edits the
// description in the file. It opens on the fingerprint named by lastRecognizer:
//
//     auto* info = new CFingerprintInfo;        // shows CSettings::lastRecognizer()
//     layout->addWidget(info);
//     info->load(otherFile);                    // another file, which becomes lastRecognizer
//
// Every text from the file or its path is shown as plain text.
#include <tessaloc/fingerprint.h>
#include <tessaloc/infotype.h>

#include <QMap>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

// The display text of a property type; empty for a type without one.
QString infoTypeText(InfoType type);

// The panel's rows in a frameless area that scrolls only when it is given less height than they
// need at its width; otherwise, as high as the rows at its width.
class CRowsArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit CRowsArea(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The scroll bar shows exactly when the rows do not fit without it.
    void fitScrollBar();
};

class CFingerprintInfo : public QWidget
{
    Q_OBJECT
public:
    // The key of the path row among the value labels; no property has it.
    static constexpr int PathRow = 9;

    explicit CFingerprintInfo(QWidget* parent = nullptr);
    ~CFingerprintInfo() override;

    // Shows the file and makes it lastRecognizer. A file that cannot be loaded is told in an
    // alert, and the panel keeps the fingerprint it showed. True when the file was loaded.
    bool load(const QString& path);
    // Asks for a new description and writes it into the shown file first; only a description
    // that was stored is shown. A failed write is told in a box, and file and panel keep the old
    // one.
    void editDescription();

    std::shared_ptr<CFingerprint> fingerprint() const { return m_fingerprint; }
    // The absolute path of the file shown; empty when none could be loaded.
    QString filePath() const { return m_path; }
    // The value label of a row, by property type or PathRow; null when the row is not shown.
    QLabel* valueLabel(int key) const { return m_valueLabels.value(InfoType(key)); }
    // The area that holds the rows and scrolls them in a window too short for them all.
    QScrollArea* rowsArea() const { return m_rowsArea; }

private:
    // Replaces what the panel shows: the rows of the fingerprint, or the load failure.
    void rebuild(const QString& shownPath);
    void addRow(const QString& caption, const QString& value, int key);

    QMap<InfoType, QLabel*> m_valueLabels;
    std::shared_ptr<CFingerprint> m_fingerprint;
    QString m_path;
    CRowsArea* m_rowsArea = nullptr;
    QVBoxLayout* m_layout = nullptr;
};
