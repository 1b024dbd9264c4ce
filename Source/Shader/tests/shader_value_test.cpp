/*
 * Tests ShaderValue on its own. The tests cover the default empty state, the labels the factories
 * give, and how copies, moves and assignments handle the payload and the label. They also check
 * that every reader refuses other types and short payloads and resets its output as documented.
 * Colour packing is traced on edge cases: values above 1, negatives, values just under 1 and NaN.
 */
#include "ShaderValue.h"

#include "UIString.h"

#include <cmath>
#include <cstring>
#include <string>
#include <gtest/gtest.h>

// Reads the label through GetLabel as a std::string, so it can be compared with EXPECT_EQ.
static std::string LabelOf(const ShaderValue& v) {
    CvString label;
    v.GetLabel(label);
    return label.Text();
}

TEST(ShaderValue, EmptyAndTypedLabels) {
    ShaderValue empty;
    EXPECT_EQ(kShaderNone, empty.GetType());
    EXPECT_EQ(0u, empty.GetSize());
    EXPECT_EQ(nullptr, empty.GetData());
    EXPECT_EQ("UnattachedValue", LabelOf(empty));
    EXPECT_EQ("InvalidName", LabelOf(ShaderValue::MakeInt(3)));
    // "abcd" takes 5 bytes because the terminator is stored; an empty path still takes 1.
    EXPECT_EQ(5u, ShaderValue::MakeString("abcd").GetSize());
    EXPECT_EQ(1u, ShaderValue::MakePath(UIString()).GetSize());
}

TEST(ShaderValue, CopiesOwnTheirPayload) {
    ShaderValue a = ShaderValue::MakeString("left");
    ShaderValue b(a);
    // Reassigning a must not change b, since b holds its own copy of the payload.
    a = ShaderValue::MakeInt(7);
    CvString text;
    ASSERT_EQ(1, b.GetString(text));
    EXPECT_STREQ("left", text.Text());
    const ShaderValue& alias = b;
    // Self-assignment returns early, before Make, and the string is still there.
    b = alias;  // self-assignment keeps the value
    ASSERT_EQ(1, b.GetString(text));
    EXPECT_STREQ("left", text.Text());
}

TEST(ShaderValue, AssigningAnEmptyValueKeepsTheLabel) {
    ShaderValue v;
    v.Make(3, "ab", kShaderString, "Mine");
    // The empty source has no payload, so assignment drops the payload and type but keeps "Mine".
    v = ShaderValue();
    EXPECT_EQ(kShaderNone, v.GetType());
    EXPECT_EQ(0u, v.GetSize());
    EXPECT_EQ(nullptr, v.GetData());
    EXPECT_EQ("Mine", LabelOf(v));
}

// Labels of any length (held in the value when short) go with copies and moves; a moved-from
// value is left empty, without a label.
TEST(ShaderValue, LabelsOfAnyLengthGoWithCopiesAndMoves) {
    // Covers an empty label, a short label and a 40-character label.
    for (const std::string& label : {std::string(), std::string("Mine"), std::string(40, 'L')}) {
        SCOPED_TRACE(label.size());
        ShaderValue v;
        v.Make(3, "ab", kShaderString, label.c_str());
        const ShaderValue copy(v);
        EXPECT_EQ(label, LabelOf(copy));
        ShaderValue moved(std::move(v));
        EXPECT_EQ(label, LabelOf(moved));
        EXPECT_EQ("", LabelOf(v));  // the moved-from state the header states
        EXPECT_EQ(kShaderNone, v.GetType());
        // The moved-to value has a payload, so assigning it back through Make restores the label
        // on the moved-from value.
        v = moved;
        EXPECT_EQ(label, LabelOf(v));
    }
}

TEST(ShaderValue, ReadersRefuseOtherTypes) {
    const ShaderValue d = ShaderValue::MakeDouble(2.5);
    int i = 99;
    EXPECT_EQ(0, d.GetInt(&i));
    EXPECT_EQ(0, i);
    CvString s("keep?");
    EXPECT_EQ(0, d.GetString(s));
    EXPECT_STREQ("", s.Text());
    UIString u("x");
    EXPECT_EQ(0, d.GetUIString(u));
    EXPECT_EQ(0, u.Length());
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, d.GetBytes(4, bytes));
    // GetBytes does not reset its destination, so the first byte is still 1.
    EXPECT_EQ(1, bytes[0]) << "destination untouched on failure";
    EXPECT_EQ(nullptr, d.GetNodeRef(nullptr));
    double r = 5, g = 5, b = 5;
    // Alpha may be null; the given outputs are still zeroed on refusal.
    EXPECT_EQ(0, d.GetColor(&r, &g, &b, nullptr));
    EXPECT_EQ(0.0, r);
}

TEST(ShaderValue, ReadersRefuseShortOrUnterminatedPayloads) {
    ShaderValue v;
    // A 2-byte payload is shorter than an int32, so GetInt refuses it.
    v.Make(2, "\x01\x02", kShaderInt, "x");
    int i = 5;
    EXPECT_EQ(0, v.GetInt(&i));
    // A 4-byte string with no terminator is still read, through the bounded copy in AssignText.
    v.Make(4, "abcd", kShaderString, "x");
    CvString s;
    ASSERT_EQ(1, v.GetString(s));
    EXPECT_STREQ("abcd", s.Text());
    // Three bytes are fewer than a pointer, so the node reference is refused.
    v.Make(3, "ab", kShaderNodeRef, "x");
    EXPECT_EQ(nullptr, v.GetNodeRef(nullptr));
}

TEST(ShaderValue, PackedColour) {
    const struct {
        double r, g, b, a;
        uint32_t argb;
    } kCases[] = {
        {1.5, -0.2, 0.999, 1.0, 0xFFFF00FE},
        {1.0, 0.0, 0.0, 128 / 255.0, 0x80FF0000},
        {std::nan(""), 0.5, 0.25, 0.0, 0x00007F3F},
    };
    for (const auto& c : kCases) {
        // Starting at 1 shows that the reader overwrites the whole output.
        uint32_t argb = 1;
        ASSERT_EQ(1, ShaderValue::MakeColor(c.r, c.g, c.b, c.a).GetColorARGB(&argb));
        EXPECT_EQ(c.argb, argb) << std::hex << argb;
    }
}
