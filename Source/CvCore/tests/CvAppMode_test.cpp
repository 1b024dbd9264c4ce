/*
 * Tests the default application mode and the rules that map a mode name to the exporter flag, the
 * application name and the UV flag, including null and empty names.
 */
#include "CvAppMode.h"

#include <string>

#include <gtest/gtest.h>

TEST(CvAppMode, DefaultBuildIsTheMayaExporter) {
    EXPECT_STREQ("ExporterMaya", CvGetAppMode());
    EXPECT_EQ(1, CvIsExporterMode());
    EXPECT_STREQ("ExporterMaya", CvGetApplicationName());
    EXPECT_EQ(0, CvIsUVApplicationMode());
}

TEST(CvAppMode, RulesPerModeName) {
    const struct {
        const char* mode;
        int exporter;
        const char* name;
        int uv;
    } kCases[] = {
        {"ExporterMaya", 1, "ExporterMaya", 0},
        {"ExporterMax", 1, "ExporterMax", 0},
        {"ExporterTSRA", 1, "Tessara", 0},
        {"Flatmap", 0, "Flatmap", 1},
        {"Tessara", 0, "Tessara", 0},
        {"exporterMaya", 0, "exporterMaya", 0},  // case matters
        {"Exporte", 0, "Exporte", 0},            // shorter than the prefix
        {"FlatmapX", 0, "FlatmapX", 0},
        {"", 0, "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(c.exporter, CvIsExporterModeName(c.mode));
        EXPECT_EQ(std::string(c.name), CvApplicationNameForMode(c.mode));
        EXPECT_EQ(c.uv, CvIsUVApplicationModeName(c.mode));
    }
    // A null name is not an exporter and maps to the empty name.
    EXPECT_EQ(0, CvIsExporterModeName(nullptr));
    EXPECT_STREQ("", CvApplicationNameForMode(nullptr));
}
