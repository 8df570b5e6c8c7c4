/*
 * Checks how numeric identifiers of capabilities, source classes and parameters turn into text.
 * The Name functions return null for an unknown identifier, while the Text functions fall back to
 * eight hexadecimal digits. That fallback also writes a log line, which the last test catches by
 * adding its own writer to the logger.
 */
#include "basic/data_source_names.h"
#include "basic/environment.h"
#include "basic/log.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(DataSourceNames, Texts)
{
    // The capability value is matched whole, not bit by bit: 0x500 contains the named 0x100 but
    // prints as a number. For the FSINTERNAL names the last three hexadecimal digits count from
    // FF7, so 0x0700BFFF gives FFF - FF7 = 8. Other values within a known class range get the
    // range's prefix and all eight digits, as in SRCCLASS_FS07008005.
    const struct {
        // A function pointer lets one table drive both text functions.
        std::string (*text)(uint32_t);
        uint32_t id;
        const char* expected;
    } cases[] = {
        {basCapabilityText, 0xFFFFFFFF, "GLOBAL"},
        {basCapabilityText, 0x00000E00, "MESSAGES"},
        {basCapabilityText, 0x00000500, "0x00000500"},
        {basSourceClassText, 0x0700BFF2, "SRCCLASS_FSMULTIROOT"}, // the table wins over the range
        {basSourceClassText, 0x07003FF7, "SRCCLASS_FSINTERNAL0"},
        {basSourceClassText, 0x07007FF7, "SRCCLASS_FSINTERNAL0"},
        {basSourceClassText, 0x0700BFF7, "SRCCLASS_FSINTERNAL0"},
        {basSourceClassText, 0x0700FFF7, "SRCCLASS_FSINTERNAL0"},
        {basSourceClassText, 0x0700BFFF, "SRCCLASS_FSINTERNAL8"},
        {basSourceClassText, 0x07008005, "SRCCLASS_FS07008005"},
        {basSourceClassText, 0x0D008010, "SRCCLASS_EMAIL0D008010"},
        {basSourceClassText, 0x0D008001, "SRCCLASS_EMAILROOT"},
        {basSourceClassText, 0x0100C005, "SRCCLASS_PHONEBOOKSIMOWN"},
        {basSourceClassText, 0x0F000000, "0x0F000000"},
        {basSourceClassText, 0xFFFFFFFF, "SRCCLASS_GLOBAL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text(c.id), c.expected) << std::hex << c.id;
}

TEST(DataSourceNames, Lookups)
{
    EXPECT_STREQ(basCapabilityName(0xFFFFFFFF), "GLOBAL");
    // An unknown identifier gives null here, so a caller must test the result before printing it.
    EXPECT_EQ(basCapabilityName(0x01000000), nullptr);
    EXPECT_STREQ(basParameterName(0x0A000006), "SRCPARAM_BLEUTOOTHSTATUS");
    EXPECT_STREQ(basParameterName(0xFFFF042F), "STORAGEINFO");
    EXPECT_STREQ(basParameterName(0xFFFF04B4), "SRCPROP_ITUNESBACKUPSWITCHONLINE");
    EXPECT_STREQ(basParameterName(0xFFFF051D), "SRCPROP_TSHSUPA");
    EXPECT_EQ(basParameterName(0xFFFF03F6), nullptr);
    // Neighbouring values, one in the table and one not. basParameterText() takes a pointer, and
    // null gives an empty text instead of a number.
    const unsigned known = 0x02000064, unknown = 0x02000065;
    EXPECT_EQ(basParameterText(&known), "SRCPARAM_SCNUMBER");
    EXPECT_EQ(basParameterText(&unknown), "0x02000065");
    EXPECT_EQ(basParameterText(nullptr), "");
}

// Keeps the message part of every line.
class MessageWriter : public CLogWriter {
public:
    void write(const char* text, size_t length, const void*, size_t) override
    {
        const std::string line(text, length);
        // The line prefix is taken to end at the first "] ". A line without it is kept whole, and
        // the closing line break stays in both cases.
        const size_t pos = line.find("] ");
        messages.push_back(pos == std::string::npos ? line : line.substr(pos + 2));
    }
    std::vector<std::string> messages;
};

TEST(DataSourceNames, OnlyIdentifiersWithoutANameAreLogged)
{
    // mkdtemp() overwrites the six X characters in place, so the template has to be a writable
    // string.
    std::string tmpl = platform::joinPath(platform::tempDir(), "b3dsnXXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The log folder is set before initialize(), so the logger starts with the temporary folder.
    basEnvironment().folders.LogsPath = platform::fromUtf8(tmpl + "/Logs");
    CLogger* logger = nullptr;
    ASSERT_EQ(basGetLogger(&logger), 0);
    ASSERT_EQ(logger->initialize(), 0);
    // The module's level and the global limit both admit Information, so neither filters out the
    // expected lines.
    logger->registerModule("frmwork", kBasLogModuleFramework, LogLevelInformation);
    logger->setGlobalLimit(LogLevelInformation);
    auto* writer = new MessageWriter;
    logger->addWriter(0, writer);
    // Switched on once the writer is in place, so the conversions below are seen by it.
    basSetLogReady(true);

    const unsigned unnamedParameter = 0x02000065, namedParameter = 0x02000064;
    EXPECT_EQ(basCapabilityText(0x500), "0x00000500");
    EXPECT_EQ(basCapabilityText(0x100), "PHONEBOOK");
    EXPECT_EQ(basParameterText(&unnamedParameter), "0x02000065");
    EXPECT_EQ(basParameterText(&namedParameter), "SRCPARAM_SCNUMBER");
    EXPECT_EQ(basSourceClassText(0x0F000000), "0x0F000000");
    // A text built from a range prefix counts as named, so this call adds no line, while the class
    // just before it does.
    EXPECT_EQ(basSourceClassText(0x07008005), "SRCCLASS_FS07008005");
    // Flushing first makes the logger pass on lines it may still hold. The messages are then
    // copied, because the writer is not touched again after shutdown().
    logger->flush();
    const std::vector<std::string> messages = writer->messages;

    // Logging is switched off before the logger stops, so nothing is sent to a logger that has
    // shut down.
    basSetLogReady(false);
    logger->shutdown();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    EXPECT_EQ(messages, (std::vector<std::string>{"Unnamed capability: 0x00000500\r\n",
                                                  "Unnamed parameter: 0x02000065\r\n",
                                                  "Unnamed capability class: 0x0F000000\r\n"}));
}

} // namespace
