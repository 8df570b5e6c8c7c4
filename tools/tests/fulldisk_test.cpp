// Every tool that writes a file checks the write to its last byte: on a disk that fills up at the
// very end it fails, and the file that was there before stays as it was, with nothing beside it.
#include "testfiles.h"
#include "toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

namespace {

struct STool
{
    const char* name;
    QString program;           // empty: not built
    int cannotStore;           // the exit code that says the file could not be written
    // Writes the tool's input into the folder; the arguments, and the file the tool writes.
    std::function<QStringList(const QDir& folder, QString& output)> prepare;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const STool& c, std::ostream* out)
{
    *out << c.name;
}

QString write(const QDir& folder, const char* name, const QByteArray& bytes)
{
    const QString path = folder.filePath(QLatin1String(name));
    EXPECT_TRUE(testsupport::writeFile(path, bytes)) << path.toStdString();
    return path;
}

QString url(const QString& path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded));
}

const STool Tools[] = {
#ifdef TOOL_HTMLTOPDF
    {"HtmlToPdf", QStringLiteral(TOOL_HTMLTOPDF), 2,
     [](const QDir& folder, QString& output) {
         const QString html = write(folder, "in.html", "<html><body><h1>Report</h1><p>A page of text.</p></body></html>");
         output = folder.filePath(QStringLiteral("out/report.pdf"));
         return QStringList{QStringLiteral("-o"), url(output), url(html)};
     }},
#endif
#ifdef TOOL_PDF_VISUALISER
    {"pdf_visualiser", QStringLiteral(TOOL_PDF_VISUALISER), 4,
     [](const QDir& folder, QString& output) {
         const QString json = write(folder, "result.json",
                                    "{\"images\": [{\"code\": \"200\", \"result\": {\"path\": \"/photos/a.jpg\", "
                                    "\"sensor_matched\": \"1\", \"probability\": \"0.999\", \"corr\": \"0.05\"}}]}");
         output = folder.filePath(QStringLiteral("out/report.pdf"));
         return QStringList{json, folder.filePath(QStringLiteral("out"))};
     }},
#endif
#ifdef TOOL_TESSALOC_SVGTOPNG
    {"svgtopng", QStringLiteral(TOOL_TESSALOC_SVGTOPNG), 1,
     [](const QDir& folder, QString& output) {
         const QString svg = write(folder, "picture.svg",
                                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                                   "<circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"#336699\"/></svg>");
         output = folder.filePath(QStringLiteral("out/picture.png"));
         return QStringList{folder.filePath(QStringLiteral("out")), svg};
     }},
#endif
};

class ToolOnAFullDisk : public ::testing::TestWithParam<STool>
{
};

TEST_P(ToolOnAFullDisk, FailsAndKeepsTheOldFile)
{
    const STool& tool = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    ASSERT_TRUE(folder.mkpath(QStringLiteral("out")));
    QString output;
    const QStringList arguments = tool.prepare(folder, output);

    // The size the file has when the disk has room.
    const toolrun::SResult free = toolrun::run(tool.program, arguments);
    ASSERT_EQ(free.exitCode, 0) << free.output.toStdString();
    const qint64 size = QFileInfo(output).size();
    ASSERT_GT(size, 1);

    // Room for all but its last byte, which is still buffered when the file is closed.
    const QByteArray old("the file of the previous run");
    write(QDir(QFileInfo(output).absolutePath()), qPrintable(QFileInfo(output).fileName()), old);
    toolrun::SResult full;
    {
        testsupport::FileSizeLimit limit(size - 1);
        ASSERT_TRUE(limit.active());
        full = toolrun::run(tool.program, arguments);
    }
    EXPECT_EQ(full.exitCode, tool.cannotStore) << "a cut file was reported as written, or not as unwritable: "
                                                << full.output.toStdString();
    EXPECT_EQ(testsupport::readAll(output), old);
    EXPECT_EQ(QDir(QFileInfo(output).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(output).fileName()})
        << "nothing is left beside it";
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolOnAFullDisk, ::testing::ValuesIn(Tools),
                         [](const ::testing::TestParamInfo<STool>& info) { return std::string(info.param.name); });

} // namespace
