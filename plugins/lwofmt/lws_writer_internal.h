// What the LightWave scene writer's files share (lws_writer.h maps them): constants, frame times,
// number text, and the geometry of looks and poses.
#pragma once

#include <cstddef>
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
// Span shapes of a 6.0 key: the engine's two curves.
inline constexpr int kSpanTcb = 0;
inline constexpr int kSpanLinear = 3;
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
// Significant digits that hold any float.
inline constexpr int kFloatDigits = 9;
// The order of the Euler angles LightWave keys (bank, pitch, heading), as the engine codes it.
inline constexpr int kEulerOrder = 8;
// The most keys a camera's view or an item keyed from its pose gets: about 4 MB of 6.0 envelopes.
inline constexpr size_t kMaxViewKeys = 1 << 14;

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

/// The whole frames a written repeat range [lo, hi] (seconds) leaves outside itself on its repeating
/// sides (writtenFlags), within the scene's frames [first, last], appended to *out.
void FramesOutside(double lo, double hi, int writtenFlags, double rate, long long first, long long last,
                   std::vector<FrameSpan>* out);

// ---- Geometry of looks and poses (lws_write_posed.cpp) ----------------------------------------------

struct Vec {
    double x, y, z;
};
[[nodiscard]] Vec Sub(const ox_VECTOR& a, const ox_VECTOR& b);
[[nodiscard]] double Dot(const Vec& a, const Vec& b);
[[nodiscard]] Vec Cross(const Vec& a, const Vec& b);
[[nodiscard]] Vec Scaled(const Vec& a, double f);
/// The vector at length 1; zero for a zero vector.
[[nodiscard]] Vec Unit(const Vec& a);
/// A matrix of the three rows, no translation.
void SetRows(ox_MATRIX* m, const Vec& x, const Vec& y, const Vec& z);
/// The shortest turn that takes the unit vector from to the unit vector aim (row vectors:
/// from × turn = aim).
void TurnOnto(const Vec& from, const Vec& aim, ox_MATRIX* turn);
/// The turn, in the node's own axes, that brings the reader's look of a light or camera (+y, +z
/// up) onto the node's aim and up, after its scale (null: 1) bends them; the identity for a point
/// light and any other node.
void LookTurn(ox_NODE* node, ox_MATRIX* turn, const double scale[3] = nullptr);
/// a × b over the 3 x 3 parts (row vectors); out may be either.
void Multiply3(const ox_MATRIX& a, const ox_MATRIX& b, ox_MATRIX* out);
// Whether the 3 x 3 part of m is flat along some axis (its determinant within the rounding of a
// chain of float matrices): no inverse of it holds.
bool FlatSomewhere(const ox_MATRIX& m);
/// v × m^T: undoes the turn m for a vector (m is a rotation).
// Inline, as its callers have always compiled it: inlined, the optimiser may carry the sums into the
// caller's next step before they round to float, and the numbers written follow from that.
inline void TurnBack(const ox_MATRIX& m, float v[3]) {
    const double x = v[0], y = v[1], z = v[2];
    for (int c = 0; c < 3; ++c)
        v[c] = static_cast<float>(x * m.m[c][0] + y * m.m[c][1] + z * m.m[c][2]);
}

}  // namespace lwswrite
