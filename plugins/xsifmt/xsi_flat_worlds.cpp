// Worlds scaled to nothing along an axis, or riding on one: their rows lie in a plane or along a
// line. Whether a world is so, the span its rows keep, the turn a flat pose is given, the inverse
// that opens such a world to what rides on it, and the turn that keeps an aimed camera's sight
// where its up is flattened away.
#include <algorithm>
#include <array>
#include <cmath>

#include "ox_api.h"
#include "scene_pose.h"
#include "xsi_module.h"
#include "xsi_poses_internal.h"
#include "xsi_writer.h"

namespace xsipose {

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool Finite(const ox_MATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m.m[r][c]))
                return false;
    return true;
}

bool Flat(const ox_MATRIX& m) {
    for (int r = 0; r < 3; ++r)
        if (m.m[r][0] == 0 && m.m[r][1] == 0 && m.m[r][2] == 0)
            return true;
    return false;
}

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

// A world that lies along a line takes every point onto it; then all that stands across it is
// the rounding of the world's floats.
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

bool WithoutInverse(const ox_MATRIX& m) {
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    return !(std::fabs(det) > 1e-300) || !std::isfinite(det) || !Finite(m);
}

}  // namespace xsipose

using xsipose::Dot;
using xsipose::kFlatVolume;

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
