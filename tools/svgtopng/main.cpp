// Renders SVG pictures to PNG for the programs' Qt resources, at build time.
//   svgtopng <output folder> <picture.svg> ...
// Each picture becomes <output folder>/<name>.png, twice the size the SVG declares, 32-bit RGBA,
// so that it stays sharp on screens scaled up to twice the design size. Text in a picture is drawn
// with the system's fonts, which need a GUI application (the build runs it on the offscreen
// platform).
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>

namespace {

bool render(const QString& svgPath, const QDir& output)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid() || renderer.defaultSize().isEmpty()) {
        std::fprintf(stderr, "svgtopng: %s is not a drawable SVG picture\n", qPrintable(svgPath));
        return false;
    }
    QImage image(renderer.defaultSize() * 2, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    const QString target = output.filePath(QFileInfo(svgPath).completeBaseName() + QStringLiteral(".png"));
    QSaveFile file(target);
    // Flushed before the commit, which does not see a failure of the last buffered write.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.flush() || !file.commit()) {
        std::fprintf(stderr, "svgtopng: cannot write %s\n", qPrintable(target));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: svgtopng <output folder> <picture.svg> ...\n");
        return 2;
    }
    const QDir output(args.at(1));
    if (!QDir().mkpath(output.absolutePath())) {
        std::fprintf(stderr, "svgtopng: cannot create %s\n", qPrintable(output.absolutePath()));
        return 1;
    }
    for (int i = 2; i < args.size(); ++i) {
        if (!render(args.at(i), output))
            return 1;
    }
    return 0;
}
