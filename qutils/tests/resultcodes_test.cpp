#include <qutils/resultcodes.h>
#include <qutils/tessalocapi.h>

#include <gtest/gtest.h>

#include <QVariant>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct CodeRow
{
    int code;
    const char* key;
    const char* text;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const CodeRow& c, std::ostream* out)
{
    *out << c.key;
}

const CodeRow AllCodes[] = {
    {0, "invalid", "Unknown error"},
    {1, "success", "Success"},
    {2, "fatal", "Fatal error"},
    {3, "cannotwritetotempfolder", "Cannot write to temporary folder"},
    {4, "brokenimage", "File cannot be opened"},
    {5, "brokenmetadata", "Photo header contains incorrect length"},
    {6, "notsupportedformat", "Photo format is not supported"},
    {7, "inconsistentmetadata", "Photo metadata is inconsistent"},
    {8, "variousresolution", "Photos have different size"},
    {9, "smallresolution", "Photo has too small resolution"},
    {10, "largeresolution", "Photo has too large resolution"},
    {11, "toodarkfortrain", "Photo is too dark for learning"},
    {12, "noisytrainimage", "Photo has too much noise for learning"},
    {13, "toomuchconstantcolorareas", "Photo has too many constant color areas"},
    {14, "cannotstorefingerprint", "Unable to store fingerprint"},
    {15, "cannotopenfingerprint", "Unable to open fingerprint"},
    {16, "fingerprintfilebroken", "Fingerprint file is broken"},
    {17, "fingerprintunsupportedversion", "Unsupported version of fingerprint"},
    {18, "notinstalled", "Tessaloc is not installed"},
    {20, "onechannelimage", "Photo has just one channel"},
    {21, "imagenotjpg", "Photo is not a valid JPG file"},
    {22, "imagefingerprintinconsistentsize", "Size is incompatible with fingerprint"},
    {23, "differentdevicetype", "Different camera type"},
    {24, "analysisfailed", "Analysis failed"},
    {25, "overexposedfortrain", "Photo is too bright for learning"},
    {26, "toomuchtexturefortrain", "Photo contains too many textures for learning"},
    {27, "inconsistentimagessize", "Photos have different size"},
    {28, "cannotcreatefingerprint", "Unable to create fingerprint"},
};

class ResultCodeRows : public ::testing::TestWithParam<CodeRow>
{
};

} // namespace

TEST_P(ResultCodeRows, KeyTextAndValueAgree)
{
    const CodeRow& row = GetParam();
    auto* table = qutils::CErrorTable::instance();
    EXPECT_EQ(table->key(row.code), QLatin1String(row.key));
    EXPECT_EQ(table->text(row.code), QLatin1String(row.text));
    bool ok = false;
    EXPECT_EQ(table->value(QLatin1String(row.key), &ok), row.code);
    EXPECT_TRUE(ok);
    qutils::SEnumTextRow found;
    ASSERT_TRUE(table->findByKey(QLatin1String(row.key), found));
    EXPECT_EQ(found.value, row.code);
    EXPECT_TRUE(found.extra.isEmpty());
    EXPECT_EQ(Error(row.code).key(), QLatin1String(row.key));
}

INSTANTIATE_TEST_SUITE_P(EveryCode, ResultCodeRows, ::testing::ValuesIn(AllCodes));

TEST(ResultCodes, RowsInTableOrder)
{
    const QList<qutils::SEnumTextRow> rows = qutils::CErrorTable::instance()->rows();
    ASSERT_EQ(rows.size(), static_cast<int>(std::size(AllCodes)));
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].value, AllCodes[i].code);
}

TEST(ResultCodes, UnknownCodesAndKeys)
{
    auto* table = qutils::CErrorTable::instance();
    for (int code : {-1, 19, 29, 1000}) {
        EXPECT_TRUE(table->text(code).isEmpty()) << code;
        EXPECT_TRUE(table->key(code).isEmpty()) << code;
        qutils::SEnumTextRow row;
        EXPECT_FALSE(table->findByValue(code, row));
    }
    for (const char* key : {"Success", "SUCCESS", "", "unknown", " success"}) {
        bool ok = true;
        EXPECT_EQ(table->value(QLatin1String(key), &ok), 0) << key;
        EXPECT_FALSE(ok) << key;
    }
}

TEST(ResultCodes, FirstUseFromManyThreadsGivesOneTable)
{
    std::atomic<bool> go{false};
    std::vector<qutils::CErrorTable*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            seen[i] = qutils::CErrorTable::instance();
            EXPECT_EQ(seen[i]->key(15), QStringLiteral("cannotopenfingerprint"));
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, seen.front());
}

TEST(AnalysisResult, DefaultIsInvalidAndTravelsInAVariant)
{
    const qutils::CTessalocAPI::SAnalysisResult none;
    EXPECT_EQ(none.code, Error::Invalid);
    EXPECT_EQ(none.code.key(), QStringLiteral("invalid"));

    qutils::CTessalocAPI::SAnalysisResult result;
    result.matched = true;
    result.probability = 0.995;
    result.correlation = 0.0123;
    result.code = Error::Success;
    const QVariant variant = QVariant::fromValue(result);
    EXPECT_STREQ(QMetaType::typeName(variant.userType()), "qutils::CTessalocAPI::SAnalysisResult");
    const auto back = variant.value<qutils::CTessalocAPI::SAnalysisResult>();
    EXPECT_TRUE(back.matched);
    EXPECT_DOUBLE_EQ(back.probability, 0.995);
    EXPECT_DOUBLE_EQ(back.correlation, 0.0123);
    EXPECT_EQ(back.code, Error::Success);
}
