#include "basic/data_source_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DataSourceNames, Texts)
{
    const struct {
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
    EXPECT_EQ(basCapabilityName(0x01000000), nullptr);
    EXPECT_STREQ(basParameterName(0x0A000006), "SRCPARAM_BLEUTOOTHSTATUS");
    EXPECT_STREQ(basParameterName(0xFFFF042F), "STORAGEINFO");
    EXPECT_STREQ(basParameterName(0xFFFF04B4), "SRCPROP_ITUNESBACKUPSWITCHONLINE");
    EXPECT_STREQ(basParameterName(0xFFFF051D), "SRCPROP_TSHSUPA");
    EXPECT_EQ(basParameterName(0xFFFF03F6), nullptr);
    const unsigned known = 0x02000064, unknown = 0x02000065;
    EXPECT_EQ(basParameterText(&known), "SRCPARAM_SCNUMBER");
    EXPECT_EQ(basParameterText(&unknown), "0x02000065");
    EXPECT_EQ(basParameterText(nullptr), "");
}

} // namespace
