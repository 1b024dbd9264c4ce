// The motion of the written models as the scene plays it. A key save's curves are checked against
// the scene's animation at whole frames; where their straight lines would leave it (a pivot's arc,
// a spline, angles that do not turn along a line, a key between frames, a repeat), the model is
// keyed anew from the animation as it plays (KeyPoses), at the frames of its keys and wherever the
// lines need more. Cameras and lights aimed at a node turn their models to look at it, and what
// such a model carries is written against the model's written turn, so that it stays where it was.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_object.h"
#include "euler_continuity.h"
#include "pose_keys.h"
#include "scene_pose.h"
#include "xsi_module.h"
#include "xsi_writer.h"

namespace {

constexpr double kDegrees = kXsiDegreesPerRadian;
constexpr float kQuarterTurn = 1.5707964f;
constexpr int kRollProperty = 500;
// How far what a model carries may reach for its turn to be held to that distance (its departure
// counts that many times); farther, a float's own steps of an angle would already pass the bound.
constexpr double kMostReach = 100;
// A scale this near 1 (relative) is 1: rows of a matrix are rarely of length 1 to the last bit.
constexpr double kUnitScale = 1e-6;
// How far (the cosine between two axes, of unit length) a pose's axes may lean on each other before
// it is a shear rather than rounding.
constexpr double kShearCosine = 1e-5;

// Whether the matrix's axes lean on each other (a shear) beyond rounding.
bool Sheared(const ox_MATRIX& m) {
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            double dot = 0, la = 0, lb = 0;
            for (int c = 0; c < 3; ++c) {
                dot += m.m[a][c] * m.m[b][c];
                la += m.m[a][c] * m.m[a][c];
                lb += m.m[b][c] * m.m[b][c];
            }
            if (la > 0 && lb > 0 && std::fabs(dot) > kShearCosine * std::sqrt(la * lb))
                return true;
        }
    return false;
}
// Angles closer to zero than this (radians) are rounding.
constexpr double kRoundingOfZero = 1e-9;
// A key of a curve keyed anew is left out where the line between the keys kept beside it passes
// within this part of the bound of its values (looked at over at most so many keys): a channel that
// moves along a line (a place beside a turn keyed at every frame) keeps its ends alone, and the
// motion stays within the bound and this part of it.
constexpr double kLinePartOfBound = 1.0 / 16;
constexpr size_t kLongestLine = 64;
// How many float steps of its values a key may lie off the line and still be left out: the values
// themselves are floats, whose steps far from the origin pass a part of the bound.
constexpr double kThinFloatSteps = 4;

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A frame that looks along a direction with an up direction: its right, up and forward axes as
// rows; false when either has no direction across the other.
bool LookRows(const double ahead[3], const double upward[3], double rows[3][3]) {
    double* right = rows[0];
    double* up = rows[1];
    double* forward = rows[2];
    const double length = std::sqrt(Dot(ahead, ahead));
    if (!(length > 0) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        forward[i] = ahead[i] / length;
    right[0] = forward[1] * upward[2] - forward[2] * upward[1];
    right[1] = forward[2] * upward[0] - forward[0] * upward[2];
    right[2] = forward[0] * upward[1] - forward[1] * upward[0];
    const double across = std::sqrt(Dot(right, right));
    if (!(across > 1e-12) || !std::isfinite(across))
        return false;
    for (int i = 0; i < 3; ++i)
        right[i] /= across;
    up[0] = right[1] * forward[2] - right[2] * forward[1];
    up[1] = right[2] * forward[0] - right[0] * forward[2];
    up[2] = right[0] * forward[1] - right[1] * forward[0];
    return true;
}

// A camera's own frame as the file keeps it (its points as written): right, up and forward, one
// row each; false when it has no line of sight or up across it.
bool CameraOwnRows(const TXSIWriter::CameraPoints& points, double rows[3][3]) {
    const auto& [eye, aim, upPoint] = points;
    const double ahead[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                             static_cast<double>(aim.z) - eye.z};
    const double up[3] = {static_cast<double>(upPoint.x) - eye.x, static_cast<double>(upPoint.y) - eye.y,
                          static_cast<double>(upPoint.z) - eye.z};
    return LookRows(ahead, up, rows);
}

// Whether every number of the matrix's rows and place is a finite number.
bool Finite(const ox_MATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m.m[r][c]))
                return false;
    return true;
}

// Whether an axis of the matrix has no length (a scale of 0 along it).
bool Flat(const ox_MATRIX& m) {
    for (int r = 0; r < 3; ++r)
        if (m.m[r][0] == 0 && m.m[r][1] == 0 && m.m[r][2] == 0)
            return true;
    return false;
}

// A world's volume against the lengths of its axes below this is none: an axis of no length, or
// axes that lie in one plane (what rides on a flat model), but for the rounding of floats.
constexpr double kFlatVolume = 1e-5;

// Whether a world with finite numbers leaves its rows in a plane or a line: its own axis, or one
// of a model it rides on, scaled to nothing.
bool FlatWorld(const ox_MATRIX& m) {
    if (!Finite(m))
        return false;
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    double lengths = 1;
    for (int r = 0; r < 3; ++r)
        lengths *= std::sqrt(a[r][0] * a[r][0] + a[r][1] * a[r][1] + a[r][2] * a[r][2]);
    return Flat(m) || std::fabs(det) <= kFlatVolume * lengths;
}

// An orthonormal basis of the span of the rows given (as many as it has), rows shorter against
// the longest than a flat world's volume counting as none: how many it found.
int SpanBasis(const double rows[3][3], double basis[3][3]) {
    double longest = 0;
    for (int r = 0; r < 3; ++r)
        longest = std::max(longest, std::sqrt(Dot(rows[r], rows[r])));
    if (!(longest > 0) || !std::isfinite(longest))
        return 0;
    // The longest first, so that a short row's rounding is measured against the others.
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return Dot(rows[a], rows[a]) > Dot(rows[b], rows[b]); });
    int found = 0;
    for (const int r : order) {
        double v[3] = {rows[r][0], rows[r][1], rows[r][2]};
        for (int k = 0; k < found; ++k) {
            const double along = Dot(v, basis[k]);
            for (int c = 0; c < 3; ++c)
                v[c] -= along * basis[k][c];
        }
        const double length = std::sqrt(Dot(v, v));
        if (length <= kFlatVolume * longest)
            continue;
        for (int c = 0; c < 3; ++c)
            basis[found][c] = v[c] / length;
        ++found;
    }
    return found;
}

// How much of a direction lies off the span of an orthonormal basis, against its length: 0 for
// a direction in it, 1 for one square to it.
double OffSpan(const double v[3], const double basis[3][3], int count) {
    const double length = std::sqrt(Dot(v, v));
    if (!(length > 0) || !std::isfinite(length))
        return 0;
    double off[3] = {v[0], v[1], v[2]};
    for (int k = 0; k < count; ++k) {
        const double along = Dot(v, basis[k]);
        for (int c = 0; c < 3; ++c)
            off[c] -= along * basis[k][c];
    }
    return std::sqrt(Dot(off, off)) / length;
}

// Whether the rows of two matrices span the same plane or line (or all of space), but for rounding.
bool SameSpan(const ox_MATRIX& a, const ox_MATRIX& b) {
    double rows[2][3][3], basis[2][3][3];
    int counts[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            rows[0][r][c] = a.m[r][c];
            rows[1][r][c] = b.m[r][c];
        }
    for (int i = 0; i < 2; ++i)
        counts[i] = SpanBasis(rows[i], basis[i]);
    if (counts[0] != counts[1])
        return false;
    for (int i = 0; i < 2; ++i)
        for (int r = 0; r < 3; ++r)
            if (OffSpan(rows[i][r], basis[1 - i], counts[1 - i]) > kFlatVolume)
                return false;
    return true;
}

// Whether a camera's up, carried by its world m from its own up point and eye, falls along its line
// of sight (the unit direction given) or onto its eye, but for rounding: what it has across the
// line against the most the world could make of it. A world that lies along a line takes every
// point onto it; then all that stands across it is the rounding of the world's floats.
bool UpAlongSight(const ox_MATRIX& m, const ox_VECTOR& eye, const ox_VECTOR& upPoint, const double sight[3]) {
    const double local[3] = {static_cast<double>(upPoint.x) - eye.x, static_cast<double>(upPoint.y) - eye.y,
                             static_cast<double>(upPoint.z) - eye.z};
    double up[3] = {0, 0, 0}, longest = 0;
    for (int r = 0; r < 3; ++r) {
        double length = 0;
        for (int c = 0; c < 3; ++c) {
            up[c] += local[r] * m.m[r][c];
            length += static_cast<double>(m.m[r][c]) * m.m[r][c];
        }
        longest = std::max(longest, std::sqrt(length));
    }
    const double most = longest * std::sqrt(Dot(local, local));
    const double along = Dot(up, sight);
    double across[3];
    for (int c = 0; c < 3; ++c)
        across[c] = up[c] - along * sight[c];
    const double left = std::sqrt(Dot(across, across));
    return std::isfinite(most) && std::isfinite(left) && left <= kFlatVolume * most;
}

// The pose of a local matrix as the file keeps it: scale along the own axes (a mirror's sign on
// x), the unit axes, and the place. Not valid where a number is none. An axis of no length (a
// scale of 0) holds no turn of its own: it is made square to the others (FlatTurn), which gives
// the matrix back whatever way it points.
PoseSample PoseOf(const ox_MATRIX& m) {
    PoseSample pose;
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    XsiApi()->MatrixIdentity(&pose.turn);
    for (int r = 0; r < 3; ++r) {
        double length = std::sqrt(a[r][0] * a[r][0] + a[r][1] * a[r][1] + a[r][2] * a[r][2]);
        if (std::fabs(length - 1) <= kUnitScale)
            length = 1;
        pose.scale[r] = r == 0 && det < 0 ? -length : length;
        for (int c = 0; c < 3 && length > 0; ++c)
            pose.turn.m[r][c] = a[r][c] / pose.scale[r];
        pose.at[r] = a[3][r];
    }
    pose.valid = std::isfinite(det);
    for (int r = 0; r < 3 && pose.valid; ++r)
        pose.valid = std::isfinite(pose.at[r]) && std::isfinite(pose.scale[r]);
    if (pose.valid && Flat(m)) {
        double scale[3];
        pose.valid = TXSIWriter::FlatTurn(m, nullptr, &pose.turn, scale);
        for (int r = 0; r < 3 && pose.valid; ++r)
            pose.scale[r] = std::fabs(scale[r] - 1) <= kUnitScale ? 1 : scale[r];
    }
    return pose;
}

// Whether a world leaves what it carries no inverse: its rows flat (a scale of 0), or a number none.
bool WithoutInverse(const ox_MATRIX& m) {
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    return !(std::fabs(det) > 1e-300) || !std::isfinite(det) || !Finite(m);
}

// One curve's values at frames met in rising order: the straight line between its keys, held
// beyond them; of keys on one frame the last counts, as the reader keeps it. Each frame moves on
// from where the one before left off.
class CurveWalk {
public:
    CurveWalk(const std::vector<int>& frames, const std::vector<float>& values) : frames_(frames), values_(values) {}
    /// Moves to a frame no earlier than the one before.
    void To(int frame) {
        frame_ = frame;
        while (after_ < frames_.size() && frames_[after_] <= frame)
            ++after_;
    }
    [[nodiscard]] float At(size_t axis) const {
        if (after_ == 0)
            return values_[axis];
        const size_t i = after_ - 1;
        if (after_ == frames_.size() || frames_[i] == frame_)
            return values_[3 * i + axis];
        // The line runs from the last key on its frame to the last on the next key's frame: the
        // reader keeps one key a frame, the last, and a key before it on that frame ends no line.
        size_t end = after_;
        while (end + 1 < frames_.size() && frames_[end + 1] == frames_[after_])
            ++end;
        const double f = static_cast<double>(frame_ - frames_[i]) / (frames_[after_] - frames_[i]);
        return static_cast<float>(values_[3 * i + axis] + f * (values_[3 * end + axis] - values_[3 * i + axis]));
    }

private:
    const std::vector<int>& frames_;
    const std::vector<float>& values_;
    size_t after_ = 0;  // the first key after the frame
    int frame_ = 0;
};

}  // namespace

bool TXSIWriter::FlatTurn(const ox_MATRIX& m, const ox_MATRIX* guide, ox_MATRIX* turn, double scale[3]) {
    double rows[3][3], lengths[3];
    int flat[3], flats = 0, kept = -1;
    for (int r = 0; r < 3; ++r) {
        lengths[r] = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
        if (!std::isfinite(lengths[r]) || !std::isfinite(m.m[3][r]))
            return false;
        if (lengths[r] > 0) {
            for (int c = 0; c < 3; ++c)
                rows[r][c] = m.m[r][c] / lengths[r];
            kept = r;
        } else {
            flat[flats++] = r;
        }
    }
    const auto guideRow = [&](int r, double out[3]) {
        for (int c = 0; c < 3; ++c)
            out[c] = guide ? guide->m[r][c] : (r == c ? 1.0 : 0.0);
    };
    // The row after r and the one after that, crossed, give r the turn's own hand.
    const auto crossInto = [&](int r) {
        const double* a = rows[(r + 1) % 3];
        const double* b = rows[(r + 2) % 3];
        double out[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double length = std::sqrt(Dot(out, out));
        for (int c = 0; c < 3; ++c)
            rows[r][c] = length > 0 ? out[c] / length : 0;
    };
    if (flats == 3) {
        for (int r = 0; r < 3; ++r)
            guideRow(r, rows[r]);
    } else if (flats == 2) {
        // The first flat axis after the one kept: the guide's, less what lies along the one kept;
        // where the guide's lies along it, the world axis least along it.
        const int next = (kept + 1) % 3;
        double along[3];
        guideRow(next, along);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const double d = Dot(along, rows[kept]);
            for (int c = 0; c < 3; ++c)
                along[c] -= d * rows[kept][c];
            const double length = std::sqrt(Dot(along, along));
            if (length > 1e-6) {
                for (int c = 0; c < 3; ++c)
                    rows[next][c] = along[c] / length;
                break;
            }
            int least = 0;
            for (int c = 1; c < 3; ++c)
                if (std::fabs(rows[kept][c]) < std::fabs(rows[kept][least]))
                    least = c;
            along[0] = along[1] = along[2] = 0;
            along[least] = 1;
        }
        crossInto((kept + 2) % 3);
    } else if (flats == 1) {
        crossInto(flat[0]);
    }
    XsiApi()->MatrixIdentity(turn);
    for (int r = 0; r < 3; ++r) {
        scale[r] = lengths[r];
        for (int c = 0; c < 3; ++c)
            turn->m[r][c] = static_cast<float>(rows[r][c]);
    }
    return true;
}

ox_MATRIX TXSIWriter::FlatWorldInverse(const ox_MATRIX& world) {
    // The rows span a plane or a line. Each direction across them (w) is added along a mix of the
    // rows that gives nothing (u): a row in their span, y times the rows with y across u, comes
    // out of the opened inverse as y again, so that y times the world gives the row back.
    const auto& a = world.m;
    const auto cross = [](const double x[3], const double y[3], double out[3]) {
        out[0] = x[1] * y[2] - x[2] * y[1];
        out[1] = x[2] * y[0] - x[0] * y[2];
        out[2] = x[0] * y[1] - x[1] * y[0];
    };
    const auto unit = [](double v[3]) {
        const double length = std::sqrt(Dot(v, v));
        for (int c = 0; c < 3 && length > 0; ++c)
            v[c] /= length;
        return length;
    };
    double rows[3][3], columns[3][3], size = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            rows[r][c] = a[r][c];
            columns[c][r] = a[r][c];
            size = std::max(size, std::fabs(static_cast<double>(a[r][c])));
        }
    if (!(size > 0) || !std::isfinite(size)) {
        ox_MATRIX opened = world;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                opened.m[r][c] = r == c ? 1.0f : 0.0f;
        return PoseInverse(opened);
    }
    // The largest of the pairs' crosses, among the rows (across their plane) and the columns (the
    // mix of rows that gives nothing).
    const auto largestCross = [&](const double (*v)[3], double out[3]) {
        double best = -1;
        for (int i = 0; i < 3; ++i) {
            double x[3];
            cross(v[i], v[(i + 1) % 3], x);
            if (const double length = std::sqrt(Dot(x, x)); length > best) {
                best = length;
                std::copy_n(x, 3, out);
            }
        }
        return unit(out);
    };
    double across[2][3], nothing[2][3];
    int added = 0;
    if (largestCross(rows, across[0]) > kFlatVolume * size * size &&
        largestCross(columns, nothing[0]) > kFlatVolume * size * size) {
        added = 1;
    } else {
        // The rows lie along one line (the longest row's), the mixes that give nothing across
        // the column of the rows' lengths along it: two of each.
        int longest = 0;
        for (int r = 1; r < 3; ++r)
            if (Dot(rows[r], rows[r]) > Dot(rows[longest], rows[longest]))
                longest = r;
        double line[3], lengths[3];
        std::copy_n(rows[longest], 3, line);
        unit(line);
        for (int r = 0; r < 3; ++r)
            lengths[r] = Dot(rows[r], line);
        unit(lengths);
        const auto twoAcross = [&](const double v[3], double out[2][3]) {
            int least = 0;
            for (int c = 1; c < 3; ++c)
                if (std::fabs(v[c]) < std::fabs(v[least]))
                    least = c;
            double axis[3] = {0, 0, 0};
            axis[least] = 1;
            cross(v, axis, out[0]);
            unit(out[0]);
            cross(v, out[0], out[1]);
            unit(out[1]);
        };
        twoAcross(line, across);
        twoAcross(lengths, nothing);
        added = 2;
    }
    ox_MATRIX opened = world;
    for (int k = 0; k < added; ++k)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                opened.m[r][c] = static_cast<float>(opened.m[r][c] + size * nothing[k][r] * across[k][c]);
    return PoseInverse(opened);
}

bool TXSIWriter::AlongSight(const ox_KFNODE* record, ox_NODE* target, int frame, const ox_MATRIX& written,
                            const ox_VECTOR& from, const std::array<double, 3>& ahead, ox_MATRIX* local) {
    if (!target)
        return false;
    for (int i = 0; i < record->childCount; ++i)
        if (IsModelRecord(record->children[i]))
            return false;
    // Where its interest and its eye fall through the rows it has left, from its place.
    const double eye[3] = {from.x, from.y, from.z};
    double carried[3] = {0, 0, 0}, offset[3] = {0, 0, 0};
    bool flat = false;
    for (int r = 0; r < 3; ++r) {
        double lengthSquared = 0;
        for (int c = 0; c < 3; ++c) {
            const double v = local->m[r][c];
            carried[c] += ahead[r] * v;
            offset[c] += eye[r] * v;
            lengthSquared += v * v;
        }
        flat = flat || lengthSquared == 0;
    }
    // The eye must sit on its place, or turning the rows would move the place too.
    const double carriedLength = std::sqrt(Dot(carried, carried));
    if (!flat || Dot(offset, offset) != 0 || !(carriedLength > 0) || !std::isfinite(carriedLength))
        return false;
    const ox_MATRIX targetWorld = SceneWorldAt(target, frame);
    const ox_VECTOR targetAt = {static_cast<float>(targetWorld.m[3][0]), static_cast<float>(targetWorld.m[3][1]),
                               static_cast<float>(targetWorld.m[3][2])};
    ox_VECTOR to;
    XsiApi()->TransformPoints(&written, &targetAt, &to, 1);
    double sight[3] = {static_cast<double>(to.x) - local->m[3][0], static_cast<double>(to.y) - local->m[3][1],
                       static_cast<double>(to.z) - local->m[3][2]};
    const double sightLength = std::sqrt(Dot(sight, sight));
    if (!(sightLength > 0) || !std::isfinite(sightLength))
        return false;
    // The least turn that takes where the interest falls onto the line of sight, given to every row.
    double a[3], b[3];
    for (int c = 0; c < 3; ++c)
        a[c] = carried[c] / carriedLength, b[c] = sight[c] / sightLength;
    double axis[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double sine = std::sqrt(Dot(axis, axis));
    const double cosine = Dot(a, b);
    if (sine <= 1e-12) {
        if (cosine > 0)
            return true;
        // Half a turn about any axis across it.
        int least = 0;
        for (int c = 1; c < 3; ++c)
            if (std::fabs(a[c]) < std::fabs(a[least]))
                least = c;
        double other[3] = {0, 0, 0};
        other[least] = 1;
        axis[0] = a[1] * other[2] - a[2] * other[1];
        axis[1] = a[2] * other[0] - a[0] * other[2];
        axis[2] = a[0] * other[1] - a[1] * other[0];
        sine = std::sqrt(Dot(axis, axis));
    }
    for (double& k : axis)
        k /= sine;
    const double s = std::sqrt(std::max(0.0, 1 - cosine * cosine));
    for (int r = 0; r < 3; ++r) {
        const double v[3] = {local->m[r][0], local->m[r][1], local->m[r][2]};
        const double across[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                                  axis[0] * v[1] - axis[1] * v[0]};
        const double along = Dot(axis, v);
        for (int c = 0; c < 3; ++c)
            local->m[r][c] = static_cast<float>(v[c] * cosine + across[c] * s + axis[c] * along * (1 - cosine));
    }
    return true;
}

bool TXSIWriter::LightAims(const ox_LIGHT* light) {
    return light->kind == kOxLightSpot || light->kind == kOxLightInfinite || light->kind == kOxLightBeam;
}

ox_NODE* TXSIWriter::AimTarget(const ox_KFNODE* record) const {
    if (!record || !IsModelRecord(record) || !record->node)
        return nullptr;
    switch (record->node->NodeType()) {
    case kOxNodeCamera: return static_cast<ox_CAMERA*>(record->node)->target;
    case kOxNodeLight: {
        auto* light = static_cast<ox_LIGHT*>(record->node);
        return LightAims(light) ? light->target : nullptr;
    }
    default: return nullptr;
    }
}

bool TXSIWriter::Posed(const ox_KFNODE* record) const {
    return AimTarget(record) || (record && record->parent && turned_.count(record->parent));
}

ox_MATRIX TXSIWriter::WrittenLocal(ox_KFNODE* record) {
    ox_MATRIX local = record->matrix;
    // Against a parent scaled to nothing along an axis the record's matrix is no local at all (it
    // was made through that world's inverse): its node's own animation gives it where the parent
    // hands its children its whole matrix, else the world taken out as far as it has axes.
    const ox_KFNODE* holder = record->parent;
    while (holder && !holder->node)
        holder = holder->parent;
    if (record->node && holder && FlatWorld(holder->node->Matrix())) {
        ox_NODE_ANIMATION* animated = animation_ ? animation_->FindNodeAnimation(record->node) : nullptr;
        if (animated && holder == record->parent && HandsOnItsWorld(record, animated)) {
            ox_MATRIX child;
            XsiApi()->MatrixIdentity(&local);
            XsiApi()->MatrixIdentity(&child);
            animated->Evaluate(animation_->GetTime(), &local, &child);
        } else {
            const ox_MATRIX opened = FlatWorldInverse(holder->node->Matrix());
            local = record->node->Matrix();
            XsiApi()->MatrixMultiply(&local, &opened, &local);
        }
    }
    if (options_.swapYZ && !record->parent && !IsAnimated(record, 1)) {
        const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
        XsiApi()->MatrixRotateXYZ(&local, quarterTurn);
    }
    return local;
}

bool TXSIWriter::WrittenUnderStill(ox_KFNODE* record) const {
    for (const ox_KFNODE* above = record->parent; above; above = above->parent) {
        if (const auto it = turned_.find(above); it != turned_.end() && !it->second.empty())
            return false;
        if (above->node)
            return !animation_ || !animation_->FindNodeAnimation(above->node);
    }
    return true;
}

bool TXSIWriter::HandsOnItsWorld(const ox_KFNODE* record, ox_NODE_ANIMATION* animated) const {
    const ox_KFNODE* parent = record->parent;
    if (!parent || !parent->node || !animation_)
        return false;
    if (const auto it = turned_.find(parent); it != turned_.end() && !it->second.empty())
        return false;
    ox_NODE_ANIMATION* above = animation_->FindNodeAnimation(parent->node);
    if (!above || animated->GetParent() != above || (animated->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation))
        return false;
    // A pivot the parent's children do not share makes the matrix it hands on another.
    ox_VECTOR pivot = {0, 0, 0};
    above->GetPivot(&pivot);
    return (pivot.x == 0 && pivot.y == 0 && pivot.z == 0) ||
           (above->GetFlags() & ox_NODE_ANIMATION::kFlagPivotToChildren) != 0;
}

PoseSample TXSIWriter::LookingNowhere(ox_KFNODE* record, const ox_MATRIX& local) {
    NoteLooksNowhere(record);
    return FilePose(local);
}

void TXSIWriter::NoteLooksNowhere(ox_KFNODE* record) {
    const std::string& name = RecordName(record);
    if (std::find(blind_.begin(), blind_.end(), name) == blind_.end())
        blind_.push_back(name);
}

void TXSIWriter::NoteRidersOffPlane(ox_KFNODE* record) {
    std::vector<ox_KFNODE*> open(record->children, record->children + record->childCount);
    while (!open.empty()) {
        ox_KFNODE* rider = open.back();
        open.pop_back();
        if (!rider || !IsModelRecord(rider))
            continue;
        if (const std::string& name = RecordName(rider);
            std::find(offPlane_.begin(), offPlane_.end(), name) == offPlane_.end())
            offPlane_.push_back(name);
        open.insert(open.end(), rider->children, rider->children + rider->childCount);
    }
}

void TXSIWriter::NoteCollapsedUp(ox_KFNODE* record) {
    if (!record->node || record->node->NodeType() != kOxNodeCamera)
        return;
    auto* camera = static_cast<ox_CAMERA*>(record->node);
    const std::string& name = RecordName(record);
    if (std::find(collapsed_.begin(), collapsed_.end(), name) != collapsed_.end())
        return;
    // The world and the line of sight at a frame; a camera that looks nowhere, or whose numbers
    // are none, is named by the warnings of those.
    const auto collapsedAt = [&](const ox_MATRIX& world, const ox_VECTOR& eye, const ox_VECTOR& aim) {
        double sight[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                           static_cast<double>(aim.z) - eye.z};
        const double length = std::sqrt(Dot(sight, sight));
        if (!(length > 0) || !std::isfinite(length))
            return false;
        for (double& v : sight)
            v /= length;
        return UpAlongSight(world, camera->eye, camera->upPoint, sight);
    };
    bool collapsed = false;
    if (!options_.animEnable || !animation_) {
        ox_VECTOR eye, aim;
        camera->GetEye(&eye, 1);
        camera->GetTargetPoint(&aim, 1);
        collapsed = collapsedAt(camera->Matrix(), eye, aim);
    } else {
        for (int frame = collector_->TimeToFrame(collector_->StartTime()), last = EndFrame();
             frame <= last && !collapsed; ++frame) {
            // Only a world flattened into a plane or a line takes an up onto the line of sight.
            const ox_MATRIX world = SceneWorldAt(camera, frame);
            if (!FlatWorld(world))
                continue;
            ScenePose::View view;
            const ScenePose::Sight sight = SceneSightAt(camera, frame, &view);
            if (sight == ScenePose::Sight::kNoUp) {
                collapsed = true;
                continue;
            }
            if (sight == ScenePose::Sight::kView)
                collapsed = collapsedAt(world, view.eye, view.aim);
        }
    }
    if (collapsed)
        collapsed_.push_back(name);
}

PoseSample TXSIWriter::FilePose(const ox_MATRIX& m) {
    PoseSample pose = PoseOf(m);
    if (!pose.valid)
        (Finite(m) ? poseFlat_ : poseNoNumber_) = true;
    else if (Flat(m))
        poseFlat_ = true;
    return pose;
}

std::function<PoseSample(int)> TXSIWriter::PlayedPose(ox_KFNODE* record) {
    // A pose the file cannot hold (a number that is none, an axis scaled to nothing, or a parent
    // so scaled, a look along its up) is left out of the keys, and the model named, at whichever
    // frame it is met.
    return [this, record, played = PlayedPoseOf(record)](int frame) {
        poseFlat_ = poseNoNumber_ = poseUpless_ = poseRidersOff_ = poseOffLook_ = false;
        const PoseSample pose = played(frame);
        if (poseOffLook_ && std::find(offLook_.begin(), offLook_.end(), RecordName(record)) == offLook_.end())
            offLook_.push_back(RecordName(record));
        if (poseRidersOff_)
            NoteRidersOffPlane(record);
        if (poseNoNumber_)
            NoteNoNumber(record);
        if (poseFlat_ && std::find(flat_.begin(), flat_.end(), RecordName(record)) == flat_.end())
            flat_.push_back(RecordName(record));
        if (poseUpless_ && std::find(upless_.begin(), upless_.end(), RecordName(record)) == upless_.end())
            upless_.push_back(RecordName(record));
        return pose;
    };
}

std::function<PoseSample(int)> TXSIWriter::PlayedPoseOf(ox_KFNODE* record) {
    OX_API* api = XsiApi();
    ox_NODE* node = record->node;
    ox_NODE* target = AimTarget(record);
    const double rate = collector_->FrameRate();
    // A node at the top of its animation's chain, not aimed, written under models that stand still
    // as their nodes: its own animation's matrix against the still world it is written in, taken
    // once. The same numbers as the walk below, without its chains and inverse at every frame.
    ox_NODE_ANIMATION* animated = animation_ && node ? animation_->FindNodeAnimation(node) : nullptr;
    if (!target && animated && !animated->GetParent() && WrittenUnderStill(record)) {
        // A world scaled to nothing along an axis still places what rides on it (FlatWorldInverse).
        const ox_MATRIX stillWorld = FileWorldAt(record->parent, 0);
        const bool flatWorld = FlatWorld(stillWorld);
        const ox_MATRIX still = flatWorld ? FlatWorldInverse(stillWorld) : PoseInverse(stillWorld);
        const bool lost = !flatWorld && WithoutInverse(stillWorld), lostNumber = lost && !Finite(stillWorld);
        return [this, api, animated, still, rate, lost, lostNumber, flatWorld](int frame) {
            if (lost) {
                (lostNumber ? poseNoNumber_ : poseFlat_) = true;
                return PoseSample{};
            }
            poseFlat_ = poseFlat_ || flatWorld;
            const float time = collector_->SceneTime(static_cast<float>(frame / rate));
            ox_MATRIX world, child;
            api->MatrixIdentity(&world);
            api->MatrixIdentity(&child);
            animated->Evaluate(time, &world, &child);
            if (options_.swapYZ) {
                const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
                api->MatrixRotateXYZ(&world, quarterTurn);
            }
            api->MatrixMultiply(&world, &still, &world);
            return FilePose(world);
        };
    }
    // A node whose parent is written as its node and hands its children its whole matrix: the
    // walk below would multiply its own animation's matrix by the parent's world and take that
    // world out again; its own matrix is the pose.
    if (!target && animated && HandsOnItsWorld(record, animated)) {
        return [this, api, animated, rate](int frame) {
            const float time = collector_->SceneTime(static_cast<float>(frame / rate));
            ox_MATRIX local, child;
            api->MatrixIdentity(&local);
            api->MatrixIdentity(&child);
            animated->Evaluate(time, &local, &child);
            return FilePose(local);
        };
    }
    // A camera (without roll keys) or a looking light carried by a posed model: where its pose
    // there needs a shear, it keeps its look.
    bool looker = false;
    if (node && !target && record->parent && turned_.count(record->parent)) {
        if (node->NodeType() == kOxNodeCamera) {
            ox_KEYTRACK* roll = animation_ ? animation_->FindValueTrack(node, kRollProperty) : nullptr;
            looker = !roll || roll->GetKeyCount() == 0;
        } else if (node->NodeType() == kOxNodeLight) {
            looker = LightAims(static_cast<ox_LIGHT*>(node));
        }
    }
    // An aimed item's (or such a looker's) own frame as the file keeps it (its interest and up
    // taken at the save): right, up and forward, one row each, and the point it looks or shines
    // from.
    double own[3][3] = {};
    ox_VECTOR from = {0, 0, 0};
    double upward[3] = {0, 1, 0};
    // Its line of sight and up in its own frame, which a scale along its axes bends.
    std::array<double, 3> ahead = {0, 0, -1}, above = {0, 1, 0};
    bool aimed = false;
    if ((target || looker) && node->NodeType() == kOxNodeCamera) {
        auto* camera = static_cast<ox_CAMERA*>(node);
        const CameraPoints points = WrittenCameraView(camera);
        from = points.eye;
        ahead = {static_cast<double>(points.aim.x) - from.x, static_cast<double>(points.aim.y) - from.y,
                 static_cast<double>(points.aim.z) - from.z};
        above = {static_cast<double>(points.upPoint.x) - from.x, static_cast<double>(points.upPoint.y) - from.y,
                 static_cast<double>(points.upPoint.z) - from.z};
        aimed = CameraOwnRows(points, own);
    } else if (target || looker) {
        ox_VECTOR interest;
        WrittenLightPoints(static_cast<ox_LIGHT*>(node), &from, &interest);
        ahead = {static_cast<double>(interest.x) - from.x, static_cast<double>(interest.y) - from.y,
                 static_cast<double>(interest.z) - from.z};
        // A light has no up of its own: the axis of its own frame least along its beam stands for
        // one, turned as its node turns.
        const double length = std::sqrt(Dot(ahead.data(), ahead.data()));
        if (length > 0 && std::fabs(ahead[1]) > 0.9 * length)
            upward[1] = 0, upward[2] = 1;
        above = {upward[0], upward[1], upward[2]};
        aimed = LookRows(ahead.data(), upward, own);
    }
    return [this, api, record, node, target, looker, aimed, own, from, upward, ahead, above](int frame) {
        PoseSample pose;
        // The pose that takes its own frame's rows, bent by its local pose's scale, to the look
        // rows given, from the point given (both in the frame it is written in).
        const auto looking = [&](ox_MATRIX world, const double rows[3][3], const ox_VECTOR& point) {
            const ox_MATRIX played = world;
            // Its node's scale stays, so that what it carries keeps its size, a mirror's sign on
            // its x axis. A scale that differs from axis to axis, or mirrors, bends the line of
            // sight and the up of its own frame: the turn takes their bent directions to the look.
            double scale[3];
            for (int r = 0; r < 3; ++r)
                scale[r] = std::sqrt(world.m[r][0] * world.m[r][0] + world.m[r][1] * world.m[r][1] +
                                     world.m[r][2] * world.m[r][2]);
            const auto& m = world.m;
            if (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]) <
                0)
                scale[0] = -scale[0];
            // Scaled to nothing along an axis, it keeps the look its other axes give (the bent
            // line of sight and up below), and FilePose makes that axis's turn up.
            bool flat = false;
            for (const double s : scale) {
                if (!std::isfinite(s)) {
                    poseNoNumber_ = true;
                    return pose;
                }
                flat = flat || s == 0;
            }
            double frameRows[3][3];
            std::copy(&own[0][0], &own[0][0] + 9, &frameRows[0][0]);
            const double largest = std::max({std::fabs(scale[0]), std::fabs(scale[1]), std::fabs(scale[2])});
            if (!(scale[0] > 0) || std::fabs(scale[0] - scale[1]) > kUnitScale * largest ||
                std::fabs(scale[0] - scale[2]) > kUnitScale * largest) {
                const double bent[3] = {ahead[0] * scale[0], ahead[1] * scale[1], ahead[2] * scale[2]};
                const double bentUp[3] = {above[0] * scale[0], above[1] * scale[1], above[2] * scale[2]};
                // Flat along its line of sight or its up, no turn makes it look: its own frame's
                // rows stand, which keep the point it looks from.
                if (!LookRows(bent, bentUp, frameRows)) {
                    if (!flat) {
                        poseUpless_ = true;
                        return pose;
                    }
                    std::copy(&own[0][0], &own[0][0] + 9, &frameRows[0][0]);
                }
            }
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    world.m[r][c] = scale[r] * (frameRows[0][r] * rows[0][c] + frameRows[1][r] * rows[1][c] +
                                                frameRows[2][r] * rows[2][c]);
            const double at[3] = {point.x, point.y, point.z};
            for (int c = 0; c < 3; ++c)
                world.m[3][c] = at[c] - (from.x * world.m[0][c] + from.y * world.m[1][c] + from.z * world.m[2][c]);
            // Flat, its look may lay it in another plane or line than the one it was flattened
            // into: what rides on it lies in the one it had.
            poseRidersOff_ = poseRidersOff_ || !SameSpan(played, world);
            return FilePose(world);
        };
        ox_MATRIX world = SceneWorldAt(node, frame);
        // The frame the file places it in: its written parent's (and the swap's) inverse.
        ox_MATRIX written;
        api->MatrixIdentity(&written);
        if (options_.swapYZ) {
            const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
            api->MatrixRotateXYZ(&written, quarterTurn);
        }
        const ox_MATRIX parentWorld = FileWorldAt(record->parent, frame);
        const bool flatParent = FlatWorld(parentWorld);
        if (!flatParent && WithoutInverse(parentWorld)) {
            (Finite(parentWorld) ? poseFlat_ : poseNoNumber_) = true;
            return pose;
        }
        const ox_MATRIX parent = flatParent ? FlatWorldInverse(parentWorld) : PoseInverse(parentWorld);
        poseFlat_ = poseFlat_ || flatParent;
        api->MatrixMultiply(&written, &parent, &written);
        // A camera's view in the frame it is written in: the point it looks from and its look
        // rows; false where it has no line of sight or up across it.
        const auto viewRows = [&](const ScenePose::View& view, double rows[3][3], ox_VECTOR* point) {
            ox_VECTOR aim;
            api->TransformPoints(&written, &view.eye, point, 1);
            api->TransformPoints(&written, &view.aim, &aim, 1);
            const double sight[3] = {static_cast<double>(aim.x) - point->x, static_cast<double>(aim.y) - point->y,
                                     static_cast<double>(aim.z) - point->z};
            double up[3];
            for (int c = 0; c < 3; ++c)
                up[c] = view.up[0] * written.m[0][c] + view.up[1] * written.m[1][c] + view.up[2] * written.m[2][c];
            return LookRows(sight, up, rows);
        };
        if (target) {
            // The point and the look it should have, and the turn that takes the own frame's rows
            // there, found in the frame it is written in: a parent scaled differently along its
            // axes bends directions, and a turn found in the world would become a shear there,
            // which the file's transform cannot hold.
            // Where it or its target stands where no number says, it looks where none says: it is
            // named beside what gives that number, whatever frame it is met at.
            const ox_MATRIX targetWorld = SceneWorldAt(target, frame);
            if (!Finite(world) || !std::isfinite(targetWorld.m[3][0]) || !std::isfinite(targetWorld.m[3][1]) ||
                !std::isfinite(targetWorld.m[3][2]))
                poseNoNumber_ = true;
            ox_MATRIX local = world;
            api->MatrixMultiply(&local, &written, &local);
            // Its node's own pose where that is flat: it shows the flattened view the node has.
            const bool flatOwn = Finite(local) && Flat(local);
            // Riding on a world flattened into a plane or a line that what it is aimed at lies
            // off, it can look only along that world: no turn makes it look at its target, and
            // it keeps its node's own pose, which keeps its place and what rides on it.
            if (flatParent) {
                double parentRows[3][3], basis[3][3];
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        parentRows[r][c] = parentWorld.m[r][c];
                const int count = SpanBasis(parentRows, basis);
                ox_VECTOR eye;
                api->TransformPoints(&world, &from, &eye, 1);
                const double sight[3] = {static_cast<double>(targetWorld.m[3][0]) - eye.x,
                                         static_cast<double>(targetWorld.m[3][1]) - eye.y,
                                         static_cast<double>(targetWorld.m[3][2]) - eye.z};
                if (OffSpan(sight, basis, count) > kFlatVolume) {
                    poseOffLook_ = true;
                    return FilePose(local);
                }
            }
            // An own frame without a look (taken through a world scaled to nothing at the save):
            // where its node is flat too, its own pose shows the flattened view it has.
            if (!aimed) {
                if (flatOwn)
                    return FilePose(local);
                poseUpless_ = true;
                return pose;
            }
            double rows[3][3];
            ox_VECTOR point;
            if (node->NodeType() == kOxNodeCamera) {
                ScenePose::View view;
                // A place or roll that is no number is named by the keys that give it. Scaled to
                // nothing along its up, it has no up across its line of sight: its node's own pose
                // shows the same flattened view, its aim taken from its target.
                switch (SceneSightAt(static_cast<ox_CAMERA*>(node), frame, &view)) {
                case ScenePose::Sight::kView: break;
                case ScenePose::Sight::kNowhere: return LookingNowhere(record, local);
                case ScenePose::Sight::kNoUp:
                    if (flatOwn) {
                        AlongSight(record, target, frame, written, from, ahead, &local);
                        return FilePose(local);
                    }
                    poseUpless_ = true;
                    return pose;
                case ScenePose::Sight::kNoNumber: return flatOwn ? FilePose(local) : pose;
                }
                if (!viewRows(view, rows, &point)) {
                    if (flatOwn)
                        return FilePose(local);
                    poseUpless_ = true;
                    return pose;
                }
            } else {
                api->TransformPoints(&local, &from, &point, 1);
                ox_VECTOR to;
                const ox_VECTOR targetAt = {static_cast<float>(targetWorld.m[3][0]), static_cast<float>(targetWorld.m[3][1]),
                                           static_cast<float>(targetWorld.m[3][2])};
                api->TransformPoints(&written, &targetAt, &to, 1);
                const double ahead[3] = {static_cast<double>(to.x) - point.x, static_cast<double>(to.y) - point.y,
                                         static_cast<double>(to.z) - point.z};
                // Shining from its target's own origin, it shines nowhere.
                bool onTarget = true;
                for (int c = 0; c < 3; ++c)
                    onTarget = onTarget && from.x * static_cast<double>(world.m[0][c]) + from.y * static_cast<double>(world.m[1][c]) +
                                                   from.z * static_cast<double>(world.m[2][c]) + world.m[3][c] ==
                                               static_cast<double>(targetWorld.m[3][c]);
                if (onTarget)
                    return LookingNowhere(record, local);
                double up[3];
                for (int c = 0; c < 3; ++c)
                    up[c] = upward[0] * local.m[0][c] + upward[1] * local.m[1][c] + upward[2] * local.m[2][c];
                if (!LookRows(ahead, up, rows)) {
                    // A beam whose ends meet in floats shines nowhere as one on its target does;
                    // one that is no number is named by the keys that give it.
                    const double length2 = Dot(ahead, ahead);
                    if (length2 == 0)
                        return LookingNowhere(record, local);
                    poseUpless_ = std::isfinite(length2);
                    return pose;
                }
            }
            return looking(local, rows, point);
        }
        api->MatrixMultiply(&world, &written, &world);
        // Carried by a model whose written pose is not its node's (an aimed camera or light
        // scaled differently along its axes, or what rides on one), its pose there may need a
        // shear, which the file's transform cannot hold: it is named.
        if (!record->parent || !turned_.count(record->parent) || !Sheared(world))
            return FilePose(world);
        if (std::find(sheared_.begin(), sheared_.end(), RecordName(record)) == sheared_.end())
            sheared_.push_back(RecordName(record));
        if (!looker || !aimed)
            return FilePose(world);
        // A camera or a looking light loses its rows' shear either way: it keeps what it shows,
        // its look from where it stands.
        double rows[3][3];
        ox_VECTOR point;
        if (node->NodeType() == kOxNodeCamera) {
            ScenePose::View view;
            if (SceneSightAt(static_cast<ox_CAMERA*>(node), frame, &view) != ScenePose::Sight::kView ||
                !viewRows(view, rows, &point))
                return FilePose(world);
        } else {
            const ox_VECTOR interest = {static_cast<float>(from.x + ahead[0]), static_cast<float>(from.y + ahead[1]),
                                        static_cast<float>(from.z + ahead[2])};
            ox_VECTOR to;
            api->TransformPoints(&world, &from, &point, 1);
            api->TransformPoints(&world, &interest, &to, 1);
            const double beam[3] = {static_cast<double>(to.x) - point.x, static_cast<double>(to.y) - point.y,
                                    static_cast<double>(to.z) - point.z};
            double up[3];
            for (int c = 0; c < 3; ++c)
                up[c] = upward[0] * world.m[0][c] + upward[1] * world.m[1][c] + upward[2] * world.m[2][c];
            if (!LookRows(beam, up, rows))
                return FilePose(world);
        }
        return looking(world, rows, point);
    };
}

std::vector<int> TXSIWriter::KeyFrames(ox_KFNODE* record) {
    std::vector<float> times;
    for (int channel : {kOxKfTranslation, kOxKfRotation, kOxKfScaling})
        for (int i = 0, n = collector_->KeyCount(record, channel); i < n; ++i) {
            ox_KFKEY key = {};
            if (channel == kOxKfTranslation ? collector_->GetPositionKey(record, i, &key)
                : channel == kOxKfRotation  ? collector_->GetRotationKey(record, i, &key)
                                            : collector_->GetScaleKey(record, i, &key))
                times.push_back(key.time);
        }
    // Where the motion bends besides: the keys of what places an aimed item and its target, and of
    // what places a node that keeps its own translation beside its parent's turn.
    ox_NODE* placing[2] = {nullptr, nullptr};
    ox_NODE_ANIMATION* own = animation_ ? animation_->FindNodeAnimation(record->node) : nullptr;
    if (ox_NODE* target = AimTarget(record))
        placing[0] = record->node, placing[1] = target;
    else if (own && (own->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation) && record->parent)
        placing[0] = record->parent->node;
    std::vector<int> frames = FramesBesideTimes(times, collector_->FrameRate(), kOnFrame);
    // Each chain's frames are gathered once for every item under it (ChainFrames).
    for (ox_NODE* placer : placing)
        if (ox_NODE_ANIMATION* a = placer && animation_ ? animation_->FindNodeAnimation(placer) : nullptr) {
            const std::vector<int>& chain = ChainFrames(a);
            frames.insert(frames.end(), chain.begin(), chain.end());
        }
    // The file's range too: past the keys the motion may still move (a repeating track).
    frames.push_back(collector_->TimeToFrame(collector_->StartTime()));
    frames.push_back(EndFrame());
    // Where the model it is written under bends.
    if (const auto it = record->parent ? turned_.find(record->parent) : turned_.end(); it != turned_.end())
        for (const PoseKey& key : it->second)
            frames.push_back(key.frame);
    return frames;
}

PoseKeying TXSIWriter::Keying(ox_KFNODE* record) {
    PoseKeying how;
    how.api = XsiApi();
    how.cap = kMaxPoseKeys;
    ox_NODE* node = record->node;
    ox_NODE* target = AimTarget(record);
    // A camera with a roll curve takes its up from the roll: only its line of sight is held.
    if (target && node->NodeType() == kOxNodeCamera) {
        auto* camera = static_cast<ox_CAMERA*>(node);
        ox_KEYTRACK* roll = animation_ ? animation_->FindValueTrack(camera, kRollProperty) : nullptr;
        double own[3][3];
        if (options_.animEnable && roll && roll->GetKeyCount() > 0 && CameraOwnRows(WrittenCameraView(camera), own))
            how.axes.push_back({own[2][0], own[2][1], own[2][2]});
    }
    // What it carries, and the point an aimed item looks or shines from, turn with it.
    double reach = 1;
    const auto farther = [&reach](double x, double y, double z) {
        const double d = std::sqrt(x * x + y * y + z * z);
        if (std::isfinite(d))
            reach = std::max(reach, d);
    };
    for (int i = 0; i < record->childCount; ++i) {
        ox_KFNODE* child = record->children[i];
        if (!child || IsLeafOfModel(child))
            continue;
        farther(child->matrix.m[3][0], child->matrix.m[3][1], child->matrix.m[3][2]);
        for (int k = 0, n = collector_->KeyCount(child, kOxKfTranslation); k < n; ++k) {
            ox_KFKEY key = {};
            if (collector_->GetPositionKey(child, k, &key))
                farther(key.value[0], key.value[1], key.value[2]);
        }
    }
    if (node->NodeType() == kOxNodeCamera) {
        ox_VECTOR eye;
        static_cast<ox_CAMERA*>(node)->GetEye(&eye, 0);
        farther(eye.x, eye.y, eye.z);
    } else if (node->NodeType() == kOxNodeLight) {
        const ox_VECTOR& p = static_cast<ox_LIGHT*>(node)->position;
        farther(p.x, p.y, p.z);
    }
    how.reach = std::min(reach, kMostReach);
    // The turns of what places it: its own, an aimed item's and its target's whole chains, and the
    // chain of a posed model it is written under, with the targets of the aimed ones above.
    // Each chain's turn is summed once a frame for every item under it (ChainTurnAt): the item
    // measures the pieces of the chains that place it, each node animation once.
    auto turns = std::make_shared<TurnPieces>();
    // The chains that place it, as the pieces each adds to those before (ChainOf), found by
    // their meeting points rather than by walking them: each chain's sums are made once.
    std::vector<ox_NODE_ANIMATION*> heads;  // of the chains added
    ox_NODE_ANIMATION* alone = nullptr;     // its own, added without its chain
    const auto piece = [&](ox_NODE_ANIMATION* from, ox_NODE_ANIMATION* to) {
        if (from == to)
            return;
        const Chain& top = ChainOf(from);
        const Chain* below = to ? &ChainOf(to) : nullptr;
        if (top.turning - (below ? below->turning : 0) > 0)
            turns->any = true;
        if (top.unbounded - (below ? below->unbounded : 0) > 0)
            for (ox_NODE_ANIMATION* a = from; a && a != to; a = a->GetParent())
                if (!GaugeOf(a).bounded)
                    turns->whole.push_back(a);
        turns->pieces.emplace_back(from, to);
    };
    const auto add = [&](ox_NODE_ANIMATION* head, bool chain) {
        if (!head || std::find(heads.begin(), heads.end(), head) != heads.end())
            return;
        if (!chain) {
            alone = head;
            piece(head, head->GetParent());
            return;
        }
        // Where it meets the chains added before: the deepest of the points where it meets each.
        ox_NODE_ANIMATION* stop = nullptr;
        for (ox_NODE_ANIMATION* other : heads) {
            ox_NODE_ANIMATION* meet = Meeting(head, other);
            if (meet && (!stop || ChainOf(meet).depth > ChainOf(stop).depth))
                stop = meet;
        }
        heads.push_back(head);
        if (stop == head)
            return;
        // Its own node animation, added alone before, lies on it or not.
        if (alone && alone != stop && Meeting(head, alone) == alone &&
            (!stop || ChainOf(alone).depth > ChainOf(stop).depth)) {
            piece(head, alone);
            piece(alone->GetParent(), stop);
            return;
        }
        piece(head, stop);
    };
    ox_NODE_ANIMATION* own = animation_ ? animation_->FindNodeAnimation(node) : nullptr;
    const auto chainOf = [this](ox_NODE* placed) { return animation_ && placed ? animation_->FindNodeAnimation(placed) : nullptr; };
    add(own, false);
    if (target) {
        add(chainOf(node), true);
        add(chainOf(target), true);
    }
    if (record->parent && record->parent->node &&
        (turned_.count(record->parent) || (own && (own->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation)))) {
        add(chainOf(record->parent->node), true);
        // The targets of the aimed models above, up through the posed models it rides on.
        for (ox_NODE* aim : TargetsFrom(record->parent))
            add(chainOf(aim), true);
    }
    if (turns->any)
        how.turning = [this, turns](int from, int to) { return TurnAcross(*turns, from, to); };
    return how;
}

std::vector<PoseKey> TXSIWriter::FileMotion(ox_KFNODE* record, const Curves& curves) {
    // Every frame a channel keys, and the file's range, each with every channel's value there.
    std::vector<int> frames = {collector_->TimeToFrame(collector_->StartTime()), EndFrame()};
    std::sort(frames.begin(), frames.end());
    // Each curve's frames rise: merged, not sorted again.
    for (const std::vector<int>& channel : curves.frames) {
        const auto middle = static_cast<std::ptrdiff_t>(frames.size());
        frames.insert(frames.end(), channel.begin(), channel.end());
        if (std::is_sorted(frames.begin() + middle, frames.end()))
            std::inplace_merge(frames.begin(), frames.begin() + middle, frames.end());
        else
            std::sort(frames.begin(), frames.end());
    }
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    // A channel without a curve: the transform's own values when no channel has one, else as the
    // reader leaves it (no turn, a scale of 1, the transform's own place).
    float translation[3] = {0, 0, 0}, angles[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
    const ox_MATRIX local = WrittenLocal(record);
    XsiApi()->MatrixDecompose(&local, translation, angles, scale, nullptr, nullptr);
    DropRoundings(local, translation, angles);
    const bool none = std::all_of(std::begin(curves.frames), std::end(curves.frames),
                                  [](const std::vector<int>& channel) { return channel.empty(); });
    const auto& at = curves.frames[kOxKfTranslation - 1];
    const auto& turn = curves.frames[kOxKfRotation - 1];
    const auto& size = curves.frames[kOxKfScaling - 1];
    CurveWalk atWalk(at, curves.values[kOxKfTranslation - 1]);
    CurveWalk turnWalk(turn, curves.values[kOxKfRotation - 1]);
    CurveWalk sizeWalk(size, curves.values[kOxKfScaling - 1]);
    std::vector<PoseKey> keys(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        PoseKey& key = keys[k];
        key.frame = frames[k];
        atWalk.To(key.frame);
        turnWalk.To(key.frame);
        sizeWalk.To(key.frame);
        for (size_t a = 0; a < 3; ++a) {
            key.at[a] = at.empty() ? translation[a] : atWalk.At(a);
            key.angles[a] = turn.empty() ? (none ? angles[a] : 0.0f) : static_cast<float>(turnWalk.At(a) / kDegrees);
            key.scale[a] = size.empty() ? (none ? scale[a] : 1.0f) : sizeWalk.At(a);
        }
    }
    return keys;
}

void TXSIWriter::ThinCurves(Curves* curves, double bound) {
    for (int c = 0; c < 3; ++c) {
        // Places against the extent of their own curve (at least 1), so that a motion thins alike
        // wherever the scene stands; scales against their size (at least 1), angles (degrees) as
        // they are; each besides within a few float steps of its values.
        const bool angles = c == kOxKfRotation - 1;
        const bool places = c == kOxKfTranslation - 1;
        const double tolerance = bound * kLinePartOfBound * (angles ? kDegrees : 1.0);
        std::vector<int>& frames = curves->frames[c];
        std::vector<float>& values = curves->values[c];
        const size_t n = frames.size();
        if (n < 2)
            continue;
        double extent[3] = {1, 1, 1};
        for (size_t axis = 0; axis < 3 && places; ++axis) {
            float lo = values[axis], hi = values[axis];
            for (size_t k = 1; k < n; ++k) {
                lo = std::min(lo, values[3 * k + axis]);
                hi = std::max(hi, values[3 * k + axis]);
            }
            const double span = static_cast<double>(hi) - lo;
            extent[axis] = std::isfinite(span) ? std::max(1.0, span) : 1.0;
        }
        // Whether key j lies on the line between keys a and b within the tolerance.
        const auto onLine = [&](size_t a, size_t b, size_t j) {
            const double f = a == b ? 0.0 : static_cast<double>(frames[j] - frames[a]) / (frames[b] - frames[a]);
            for (size_t axis = 0; axis < 3; ++axis) {
                const float from = values[3 * a + axis], to = values[3 * b + axis], at = values[3 * j + axis];
                const double line = from + f * (static_cast<double>(to) - from);
                const double size = angles   ? 1.0
                                    : places ? extent[axis]
                                             : std::max(1.0, std::fabs(static_cast<double>(at)));
                // A float's step is at most its size over 2^23.
                const double largest = std::max({std::fabs(from), std::fabs(to), std::fabs(at)});
                const double steps = kThinFloatSteps * largest * 0x1p-23;
                if (!(std::fabs(line - at) <= tolerance * size + steps))
                    return false;
            }
            return true;
        };
        std::vector<size_t> kept = {0};
        for (size_t i = 1; i + 1 < n; ++i) {
            const size_t a = kept.back();
            bool drop = i - a <= kLongestLine;
            for (size_t j = a + 1; j <= i && drop; ++j)
                drop = onLine(a, i + 1, j);
            if (!drop)
                kept.push_back(i);
        }
        kept.push_back(n - 1);
        // Values are held before the first key and after the last: ends that hold need no key.
        const auto same = [&](size_t a, size_t b) { return onLine(a, a, b); };
        while (kept.size() > 1 && same(kept[kept.size() - 2], kept.back()))
            kept.pop_back();
        while (kept.size() > 1 && same(kept[1], kept[0]))
            kept.erase(kept.begin());
        if (kept.size() == n)
            continue;
        for (size_t k = 0; k < kept.size(); ++k) {
            frames[k] = frames[kept[k]];
            std::copy_n(values.begin() + 3 * static_cast<std::ptrdiff_t>(kept[k]), 3,
                        values.begin() + 3 * static_cast<std::ptrdiff_t>(k));
        }
        frames.resize(kept.size());
        values.resize(3 * kept.size());
    }
}

void TXSIWriter::DropKeysOfNoNumber(ox_KFNODE* record, Curves* curves) {
    bool dropped = false;
    for (int c = 0; c < 3; ++c) {
        std::vector<int>& frames = curves->frames[c];
        std::vector<float>& values = curves->values[c];
        size_t kept = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            const float* v = &values[3 * k];
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
                dropped = true;
                continue;
            }
            frames[kept] = frames[k];
            std::copy_n(v, 3, values.begin() + 3 * static_cast<std::ptrdiff_t>(kept));
            ++kept;
        }
        frames.resize(kept);
        values.resize(3 * kept);
    }
    if (dropped)
        NoteNoNumber(record);
}

void TXSIWriter::NoteKeysOfNoNumber(ox_KFNODE* record) {
    ox_NODE_ANIMATION* own = animation_ && record->node ? animation_->FindNodeAnimation(record->node) : nullptr;
    if (own && HasKeyOfNoNumber(own)) {
        NoteNoNumber(record);
        return;
    }
    // An aimed item looks where none says wherever what places it or its target does: named with
    // them, at whatever time the scene stands.
    ox_NODE* target = animation_ ? AimTarget(record) : nullptr;
    if (!target)
        return;
    for (ox_NODE_ANIMATION* chain : {own ? own->GetParent() : nullptr, animation_->FindNodeAnimation(target)})
        if (chain && ChainHasNoNumber(chain)) {
            NoteNoNumber(record);
            return;
        }
}

bool TXSIWriter::ChainHasNoNumber(ox_NODE_ANIMATION* animation) {
    // Each node animation looked at once a save: a chain's answer is its own keys' or the one
    // above it.
    std::vector<ox_NODE_ANIMATION*> open;
    bool found = false;
    for (ox_NODE_ANIMATION* a = animation; a; a = a->GetParent()) {
        if (const auto it = noNumberChains_.find(a); it != noNumberChains_.end()) {
            found = it->second;
            break;
        }
        open.push_back(a);
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        found = found || HasKeyOfNoNumber(*it);
        noNumberChains_[*it] = found;
    }
    return found;
}

bool TXSIWriter::HasKeyOfNoNumber(ox_NODE_ANIMATION* own) {
    const auto finite = [](const ox_VECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (const int track : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale})
        for (int k = 0, n = own->GetKeyCount(track); k < n; ++k) {
            const ox_KEY* key = own->GetKey(track, k);
            if (!key)
                continue;
            bool numbers = std::isfinite(key->time);
            if (track != kOxTrackRotation) {
                numbers = numbers && finite(static_cast<const ox_VECKEY*>(key)->value);
            } else {
                const auto* turn = static_cast<const ox_ROTKEY*>(key);
                switch (turn->mode) {
                case ox_ROTKEY::kEuler: numbers = numbers && finite(turn->euler); break;
                case ox_ROTKEY::kQuaternion:
                    numbers = numbers && std::isfinite(turn->quat.x) && std::isfinite(turn->quat.y) &&
                              std::isfinite(turn->quat.z) && std::isfinite(turn->quat.w);
                    break;
                default:
                    numbers = numbers && std::isfinite(turn->axis.x) && std::isfinite(turn->axis.y) &&
                              std::isfinite(turn->axis.z) && std::isfinite(turn->axis.angle);
                    break;
                }
            }
            if (!numbers)
                return true;
        }
    return false;
}

void TXSIWriter::NoteNoNumber(ox_KFNODE* record) { NoteNoNumber(RecordName(record)); }

void TXSIWriter::NoteNoNumber(const std::string& item) {
    // Named once, where it is first met.
    if (lostKeysNamed_.insert(item).second)
        lostKeys_.push_back(item);
}

void TXSIWriter::WriteValues(const XsiLine& line, const std::string& item) {
    if (line.Lost())
        NoteNoNumber(item);
    WriteLine(line);
}

void TXSIWriter::CurvesOf(const std::vector<PoseKey>& keys, Curves* curves) {
    for (int c = 0; c < 3; ++c) {
        curves->frames[c].clear();
        curves->values[c].clear();
    }
    for (const PoseKey& key : keys)
        for (int c = 0; c < 3; ++c) {
            curves->frames[c].push_back(key.frame);
            for (int a = 0; a < 3; ++a) {
                const double angle = std::fabs(key.angles[a]) <= kRoundingOfZero ? 0.0 : key.angles[a] * kDegrees;
                const double value = c == kOxKfTranslation - 1 ? key.at[a] : c == kOxKfRotation - 1 ? angle : key.scale[a];
                curves->values[c].push_back(static_cast<float>(value));
            }
        }
}

bool TXSIWriter::CurvesAreItsKeys(ox_KFNODE* record, const Curves& curves) const {
    ox_NODE* node = record->node;
    ox_NODE_ANIMATION* own = animation_ ? animation_->FindNodeAnimation(node) : nullptr;
    const double rate = collector_->FrameRate();
    if (!own || own->GetParent() || options_.swapYZ || Posed(record) || !WrittenUnderStill(record) ||
        MovedBeyondKeys(own))
        return false;
    const struct {
        int track, channel;
    } kKinds[] = {{kOxTrackPosition, kOxKfTranslation}, {kOxTrackRotation, kOxKfRotation}, {kOxTrackScale, kOxKfScaling}};
    for (const auto& [track, channel] : kKinds) {
        const std::vector<int>& frames = curves.frames[channel - 1];
        const std::vector<float>& values = curves.values[channel - 1];
        const int count = own->GetKeyCount(track);
        // A place without keys is the transform's own in the file, none in the animation; a turn
        // and a scale without keys are none in both.
        if (count == 0 && frames.empty() && track != kOxTrackPosition)
            continue;
        if (count <= 0 || frames.size() != static_cast<size_t>(count) || values.size() != 3 * frames.size() ||
            own->GetTrackFlags(track) != 0)
            return false;
        for (int k = 0; k < count; ++k) {
            const ox_KEY* key = own->GetKey(track, k);
            if (!key)
                return false;
            const double at = static_cast<double>(collector_->WrittenTime(key->time)) * rate;
            const int frame = frames[static_cast<size_t>(k)];
            if (!(std::fabs(at - frame) <= OnFrameWithin(at)))
                return false;
            const float* written = &values[3 * static_cast<size_t>(k)];
            if (track != kOxTrackRotation) {
                const ox_VECTOR& v = static_cast<const ox_VECKEY*>(key)->value;
                if (written[0] != v.x || written[1] != v.y || written[2] != v.z)
                    return false;
                continue;
            }
            // A float step of an angle is within what a turn's check leaves out for its floats.
            const auto* turn = static_cast<const ox_ROTKEY*>(key);
            if (turn->mode != ox_ROTKEY::kEuler || turn->order != kOxEulerXYZ)
                return false;
            const float angles[3] = {turn->euler.x, turn->euler.y, turn->euler.z};
            for (int a = 0; a < 3; ++a) {
                const float read = static_cast<float>(written[a] / kDegrees);
                const float size = std::max(std::fabs(read), std::fabs(angles[a]));
                if (!(std::fabs(static_cast<double>(read) - angles[a]) <=
                      static_cast<double>(std::nextafter(size, HUGE_VALF)) - size))
                    return false;
            }
        }
    }
    return true;
}

void TXSIWriter::KeepPlayedMotion(ox_KFNODE* record, Curves* curves) {
    ox_NODE* node = record->node;
    const double rate = collector_->FrameRate();
    if (!node || IsLeafOfModel(record) || !(rate > 0))
        return;
    const bool aimed = AimTarget(record) != nullptr;
    if (!aimed && !Posed(record) && !(animation_ && animation_->FindNodeAnimation(node)))
        return;
    if (!aimed && CurvesAreItsKeys(record, *curves))
        return;
    const PoseKeying how = Keying(record);
    const std::function<PoseSample(int)> wanted = PlayedPose(record);
    std::vector<PoseKey> written = FileMotion(record, *curves);
    if (!PosesFollow(how, written, wanted)) {
        bool thinned = false;
        std::vector<PoseKey> keys = KeyPoses(how, KeyFrames(record), wanted, &thinned);
        if (thinned)
            thinned_.push_back(RecordName(record));
        // Never a turn (an aim without a line of sight): the curves it has stand.
        if (!keys.empty()) {
            CurvesOf(keys, curves);
            ThinCurves(curves, how.bound);
            written = FileMotion(record, *curves);
        }
    }
    // A posed model's written pose is not always its node's (an aimed item's turn; a shear a rider
    // of one cannot keep): what it carries is written against the motion its curves play.
    if (Posed(record))
        turned_[record] = std::move(written);
}

std::vector<PoseKey> TXSIWriter::PosedKeys(ox_KFNODE* record, const std::vector<int>& frames) {
    PoseKeying how;
    how.api = XsiApi();
    const std::function<PoseSample(int)> wanted = PlayedPose(record);
    std::vector<PoseKey> keys;
    keys.reserve(frames.size());
    size_t held = 0;  // frames before the first with a turn: they take its values
    for (const int frame : frames) {
        const PoseSample pose = wanted(frame);
        if (!pose.valid) {
            // No turn here (an aim on its eye): the values before hold.
            if (keys.empty())
                ++held;
            else
                keys.push_back(keys.back()), keys.back().frame = frame;
            continue;
        }
        PoseKey key;
        key.frame = frame;
        std::copy_n(pose.at, 3, key.at);
        std::copy_n(pose.scale, 3, key.scale);
        if (!keys.empty())
            std::copy_n(keys.back().angles, 3, key.angles);
        NextPoseTriple(how, pose.turn, keys.empty(), key.angles);
        if (keys.empty())
            for (size_t i = 0; i < held; ++i) {
                keys.push_back(key);
                keys.back().frame = frames[i];
            }
        keys.push_back(key);
    }
    if (keys.size() != frames.size())
        keys.clear();  // never a turn
    return keys;
}
