/*
 * Checks the translation between libsndfile's numeric format codes and names of the form
 * "wav-int16", in both directions. Fixed tables of cases cover the edges: unknown halves, stray
 * bits, wrong case and extra characters. A loop over the program's own tables then names each pair
 * of rows and parses the name back, which ties the two directions together. The remaining tests
 * look at one half of a name alone, the order of the rows, and whether the caller's text is left
 * as it was.
 */
#include "formats/format_names.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// Takes over the returned text and releases it with free, which is how format_code_to_name expects
// its result to be given back. A null becomes "<null>", so that a comparison fails with a readable
// message instead of reading through a null pointer.
std::string name_of(int code)
{
    std::unique_ptr<char, decltype(&std::free)> name(format_code_to_name(code), &std::free);
    return name ? std::string(name.get()) : std::string("<null>");
}

struct NamingCase {
    int code;
    const char* name;
};

// The reverse of NamingCase. A code of 0 stands for a name that must not parse.
struct ParsingCase {
    const char* name;
    int code;
};

}  // namespace

// The two halves are looked up apart, so one can be unknown while the other is named. 0x30010002
// masked with 0x0FFF0000 gives 0x010000, wav, and with 0xFFFF gives 2, int16. 0x010102 keeps
// 0x0102 as its lower half, which matches no row.
TEST(FormatNames, NameEveryCodeFromItsTwoParts)
{
    const NamingCase cases[] = {
        { 0x010002, "wav-int16" },
        { 0x10010002, "wav-int16" },       // endianness bits do not take part
        { 0x30010002, "wav-int16" },
        { 0, "unknown-unknown" },
        { 0x090002, "unknown-int16" },     // no major row for 0x09
        { 0x240064, "unknown-opus" },      // no major row for 0x24
        { 0x230082, "mpeg-layer3" },       // libsndfile 1.2's codes, as its format lists give them
        { 0x200064, "ogg-opus" },
        { 0x180070, "caf-alac_16" },
        { 0x180073, "caf-alac_32" },
        { 0x010022, "wav-nms_adpcm_16" },
        { 0x040024, "raw-nms_adpcm_32" },
        { 0x230080, "mpeg-layer1" },
        { 0x230081, "mpeg-layer2" },
        { 0x010025, "wav-unknown" },       // past the last NMS ADPCM code
        { 0x010074, "wav-unknown" },       // past the last ALAC code
        { 0x010000, "wav-unknown" },
        { 0x010008, "wav-unknown" },
        { 0x010061, "wav-unknown" },
        { 0x090012, "unknown-ima_adpcm" },
        { 0x010102, "wav-unknown" },       // subtype bits above 0xFF take part: not int16
        { 0x01F002, "wav-unknown" },
        { 0x130002, "wavx-int16" },
        { 0x190011, "wfe-alaw" },
        { 0x0C0002, "mat4-int16" },
        { 0x0D0002, "mat5-int16" },
        { 0x200060, "ogg-vorbis" },
        { 0x220007, "rf64-double" },
        { -1, "unknown-unknown" },         // every bit set: no row matches 0x0FFF0000 or 0xFFFF
    };
    for (const NamingCase& c : cases) {
        EXPECT_EQ(name_of(c.code), c.name) << std::hex << "code 0x" << c.code;
    }
}

// If either half fails, the answer is 0 for the whole and never half a code: "wav-unknown" does
// not give 0x010000. Parts must match over their full length, since "wav" is the start of "wavx"
// and "int1" the start of "int16".
TEST(FormatNames, ParseOnlyWholeCaseSensitivePartsOfTheTables)
{
    const ParsingCase cases[] = {
        { "wav-int16", 0x010002 },
        { "wavx-int16", 0x130002 },
        { "wfe-alaw", 0x190011 },
        { "wav-ima_adpcm", 0x010012 },
        { "wav-uint8", 0x010005 },
        { "wav-int8", 0x010001 },
        { "mat4-int16", 0x0C0002 },
        { "mat5-int16", 0x0D0002 },
        { "flac-double", 0x170007 },       // not checked against what libsndfile can write
        { "rf64-vorbis", 0x220060 },
        { "mpeg-layer3", 0x230082 },
        { "ogg-opus", 0x200064 },
        { "caf-alac_20", 0x180071 },
        { "caf-alac_24", 0x180072 },
        { "wav-nms_adpcm_24", 0x010023 },
        { "MPEG-layer3", 0 },
        { "mpeg-layer4", 0 },
        { "mpeg-layer", 0 },
        { "mp3-layer3", 0 },
        { "ogg-Opus", 0 },
        { "caf-alac", 0 },
        { "caf-alac_8", 0 },
        { "wav-nms_adpcm", 0 },
        { "wav-nms_adpcm_16 ", 0 },
        { "WAV-int16", 0 },
        { "wav-INT16", 0 },
        { " wav-int16", 0 },
        { "wav-int16 ", 0 },
        { "wav", 0 },
        { "wav-", 0 },
        { "-int16", 0 },
        { "-", 0 },
        { "", 0 },
        { "wav-int-16", 0 },
        { "wav--int16", 0 },
        { "unknown-int16", 0 },
        { "wav-unknown", 0 },
        { "wave-int16", 0 },
        { "wavex-int16", 0 },
        { "wve-alaw", 0 },
        { "wa-int16", 0 },
        { "wav-int1", 0 },
        { "wav-int160", 0 },
    };
    for (const ParsingCase& c : cases) {
        EXPECT_EQ(format_name_to_code(c.name), c.code) << "name \"" << c.name << "\"";
    }
    EXPECT_EQ(format_name_to_code(nullptr), 0);
}

// Each lookup knows its own table only, so a name that is valid in the other one gives 0.
TEST(FormatNames, LookUpEachPartOnItsOwn)
{
    EXPECT_EQ(major_name_to_code("wav"), 0x010000);
    EXPECT_EQ(major_name_to_code("wavx"), 0x130000);
    EXPECT_EQ(major_name_to_code("int16"), 0);
    EXPECT_EQ(major_name_to_code(""), 0);
    EXPECT_EQ(major_name_to_code(nullptr), 0);
    EXPECT_EQ(subtype_name_to_code("int16"), 0x0002);
    EXPECT_EQ(subtype_name_to_code("wav"), 0);
    EXPECT_EQ(subtype_name_to_code(nullptr), 0);
}

TEST(FormatNames, NameEveryPairOfRowsAndParseItBack)
{
    for (const FormatNameRow& major : MAJOR_FORMATS) {
        for (const FormatNameRow& subtype : SUBTYPE_FORMATS) {
            // The halves use separate bits, so a plain OR joins them: 0x010000 and 0x0002 give
            // 0x010002.
            const int code = major.code | subtype.code;
            const std::string expected = std::string(major.name) + "-" + subtype.name;
            EXPECT_EQ(name_of(code), expected);
            // This would also fail if two rows of a table shared a name, because one of them would
            // parse to the other's code.
            EXPECT_EQ(format_name_to_code(expected.c_str()), code) << expected;
        }
    }
}

TEST(FormatNames, KeepTheTablesInLibsndfilesOrderAndCodes)
{
    // libsndfile 1.2's codes come after the rows that were there before them.
    ASSERT_EQ(std::size(MAJOR_FORMATS), 26u);
    // The sizes are asserted, not just expected, because the lines below index up to the last row
    // of each table and would otherwise read past a shorter one.
    ASSERT_EQ(std::size(SUBTYPE_FORMATS), 34u);
    EXPECT_STREQ(MAJOR_FORMATS[0].name, "wav");
    EXPECT_EQ(MAJOR_FORMATS[0].code, 0x010000);
    EXPECT_STREQ(MAJOR_FORMATS[24].name, "rf64");
    EXPECT_EQ(MAJOR_FORMATS[24].code, 0x220000);
    EXPECT_STREQ(MAJOR_FORMATS[25].name, "mpeg");
    EXPECT_EQ(MAJOR_FORMATS[25].code, 0x230000);
    EXPECT_STREQ(SUBTYPE_FORMATS[0].name, "int8");
    EXPECT_EQ(SUBTYPE_FORMATS[0].code, 0x0001);
    EXPECT_STREQ(SUBTYPE_FORMATS[22].name, "vorbis");
    EXPECT_EQ(SUBTYPE_FORMATS[22].code, 0x0060);
    EXPECT_STREQ(SUBTYPE_FORMATS[23].name, "layer1");
    EXPECT_EQ(SUBTYPE_FORMATS[23].code, 0x0080);
    EXPECT_STREQ(SUBTYPE_FORMATS[33].name, "nms_adpcm_32");
    EXPECT_EQ(SUBTYPE_FORMATS[33].code, 0x0024);
}

TEST(FormatNames, LeaveTheCallersTextUnwritten)
{
    // A writable array, so that a parser which cut the text at the hyphen with a zero byte would
    // be caught: the comparison would then see just "aiff".
    char name[] = "aiff-float";
    EXPECT_EQ(format_name_to_code(name), 0x020006);
    EXPECT_STREQ(name, "aiff-float");
}
