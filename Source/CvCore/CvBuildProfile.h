// Build answers for the behaviour that differs between the deliverables built from this code base.
// The core library carries weak definitions that give the behaviour of the Maya and 3ds max
// plug-ins; the LightWave plug-in's entry code defines each function again, and the linker takes
// that definition instead (as with CvBuildAppMode):
//
//     int CvBuildFatalErrorBox() { return 0; }
//     int CvBuildInvalidMetaTagText() { return 1; }
//     int CvBuildCv3TextCodeTable() { return 1; }
#pragma once

/// 1 when CvFatalError shows its "Crash" message box before it ends the process or unwinds to an
/// interception; 0 for a build that shows none. Default 1.
int CvBuildFatalErrorBox();

/// 1 when CvFileNameForMeta answers a meta path whose tag no rule knows with
/// "CvFileNameForMeta..Invalid MetaTag" followed by the meta text; 0 when it answers
/// "NO META RULE MATCHED... NO MERCY SHOWN". Default 0.
int CvBuildInvalidMetaTagText();

/// 1 when the text form of the cv3 scene writer adds a code table of the position and texture
/// coordinate values it writes; 0 for files without one. Default 0.
int CvBuildCv3TextCodeTable();
