#include "sandbox.h"

#include <qutils/question.h>
#include <qutils/utilities.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct WildcardCase
{
    QSet<QString> patterns;
    QStringList matching;
    QStringList notMatching;
};

} // namespace

TEST(Wildcards, PatternsBecomeOneAnchoredCaseInsensitiveExpression)
{
    const WildcardCase cases[] = {
        {{QStringLiteral("*.jpg"), QStringLiteral("*.JPEG")},
         {QStringLiteral("a.jpg"), QStringLiteral("B.Jpeg"), QStringLiteral("x.y.jpg")},
         {QStringLiteral("a.jpg.txt"), QStringLiteral("jpg"), QStringLiteral("ajpg")}},
        {{QStringLiteral("*.*")}, {QStringLiteral("a.b"), QStringLiteral("noextension"), QString()}, {}},
        {{QStringLiteral("readme.*")}, {QStringLiteral("readme"), QStringLiteral("README")}, {QStringLiteral("readme.txt")}},
        {{QStringLiteral("IMG_????.NEF")}, {QStringLiteral("img_0001.nef")}, {QStringLiteral("IMG_001.NEF"), QStringLiteral("IMG_00001.NEF")}},
        {{QStringLiteral("a+b(1)[x].$^|")}, {QStringLiteral("a+b(1)[x].$^|")}, {QStringLiteral("aab(1)[x].$^|"), QStringLiteral("a+b1x")}},
        {{}, {QString()}, {QStringLiteral("a")}},
    };
    for (const WildcardCase& c : cases) {
        const QRegularExpression expression = qutils::wildcardsToRegExp(c.patterns);
        ASSERT_TRUE(expression.isValid()) << expression.pattern().toStdString();
        for (const QString& name : c.matching)
            EXPECT_TRUE(qutils::matchesRegExp(expression, name)) << expression.pattern().toStdString() << " " << name.toStdString();
        for (const QString& name : c.notMatching)
            EXPECT_FALSE(qutils::matchesRegExp(expression, name)) << expression.pattern().toStdString() << " " << name.toStdString();
    }
    EXPECT_EQ(qutils::wildcardsToRegExp({}).pattern(), QStringLiteral("^()$"));
    EXPECT_EQ(qutils::wildcardsToRegExp({QStringLiteral("*.jpg")}).pattern(), QStringLiteral("^((.*\\.jpg))$"));
}

TEST(WideText, ConversionsStopAtTheFirstNull)
{
    EXPECT_EQ(qutils::toQString(std::wstring(L"ab\0cd", 5)), QStringLiteral("ab"));
    EXPECT_EQ(qutils::toQString(L"caf\u00e9 \U0001F600"), QStringLiteral("caf\u00e9 \U0001F600"));
    EXPECT_EQ(qutils::toWString(QStringLiteral("x") + QChar(0) + QStringLiteral("y")), std::wstring(L"x"));
    const std::wstring wide = qutils::toWString(QStringLiteral("\U0001F600"));
    ASSERT_EQ(wide.size(), 1u); // one wide character, not a surrogate pair
    EXPECT_EQ(static_cast<unsigned>(wide[0]), 0x1F600u);
}

TEST(Question, AnsweredBeforeWaitReturnsAtOnce)
{
    auto question = std::make_shared<qutils::CQuestionBase>();
    int answeredSignals = 0;
    QObject::connect(question.get(), &qutils::CQuestionBase::answered, [&] { ++answeredSignals; });
    testsupport::LogCapture log;
    question->answer();
    EXPECT_TRUE(question->wait(1));
    EXPECT_TRUE(log.lines().isEmpty());
    // Settling it again is noted once and still signalled.
    question->answer();
    EXPECT_EQ(answeredSignals, 2);
    EXPECT_EQ(log.lines().size(), 1);
}

TEST(Question, WaitEndsWhenAnsweredCancelledOrAbandoned)
{
    {
        auto question = std::make_shared<qutils::CQuestionBase>();
        std::thread gui([question] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            question->answer();
        });
        EXPECT_TRUE(question->wait(1));
        gui.join();
    }
    {
        auto question = std::make_shared<qutils::CQuestionBase>();
        std::thread gui([question] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            question->cancel();
        });
        EXPECT_FALSE(question->wait(1));
        gui.join();
    }
    {
        // The other side drops its pointer without answering: the wait gives up.
        auto question = std::make_shared<qutils::CQuestionBase>();
        auto posted = std::make_shared<std::shared_ptr<qutils::CQuestionBase>>(question);
        std::thread gui([posted] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            posted->reset();
        });
        EXPECT_FALSE(question->wait(2));
        gui.join();
    }
}
