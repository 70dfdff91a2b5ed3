// The JSON string escape: text passes through, every byte that is not UTF-8 becomes \udcXX.
#include "json_writer.h"

#include <gtest/gtest.h>

namespace qb::tool {
namespace {

TEST(JsonWriter, EscapesEveryByteThatIsNotUtf8) {
    struct Case {
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"\"\\/\n\t\x01\x7f", "\"\\\"\\\\/\\n\\t\\u0001\\u007f\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},  // 2, 3, 4 bytes
        {"\xff", "\"\\udcff\""},
        {"\x80\xbf", "\"\\udc80\\udcbf\""},  // stray continuation bytes
        {"\xc3", "\"\\udcc3\""},             // cut-off sequence at the end
        {"\xe2\x82"
         "A",
         "\"\\udce2\\udc82A\""},                                   // cut-off sequence before text
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                        // overlong
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},             // an encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // above U+10FFFF
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendJsonString(out, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(out, c.json);
    }
}

TEST(JsonWriter, WritesNestedValuesAndNoNonFiniteNumbers) {
    JsonWriter j;
    j.BeginObject();
    j.Key("a");
    j.BeginArray();
    j.Uint(1);
    j.Number(0.1);
    j.Number(1.0 / 0.0);
    j.Int(-3);
    j.EndArray();
    j.Key("b");
    j.CString(nullptr);
    j.Key("c");
    j.BeginObject();
    j.EndObject();
    j.EndObject();
    EXPECT_EQ(j.Text(), "{\n  \"a\": [\n    1,\n    0.1,\n    null,\n    -3\n  ],\n  \"b\": null,\n  \"c\": {}\n}\n");
}

// Numbers as people write them, and exact: the shortest text that reads back as the same value.
TEST(JsonWriter, WritesNumbersAsPeopleWriteThem) {
    struct Case {
        double value;
        bool single;  // written as a float
        const char* text;
    };
    const Case cases[] = {
        {30, false, "30"},        {10, false, "10"},        {0.1, false, "0.1"},
        {12.5, false, "12.5"},    {1e300, false, "1e+300"}, {-2, false, "-2"},
        {29.97, true, "29.97"},   {30, true, "30"},         {1.0 / 3, false, "0.3333333333333333"},
        {23.976, true, "23.976"},
    };
    for (const Case& c : cases) {
        JsonWriter j;
        j.BeginArray();
        if (c.single) {
            j.Float(static_cast<float>(c.value));
        } else {
            j.Number(c.value);
        }
        j.EndArray();
        EXPECT_EQ(j.Text(), std::string("[\n  ") + c.text + "\n]\n") << c.text;
    }
}

}  // namespace
}  // namespace qb::tool
