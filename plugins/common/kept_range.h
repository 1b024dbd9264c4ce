// The frame range a scene file names for itself. A reader keeps it in the scene beside the range the
// animation plays (kOxInfoKeptFrameRange), which may be wider: keys outside the file's range still
// play. A writer writes the file's range back as it was read, carried through the collector's
// rescaling and reversing as the keys are; without one it writes the played range.
#pragma once

class ox_KFSAVE;
class ox_SCENE;

/// The frames a save names as the scene's own range: the kept range in written frames (its ends
/// turned round with reversed times, so that first stays the end written first), else the
/// collector's start and end. 1 when the kept range gave them, 0 for the played range.
int WrittenFrameRange(ox_SCENE* scene, ox_KFSAVE* collector, int* first, int* last);
