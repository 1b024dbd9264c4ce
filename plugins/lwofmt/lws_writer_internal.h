// What the LightWave scene writer's parts share: lws_writer.cpp (the writer), lws_writer60.cpp (the
// 6.0 body) and lws_writer56.cpp (the 5.6 body).
#pragma once

#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_math.h"
#include "quoted_names.h"

class ox_NODE;
struct ox_KFNODE;
struct ox_KFKEY;

namespace lwswrite {

inline constexpr int kBehaviourConstant = 1;
inline constexpr int kBehaviourRepeat = 2;
// Frames the 5.6 body adds to a file for repeats and spline tracks it writes out frame by frame.
inline constexpr long long kMaxAddedFrames = 1 << 20;
// A key this close to a whole frame (in frames) is on it: the rounding of a frame's time written
// with six decimals or more. A key farther off is written where it is, or beside its frames: moved
// onto a frame with its own value, it would leave that frame, on a steep span, off by what the
// span moves in the time it was moved.
inline constexpr double kOnFrame = 2e-5;
inline constexpr double kFrameLimit = 1e9;  // frames beyond it are left as the collector rounds them
inline constexpr double kDegrees = 57.29577951308232;
// The order code of Euler keys turned y first, then x, then z (bank, pitch, then heading in
// LightWave's axes): the order of the keyframe collector's angles, which are then the keys' own.
inline constexpr int32_t kAnglesOrder = 0x21;

enum : int { kKindObject = 1, kKindLight = 2, kKindCamera = 3 };

// Whole frames [from, to] as an interval; empty when from > to.
struct FrameSpan {
    long long from, to;
};

/// A time (seconds) on a whole frame at the rate (a frame beyond kFrameLimit counts as whole).
[[nodiscard]] bool OnFrame(float time, double rate);
/// The frame a time on a frame names.
[[nodiscard]] long long FrameOf(float time, double rate);
/// The rate as a file writes it (the shortest decimal that reads back as the float).
[[nodiscard]] double WrittenRate(float rate);
/// The time of a whole frame at a rate as written: the float nearest frame / writtenRate.
[[nodiscard]] float FrameTime(long long frame, double writtenRate);
/// The engine node type a record holds, 0 without a node.
[[nodiscard]] int NodeType(const ox_KFNODE* record);
/// The item kind a record is numbered among: kKindCamera, kKindLight or kKindObject.
[[nodiscard]] int KindOf(const ox_KFNODE* record);
/// The key's time and its first count values are finite numbers.
[[nodiscard]] bool FiniteKey(const ox_KFKEY& key, int count);
void AppendInt(std::string& out, long long value);
/// The value with six decimals, in the "C" locale (0 for a value that is no finite number).
void AppendFixed6(std::string& out, double value);
/// An object's "ShadowOptions" value: 1, plus 2 when it casts and 4 when it receives shadows.
[[nodiscard]] int ObjectShadows(ox_NODE* node);
/// The Euler angles (bank, pitch, heading order of LightWave) the writer gives a rotation matrix
/// m, continuing the previous key's (angles, in and out); own and previousOwn are the keys' own
/// angles in the collector's order, or null.
void LightWaveAngles(OX_API* api, const ox_MATRIX* m, bool first, const float* own, const float* previousOwn,
                     float angles[3]);

}  // namespace lwswrite
