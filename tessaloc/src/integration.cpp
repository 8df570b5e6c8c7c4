#include <tessaloc/integration.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>

#include <QStringList>

#include <exception>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace {

const char AnswerPrefix[] = "thisIsNotLibraryAnswer";

QByteArray keyOf(Error code)
{
    return code.key().toLatin1();
}

// As the C conversion %g writes it, whatever the process locale.
QByteArray number(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return QByteArray::fromStdString(stream.str());
}

QByteArray answer(const QList<QByteArray>& fields)
{
    QByteArray text(AnswerPrefix);
    for (const QByteArray& field : fields)
        text += ';' + field;
    return text;
}

// False when the output can no longer be written: the client has gone.
bool send(std::ostream& output, const QByteArray& text)
{
    output.write(text.constData(), text.size());
    output.flush();
    return static_cast<bool>(output);
}

} // namespace

std::shared_ptr<CFingerprint> getCachedFingerprint(CFingerprintCache& cache, const QString& path)
{
    const auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return it.value();
    Error code = Error::Success;
    std::shared_ptr<CFingerprint> fingerprint = CFingerprint::load(QFileInfo(path), code);
    if (code != Error::Success)
        fingerprint.reset();
    cache.insert(path, fingerprint);
    return fingerprint;
}

QByteArray answerIntegrationRequest(CFingerprintCache& cache, const QByteArray& line, bool& quit)
{
    quit = false;
    QByteArray request = line;
    if (request.endsWith('\r'))
        request.chop(1);
    QStringList fields = QString::fromUtf8(request).split(QLatin1Char(';'), Qt::KeepEmptyParts);
    // Missing arguments read as empty texts.
    while (fields.size() < 3)
        fields.append(QString());
    const QString& command = fields.at(0);

    if (command == QLatin1String("quitTessaloc")) {
        quit = true;
        return QByteArray();
    }
    if (command == QLatin1String("match")) {
        try {
            const std::shared_ptr<CFingerprint> fingerprint = getCachedFingerprint(cache, fields.at(1));
            if (!fingerprint)
                return answer({"0", "0", "0", keyOf(Error::CannotOpenFingerprint)});
            const CFingerprint::SAnalysisResult result = fingerprint->match(QFileInfo(fields.at(2)), false);
            return answer({result.matched ? "1" : "0", number(result.probability), number(result.correlation),
                           keyOf(result.code)});
        } catch (...) {
            qutils::logCurrentException(__FILE__, __LINE__);
            return answer({"0", "0", "0", keyOf(Error::Fatal)});
        }
    }
    if (command == QLatin1String("fingerprintStatus")) {
        Error code = Error::Success;
        try {
            CFingerprint::load(QFileInfo(fields.at(1)), code);
        } catch (...) {
            qutils::logCurrentException(__FILE__, __LINE__);
            code = Error::Fatal;
        }
        return answer({keyOf(code)});
    }
    return QByteArray();
}

int runIntegrationMode(CFingerprintCache& cache, std::istream& input, std::ostream& output)
{
    if (!send(output, answer({keyOf(Error::Success)})))
        return 0;
    std::string line;
    while (std::getline(input, line)) {
        bool quit = false;
        QByteArray text;
        try {
            text = answerIntegrationRequest(cache, QByteArray::fromStdString(line), quit);
        } catch (...) {
            qutils::logCurrentException(__FILE__, __LINE__);
        }
        if (quit)
            return 0;
        if (!text.isEmpty() && !send(output, text))
            return 0;
    }
    return 0;
}

int runIntegrationMode(CFingerprintCache& cache)
{
    return runIntegrationMode(cache, std::cin, std::cout);
}
