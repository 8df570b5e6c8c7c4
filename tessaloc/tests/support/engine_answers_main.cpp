// Answer check support: the engine's whole answer to matches, as the program asks for them.
//   tessaloc_engine_answers < requests
// Each request line is "<fingerprint file>;<photo>". Each answer is one line: the engine's status
// and its JSON answer on one line, or "load <result code key>" for a fingerprint that does not
// load. Run against one engine library and another (LD_LIBRARY_PATH), it tells whether they
// answer alike to the last digit.
#include <tessaloc/fingerprint.h>
#include <tessaloc/startup.h>

#include <qutils/utilities.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(true));
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t split = line.find(';');
        if (split == std::string::npos)
            continue;
        Error code;
        const std::shared_ptr<CFingerprint> fingerprint =
            CFingerprint::load(QFileInfo(QString::fromStdString(line.substr(0, split))), code);
        if (!fingerprint) {
            std::printf("load %s\n", code.key().toLatin1().constData());
            continue;
        }
        const std::wstring photo = qutils::toWString(QString::fromStdString(line.substr(split + 1)));
        const fingerprint_binary_s record = fingerprint->binary();
        wchar_t* json = nullptr;
        const int status = match_device_origins(&record, photo.c_str(), 2, &json, nullptr);
        QString answer = json ? qutils::toQString(json) : QString();
        std::free(json);
        answer.replace(QLatin1Char('\n'), QLatin1Char(' '));
        std::printf("%d %s\n", status, answer.toUtf8().constData());
        std::fflush(stdout);
    }
    qutils::deinit();
    return 0;
}
