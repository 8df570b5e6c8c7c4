/*
 * Checks two lookup tables: the one that turns engine statuses into result codes, and the one that
 * lists the info types. The status table is tested twice, once for the code each status gives and
 * once for which statuses write to the debug log. The info type test reads the shared table's rows
 * in order, then looks up single values through InfoType.
 */
#include "testsupport.h"

#include <tessaloc/fingerprint.h>

#include <gtest/gtest.h>

#include <QFile>

#include <string>
#include <QTemporaryDir>

#include <qutils/debuglog.h>

namespace {

struct SStatusCase
{
    int status;
    int code;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SStatusCase& c, std::ostream* out)
{
    *out << c.status << " -> " << c.code;
}

class EngineStatusMap : public ::testing::TestWithParam<SStatusCase>
{
};

TEST_P(EngineStatusMap, MapsStatusToResultCode)
{
    const SStatusCase c = GetParam();
    EXPECT_EQ(int(CFingerprint::toResultCode(c.status)), c.code) << "status " << c.status;
}

// Code 2 is shared: 999 gives it, and so does 600, which the log test below expects to be reported
// as unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineStatusMap,
    ::testing::Values(SStatusCase{200, 1}, SStatusCase{410, 4}, SStatusCase{412, 4},
                      SStatusCase{440, 4}, SStatusCase{490, 4}, SStatusCase{430, 14},
                      SStatusCase{450, 15}, SStatusCase{491, 6}, SStatusCase{701, 8},
                      SStatusCase{705, 7}, SStatusCase{715, 9}, SStatusCase{720, 10},
                      SStatusCase{730, 11}, SStatusCase{735, 12}, SStatusCase{740, 13},
                      SStatusCase{500, 2}, SStatusCase{504, 2}, SStatusCase{550, 2},
                      SStatusCase{571, 2}, SStatusCase{773, 2}, SStatusCase{870, 2},
                      SStatusCase{951, 2}, SStatusCase{971, 2}, SStatusCase{990, 2},
                      SStatusCase{998, 2}, SStatusCase{999, 2}, SStatusCase{600, 2},
                      SStatusCase{0, 2}, SStatusCase{-1, 2}),
    [](const ::testing::TestParamInfo<SStatusCase>& info) {
        const int s = info.param.status;
        // GoogleTest accepts only letters, digits and underscores in these names, so -1 becomes
        // StatusMinus1. Names must also be unique, so a status may be listed only once.
        return (s < 0 ? std::string("StatusMinus") : std::string("Status")) + std::to_string(s < 0 ? -s : s);
    });

// Unknown statuses leave a trace in the debug log; known ones do not.
TEST(EngineStatusMapLog, OnlyUnknownStatusesAreLogged)
{
    testsupport::LogCapture log;
    auto lines = [&log] { return log.lines().size(); };
    const int before = lines();
    CFingerprint::toResultCode(200);
    CFingerprint::toResultCode(412);
    // 999 gives code 2 as 600 does, so this shows that the code alone does not cause a log line.
    CFingerprint::toResultCode(999);
    EXPECT_EQ(lines(), before);
    CFingerprint::toResultCode(600);
    EXPECT_EQ(lines(), before + 1);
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
    // Pairs with the keys by position: manufacturer, fourth in the display, has value 5, while
    // trainingimagescount, sixth, has 3.
    EXPECT_EQ(values, (QList<int>{0, 1, 2, 5, 6, 3, 4, 10, 7, 8}));
    EXPECT_EQ(InfoType(InfoType::NMSE).text(), QStringLiteral("Normalised mean square error (NMSE)"));
    // No row has the value 9, and such a value gives an empty key.
    EXPECT_EQ(InfoType(9).key(), QString());
}

} // namespace
