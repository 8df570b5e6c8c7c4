#include "testsupport.h"

#include <tessaloc/fingerprint.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <qutils/debuglog.h>

namespace {

struct SStatusCase
{
    int status;
    int code;
    bool logged;
};

class EngineStatusMap : public ::testing::TestWithParam<SStatusCase>
{
};

TEST_P(EngineStatusMap, MapsStatusToResultCode)
{
    const SStatusCase c = GetParam();
    EXPECT_EQ(int(CFingerprint::toResultCode(c.status)), c.code) << "status " << c.status;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineStatusMap,
    ::testing::Values(SStatusCase{200, 1, false}, SStatusCase{410, 4, false}, SStatusCase{412, 4, false},
                      SStatusCase{440, 4, false}, SStatusCase{490, 4, false}, SStatusCase{430, 14, false},
                      SStatusCase{450, 15, false}, SStatusCase{491, 6, false}, SStatusCase{701, 8, false},
                      SStatusCase{705, 7, false}, SStatusCase{715, 9, false}, SStatusCase{720, 10, false},
                      SStatusCase{730, 11, false}, SStatusCase{735, 12, false}, SStatusCase{740, 13, false},
                      SStatusCase{500, 2, false}, SStatusCase{504, 2, false}, SStatusCase{550, 2, false},
                      SStatusCase{571, 2, false}, SStatusCase{773, 2, false}, SStatusCase{870, 2, false},
                      SStatusCase{951, 2, false}, SStatusCase{971, 2, false}, SStatusCase{990, 2, false},
                      SStatusCase{998, 2, false}, SStatusCase{999, 2, false}, SStatusCase{600, 2, true},
                      SStatusCase{0, 2, true}, SStatusCase{-1, 2, true}));

// Unknown statuses leave a trace in the debug log; known ones do not.
TEST(EngineStatusMapLog, OnlyUnknownStatusesAreLogged)
{
    QTemporaryDir dir;
    auto* log = qutils::CDebugLog::instance();
    const QString previousFile = log->logFile();
    const int previousLevel = log->level();
    const QString file = dir.filePath(QStringLiteral("capture.log"));
    log->setLogFile(file, true);
    log->setLevel(qutils::LevelDebug);
    auto lines = [&] {
        return QString::fromUtf8(testsupport::readAll(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    };
    const int before = lines();
    CFingerprint::toResultCode(200);
    CFingerprint::toResultCode(412);
    CFingerprint::toResultCode(999);
    EXPECT_EQ(lines(), before);
    CFingerprint::toResultCode(600);
    EXPECT_EQ(lines(), before + 1);
    log->setLogFile(previousFile, true);
    log->setLevel(previousLevel);
}

TEST(InfoTypeTable, RowsInDisplayOrderWithFileKeys)
{
    const QList<qutils::SEnumTextRow> rows = qutils::CInfoTypeTable::instance()->rows();
    QStringList keys;
    QList<int> values;
    for (const auto& row : rows) {
        keys << row.key;
        values << row.value;
        EXPECT_TRUE(row.extra.isEmpty());
    }
    EXPECT_EQ(keys, (QStringList{"invalid", "width", "height", "manufacturer", "model", "trainingimagescount",
                                 "nmse", "creationdate", "description", "lensinfo"}));
    EXPECT_EQ(values, (QList<int>{0, 1, 2, 5, 6, 3, 4, 10, 7, 8}));
    EXPECT_EQ(InfoType(InfoType::NMSE).text(), QStringLiteral("Normalised mean square error (NMSE)"));
    EXPECT_EQ(InfoType(9).key(), QString());
}

} // namespace
