// The LightWave scene writer's looks and posed keys: the geometry of a light's or camera's look, a
// viewed camera's keys from its view (ViewKeys), an item's keys from its pose as the scene plays it
// (FoldedKeys, FoldedPose*), the world the reader plays for each item (WrittenWorldAt), and the scale
// a look turn takes in beside an item's own keys.
#include "lws_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "kept_range.h"
#include "lws_writer_internal.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "pose_keys.h"
#include "scene_pose.h"

using namespace lwswrite;

namespace {

std::atomic<long long> g_posesWorkedOut{0};
std::atomic<long long> g_posesSampled{0};

}  // namespace

namespace lwswrite {

Vec Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Scaled(const Vec& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
Vec Unit(const Vec& a) {
    const double length = std::sqrt(Dot(a, a));
    return length > 0 ? Scaled(a, 1 / length) : Vec{0, 0, 0};
}
constexpr double kNoLength = 1e-12;

void SetRows(ox_MATRIX* m, const Vec& x, const Vec& y, const Vec& z) {
    const Vec rows[3] = {x, y, z};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m->m[r][c] = r == c ? 1.0 : 0.0;
    for (int r = 0; r < 3; ++r) {
        m->m[r][0] = rows[r].x;
        m->m[r][1] = rows[r].y;
        m->m[r][2] = rows[r].z;
    }
}

// The part of v square to the unit vector along, made unit (none where v lies along it).
static Vec SquareTo(const Vec& along, const Vec& v) {
    const double on = Dot(v, along);
    return Unit({v.x - on * along.x, v.y - on * along.y, v.z - on * along.z});
}

// The shortest turn that takes the unit vector from to the unit vector aim (row vectors:
// from × turn = aim).
void TurnOnto(const Vec& from, const Vec& aim, ox_MATRIX* turn) {
    const double c = Dot(from, aim);
    if (c < -1 + 1e-9) {
        // Straight back: half a turn about an axis square to from.
        const Vec p = Unit(Cross(from, std::fabs(from.z) < 0.9 ? Vec{0, 0, 1} : Vec{1, 0, 0}));
        SetRows(turn, {2 * p.x * p.x - 1, 2 * p.x * p.y, 2 * p.x * p.z}, {2 * p.y * p.x, 2 * p.y * p.y - 1, 2 * p.y * p.z},
                {2 * p.z * p.x, 2 * p.z * p.y, 2 * p.z * p.z - 1});
        return;
    }
    // Rodrigues' rule about from × aim, written for row vectors.
    const Vec w = Cross(from, aim);
    const double k = 1 / (1 + c);
    const double m[3][3] = {{1 - k * (w.y * w.y + w.z * w.z), w.z + k * w.x * w.y, -w.y + k * w.x * w.z},
                            {-w.z + k * w.x * w.y, 1 - k * (w.x * w.x + w.z * w.z), w.x + k * w.y * w.z},
                            {w.y + k * w.x * w.z, -w.x + k * w.y * w.z, 1 - k * (w.x * w.x + w.y * w.y)}};
    SetRows(turn, {m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]});
}

// The shortest turn that takes +y to the unit vector aim.
static void TurnFromY(const Vec& aim, ox_MATRIX* turn) { TurnOnto({0, 1, 0}, aim, turn); }

// The scene reader makes every light and camera look along its own +z with +y up; after the flip
// to the engine's axes that is +y with +z up. The turn, in the node's own axes, that brings this
// onto the node's aim (and a camera's up): the rotation written for the node is this turn times
// its own, so that the reader's aim is the node's. A point light has no aim and no turn.
// The item's scale goes before the turn: the turn takes +y to the aim as the scale bends it
// (aim × scale), and a negative y (a camera's z) scale turns that axis round, so that the scaled
// axis still looks (is up) the node's way.
void LookTurn(ox_NODE* node, ox_MATRIX* turn, const double scale[3]) {
    SetRows(turn, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const double s[3] = {scale ? scale[0] : 1, scale ? scale[1] : 1, scale ? scale[2] : 1};
    const auto bent = [&s](const Vec& v) { return Vec{v.x * s[0], v.y * s[1], v.z * s[2]}; };
    const int type = node ? node->NodeType() : 0;
    if (type == kOxNodeLight) {
        auto* light = static_cast<ox_LIGHT*>(node);
        const Vec aim = Scaled(Unit(bent({light->direction.x, light->direction.y, light->direction.z})),
                               s[1] < 0 ? -1 : 1);
        if (light->kind != kOxLightPoint && Dot(aim, aim) > 0)
            TurnFromY(aim, turn);
        return;
    }
    if (type != kOxNodeCamera)
        return;
    auto* camera = static_cast<ox_CAMERA*>(node);
    const Vec aim = Unit(bent(Sub(camera->targetPoint, camera->eye)));
    if (Dot(aim, aim) == 0)
        return;
    Vec up = bent(Sub(camera->upPoint, camera->eye));
    up = Unit({up.x - aim.x * Dot(up, aim), up.y - aim.y * Dot(up, aim), up.z - aim.z * Dot(up, aim)});
    const Vec looks = Scaled(aim, s[1] < 0 ? -1 : 1);
    if (Dot(up, up) < kNoLength) {
        // An up point on the line of sight: the shortest turn, which sets no roll.
        TurnFromY(looks, turn);
        return;
    }
    up = Scaled(up, s[2] < 0 ? -1 : 1);
    SetRows(turn, Cross(looks, up), looks, up);
}

// The vector v through the 3 x 3 part of m (row vectors: v × m).
static Vec Through(const ox_MATRIX& m, const Vec& v) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// The unit part of up square to the unit aim; zero where up lies along the aim but for rounding
// (a world flat onto a line takes both there), whose direction would be the rounding's.
static Vec UpAcross(const Vec& aim, const Vec& up) {
    constexpr double kRounding = 1e-6;
    const double along = Dot(up, aim);
    const Vec square = {up.x - along * aim.x, up.y - along * aim.y, up.z - along * aim.z};
    if (!(Dot(square, square) > kRounding * kRounding * Dot(up, up)))
        return {0, 0, 0};
    return Unit(square);
}

// A look turn times a square turn (*turn) that the reader plays after the scale given, set so
// that it looks (and a camera's up points) where the node's own look does under the rows of world,
// which may stand skew to each other: the aim and up a sheared pose shows, though no key holds its
// rows. The reader's item looks along scale[1] × the turn's row 1, up along scale[2] × its row 2.
// Left as it is where the node has no look there.
static void LookAcrossShear(ox_NODE* node, const ox_MATRIX& world, const double scale[3], ox_MATRIX* turn) {
    const auto across = [&world](const Vec& v) { return Through(world, v); };
    Vec aim = {0, 0, 0}, up = {0, 0, 0};
    if (node->NodeType() == kOxNodeLight) {
        const ox_VECTOR& d = static_cast<ox_LIGHT*>(node)->direction;
        aim = Unit(across({d.x, d.y, d.z}));
    } else if (node->NodeType() == kOxNodeCamera) {
        const auto* camera = static_cast<ox_CAMERA*>(node);
        aim = Unit(across(Sub(camera->targetPoint, camera->eye)));
        up = UpAcross(aim, across(Sub(camera->upPoint, camera->eye)));
    }
    if (Dot(aim, aim) == 0 || scale[1] == 0)
        return;
    const Vec looks = Scaled(aim, scale[1] < 0 ? -1 : 1);
    if (Dot(up, up) > kNoLength && scale[2] != 0) {
        const Vec rises = Scaled(up, scale[2] < 0 ? -1 : 1);
        SetRows(turn, Cross(looks, rises), looks, rises);
        return;
    }
    // No up to keep: the shortest turn from where the rows look now.
    ox_MATRIX onto;
    TurnOnto(Unit({turn->m[1][0], turn->m[1][1], turn->m[1][2]}), looks, &onto);
    Multiply3(*turn, onto, turn);
}

static bool FiniteMatrix(const ox_MATRIX& m) {
    for (const auto& row : m.m)
        for (const double v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

// How the poses of views and folded items are keyed: in LightWave's angles, up to the key cap.
static PoseKeying LightWaveKeying(OX_API* api) {
    PoseKeying how;
    how.api = api;
    how.eulerOrder = kEulerOrder;
    how.convention = EulerMatrixZXY;
    how.cap = kMaxViewKeys;
    return how;
}

// A turn (no translation) and a place in the engine's axes as a sample of LightWave's, whose axes
// are the engine's with y and z exchanged; valid where both are finite.
static void LightWaveSample(OX_API* api, ox_MATRIX turn, const double at[3], PoseSample* sample) {
    api->MatrixSwapYZ(&turn);
    sample->turn = turn;
    sample->at[0] = at[0];
    sample->at[1] = at[2];
    sample->at[2] = at[1];
    sample->valid = FiniteMatrix(turn) && std::isfinite(at[0]) && std::isfinite(at[1]) && std::isfinite(at[2]);
}

// a × b over the 3 x 3 parts (row vectors).
void Multiply3(const ox_MATRIX& a, const ox_MATRIX& b, ox_MATRIX* out) {
    ox_MATRIX r = a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    *out = r;
}


// Whether the 3 x 3 part of m takes everything onto one line or a point: its rows all along one
// direction, or nothing (flat along two axes or more), where no inverse of it holds.
static bool FlatAlongTwo(const ox_MATRIX& m, double tolerance = 1e-7) {
    const Vec rows[3] = {{m.m[0][0], m.m[0][1], m.m[0][2]}, {m.m[1][0], m.m[1][1], m.m[1][2]},
                         {m.m[2][0], m.m[2][1], m.m[2][2]}};
    for (int i = 0; i < 3; ++i) {
        const Vec& a = rows[i];
        const Vec& b = rows[(i + 1) % 3];
        const Vec c = Cross(a, b);
        const double bound = tolerance * std::sqrt(Dot(a, a) * Dot(b, b));
        if (!std::isfinite(bound) || !(std::sqrt(Dot(c, c)) <= bound))
            return false;
    }
    return true;
}

// What the rows of an item's world (under what it is written under) make of it: whole (or
// sheared, which the squared rows tell), flat along one axis, onto a line or a point, or lost.
struct RowsShape {
    enum Kind { kWhole, kFlatAlongOne, kOntoALine, kLost };
    Kind kind = kWhole;
    Vec rows[3];                  // each row made unit; a row of no length left as it is
    double lengths[3] = {0, 0, 0};
    int flat = -1;                // the first row of no length
    int rowsOfNothing = 0;        // how many rows have no length (counted up to the second)
    int least = 0;                // the shortest row
};

// The shape of the rows of m, each row looked at once. A row that is no finite number before a
// second row of nothing makes it lost.
static RowsShape ShapeOfRows(const ox_MATRIX& m) {
    RowsShape shape;
    // Rows all along one line (or nothing) are finite numbers.
    const bool line = FlatAlongTwo(m);
    for (int r = 0; r < 3; ++r) {
        shape.rows[r] = {m.m[r][0], m.m[r][1], m.m[r][2]};
        shape.lengths[r] = std::sqrt(Dot(shape.rows[r], shape.rows[r]));
        if (!std::isfinite(shape.lengths[r])) {
            shape.kind = RowsShape::kLost;
            return shape;
        }
        if (shape.lengths[r] > 0) {
            shape.rows[r] = Scaled(shape.rows[r], 1 / shape.lengths[r]);
        } else if (++shape.rowsOfNothing == 1) {
            shape.flat = r;
        } else {
            // Two rows of nothing, whatever the third: no turn holds it.
            shape.kind = RowsShape::kOntoALine;
            return shape;
        }
        if (shape.lengths[r] < shape.lengths[shape.least])
            shape.least = r;
    }
    shape.kind = line ? RowsShape::kOntoALine : shape.flat >= 0 ? RowsShape::kFlatAlongOne : RowsShape::kWhole;
    return shape;
}

// The inverse of the world an item is written under, for keying what rides on it. Where that item
// is scaled to nothing along one axis no inverse holds, but the rider is not lost: its keys are
// found but for their part along the flat axis, which the world takes out whatever it is. The flat
// direction is put back at unit length (square to the rows left) and that matrix inverted: keys
// against it give the rider's world again exactly. Flat along two axes (its rows all along one
// line) the same holds with both flat directions put back, each square to the line and to the
// other; nothing left at all: the identity, as PoseInverse gives it.
// Whether the 3 x 3 part of m is flat along some axis: no inverse of it holds. A world flat along
// an axis comes through a chain of float matrices with a determinant of their rounding, not 0: its
// inverse would take a rider's keys a rounding's inverse away.
bool FlatSomewhere(const ox_MATRIX& m) {
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    constexpr double kFlatVolume = 1e-6;
    double lengths = 1;
    for (int r = 0; r < 3; ++r)
        lengths *= std::sqrt(a[r][0] * a[r][0] + a[r][1] * a[r][1] + a[r][2] * a[r][2]);
    return std::isfinite(det) && !(std::fabs(det) > kFlatVolume * lengths);
}

static ox_MATRIX InverseAbove(const ox_MATRIX& m) {
    const auto& a = m.m;
    if (!FlatSomewhere(m))
        return PoseInverse(m);
    if (FlatAlongTwo(m)) {
        // The rows are c[r] × along: u × m = 0 for every u square to c. Two such u, unit and
        // square to each other, each gain one of two directions square to along and to each other.
        Vec along = {0, 0, 0};
        for (const auto& row : a)
            if (const Vec r = {row[0], row[1], row[2]}; Dot(r, r) > Dot(along, along))
                along = r;
        if (!(Dot(along, along) > 0))
            return PoseInverse(m);
        along = Unit(along);
        const Vec c = Unit({Dot({a[0][0], a[0][1], a[0][2]}, along), Dot({a[1][0], a[1][1], a[1][2]}, along),
                            Dot({a[2][0], a[2][1], a[2][2]}, along)});
        const auto square = [](const Vec& v) {
            return Unit(Cross(v, std::fabs(v.x) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0}));
        };
        const Vec u1 = square(c), u2 = Cross(c, u1), n1 = square(along), n2 = Cross(along, n1);
        ox_MATRIX completed = m;
        const double u1c[3] = {u1.x, u1.y, u1.z}, u2c[3] = {u2.x, u2.y, u2.z};
        const double n1c[3] = {n1.x, n1.y, n1.z}, n2c[3] = {n2.x, n2.y, n2.z};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                completed.m[r][k] += u1c[r] * n1c[k] + u2c[r] * n2c[k];
        return PoseInverse(completed);
    }
    // The longest cross product of two of the vectors: square to both, along the one direction
    // they leave out when the three span a plane.
    const auto across = [](const Vec v[3]) {
        Vec best = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            const Vec c = Cross(v[i], v[(i + 1) % 3]);
            if (Dot(c, c) > Dot(best, best))
                best = c;
        }
        return best;
    };
    const Vec columns[3] = {{a[0][0], a[1][0], a[2][0]}, {a[0][1], a[1][1], a[2][1]}, {a[0][2], a[1][2], a[2][2]}};
    const Vec rows[3] = {{a[0][0], a[0][1], a[0][2]}, {a[1][0], a[1][1], a[1][2]}, {a[2][0], a[2][1], a[2][2]}};
    const Vec flat = across(columns), out = across(rows);
    if (!(Dot(flat, flat) > 0) || !(Dot(out, out) > 0))
        return PoseInverse(m);
    // Rows along flat (the direction the world takes to nothing) gain the direction square to
    // the rows: u × m = 0 before, u × completed = out after.
    const Vec u = Unit(flat), n = Unit(out);
    ox_MATRIX completed = m;
    const double uc[3] = {u.x, u.y, u.z}, nc[3] = {n.x, n.y, n.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            completed.m[r][c] += uc[r] * nc[c];
    return PoseInverse(completed);
}

// The node's own matrix at the time (*own), where it times the world of what it is written under
// gives its world in the scene (to the rounding of a chain's float matrices: of the rows at their
// size, of the place at theirs and a few float steps of its own): then keys from that matrix bring
// it back, though the world above has no inverse. False where the scene carries the node by
// another matrix than the one written above it.
static bool OwnAgainst(const ScenePose& pose, ox_NODE* node, float time, const ox_MATRIX& above,
                       const ox_MATRIX& world, ox_MATRIX* own) {
    const ox_MATRIX local = pose.LocalAt(node, time);
    ox_MATRIX carried;
    LwoApi()->MatrixMultiply(&local, &above, &carried);
    double size = 1, far = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            double& largest = r < 3 ? size : far;
            largest = std::max(largest, std::fabs(double(world.m[r][c])));
        }
    const float step = std::nextafter(static_cast<float>(far), HUGE_VALF) - static_cast<float>(far);
    constexpr double kPlaceSteps = 4;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            const double within = 1e-5 * size + (r == 3 ? kPlaceSteps * step : 0);
            if (!(std::fabs(double(carried.m[r][c]) - world.m[r][c]) <= within))
                return false;
        }
    for (const auto& row : local.m)
        for (const double v : row)
            if (!std::isfinite(v))
                return false;
    *own = local;
    return true;
}

// A rider's world (rows and place) as keys under a carrier flat along two axes, whose one row left
// r takes everything onto its line: the rider's world lies along that line too, and only how far
// along it counts. The keys stand that far along the carrier's axis of r, and their rows, one
// scale along every axis times a turn, reach along it as the world's rows do. False (local
// untouched) where the carrier keeps no row or the rider's rows reach nowhere along it.
static bool AlongFlatCarrier(const ox_MATRIX& above, const ox_MATRIX& world, ox_MATRIX* local) {
    int k = 0;
    double rr = 0;
    for (int r = 0; r < 3; ++r)
        if (const double l = Dot({above.m[r][0], above.m[r][1], above.m[r][2]}, {above.m[r][0], above.m[r][1], above.m[r][2]});
            l > rr) {
            rr = l;
            k = r;
        }
    if (!(rr > 0) || !std::isfinite(rr))
        return false;
    const Vec line = {above.m[k][0], above.m[k][1], above.m[k][2]};
    const Vec c = {Dot({world.m[0][0], world.m[0][1], world.m[0][2]}, line) / rr,
                   Dot({world.m[1][0], world.m[1][1], world.m[1][2]}, line) / rr,
                   Dot({world.m[2][0], world.m[2][1], world.m[2][2]}, line) / rr};
    const double length = std::sqrt(Dot(c, c));
    if (!(length > 0) || !std::isfinite(length))
        return false;
    // A turn whose column k is c's way: c's way with two more columns square to it, taken round
    // from column k so that they stand right-handed.
    const Vec u = Scaled(c, 1 / length);
    const Vec a = Unit(Cross(u, std::fabs(u.x) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0}));
    const Vec b = Cross(u, a);
    const Vec columns[3] = {u, a, b};
    ox_MATRIX out;
    SetRows(&out, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    for (int j = 0; j < 3; ++j) {
        const Vec& column = columns[(j - k + 3) % 3];
        const double v[3] = {column.x, column.y, column.z};
        for (int i = 0; i < 3; ++i)
            out.m[i][j] = length * v[i];
    }
    const Vec apart = {world.m[3][0] - above.m[3][0], world.m[3][1] - above.m[3][1], world.m[3][2] - above.m[3][2]};
    out.m[3][k] = Dot(apart, line) / rr;
    *local = out;
    return true;
}

// The scales of a sheared item's squared pose (*scale, their signs kept) that take each row of its
// turn, under the rows written for its carrier (carrier), to the length the scene plays that row
// at (played). Squared in its own axes, its rows would keep the lengths they have against the
// carrier as written, which differs from the carrier in the scene by the shear left out there:
// down a deep chain of sheared items each level takes in the one above's, the rows written grow
// ever longer and more skew than the scene's, and the float keys of what rides far down lose their
// places. Unchanged where a row comes to nothing.
static void SizeRowsAsPlayed(const ox_MATRIX& carrier, const ox_MATRIX& played, const ox_MATRIX& turn,
                             double scale[3]) {
    double sized[3];
    for (int i = 0; i < 3; ++i) {
        Vec row = {0, 0, 0};
        for (int k = 0; k < 3; ++k)
            row = {row.x + turn.m[i][k] * carrier.m[k][0], row.y + turn.m[i][k] * carrier.m[k][1],
                   row.z + turn.m[i][k] * carrier.m[k][2]};
        const double length = std::sqrt(Dot(row, row));
        const double want = std::sqrt(Dot({played.m[i][0], played.m[i][1], played.m[i][2]},
                                          {played.m[i][0], played.m[i][1], played.m[i][2]}));
        if (!(length > 0) || !(want > 0) || !std::isfinite(length) || !std::isfinite(want))
            return;
        sized[i] = (scale[i] < 0 ? -want : want) / length;
    }
    std::copy_n(sized, 3, scale);
}

// KeyPoses with each coordinate far from the origin (16 and more where the item first stands)
// moved near it while the keys are found, and back after. KeyPoses holds each coordinate of a
// place to two float steps of its own size, which far out (a million along x, a step of 0.06) is
// coarse beside an item's moves there; moved near the origin, each coordinate is held to the size
// of its move from where the item first stands, and the file's floats round each at its own size. The move is by a float, exact both ways for places
// near it, so a key's place is what it would be unmoved; below 16 a float's step (2e-6) lies well
// within the keys' bound.
//
// Where the frames given pass the key cap, the frames of the file's own range (first to last, the
// frames it names and plays) are each keyed, while they take at most half the cap, and the frames
// given outside it spread over the keys left: a thinned motion stays as played over the frames
// the file shows.
static std::vector<PoseKey> KeyPosesNearby(const PoseKeying& how, std::vector<int> frames,
                                           const std::function<PoseSample(int frame)>& wanted, int first, int last,
                                           bool* thinned) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    const size_t cap = std::max<size_t>(how.cap, 2);
    const long long range = static_cast<long long>(last) - first + 1;
    bool spread = false;
    if (frames.size() > cap && range >= 1 && static_cast<size_t>(range) <= cap / 2) {
        std::vector<int> outside, kept;
        for (const int frame : frames)
            if (frame < first || frame > last)
                outside.push_back(frame);
        const size_t left = cap - static_cast<size_t>(range);
        kept.reserve(cap);
        for (int frame = first; frame <= last; ++frame)
            kept.push_back(frame);
        if (outside.size() <= left || left < 2)
            kept.insert(kept.end(), outside.begin(),
                        outside.begin() + static_cast<std::ptrdiff_t>(std::min(outside.size(), left)));
        else
            for (size_t i = 0; i < left; ++i)
                kept.push_back(outside[i * (outside.size() - 1) / (left - 1)]);
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        frames.swap(kept);
        spread = true;
    }
    constexpr double kFar = 16;
    double origin[3] = {0, 0, 0};
    bool known = false;
    const auto moved = [&](int frame) {
        g_posesSampled.fetch_add(1, std::memory_order_relaxed);
        PoseSample sample = wanted(frame);
        if (!sample.valid)
            return sample;
        for (int c = 0; !known && c < 3; ++c) {
            const float at = static_cast<float>(sample.at[c]);
            origin[c] = std::isfinite(at) && std::fabs(at) >= kFar ? at : 0;
        }
        known = true;
        for (int c = 0; c < 3; ++c)
            sample.at[c] -= origin[c];
        return sample;
    };
    std::vector<PoseKey> keys = KeyPoses(how, std::move(frames), moved, thinned);
    *thinned = *thinned || spread;
    for (PoseKey& key : keys)
        for (int c = 0; c < 3; ++c)
            key.at[c] += origin[c];
    return keys;
}

// The pose of rows of any shape but onto a line or lost (*pose: its turn, scale and whether it is
// sheared; rows: the turn's rows).
static void SquareRows(const RowsShape& shape, Vec rows[3], FoldedPose* pose) {
    // Scale along the rows, the turn of unit rows. An axis scaled to nothing takes the
    // direction square to the others; a mirror goes into the scale of the axis scaled least,
    // which is the one that went through nothing to get there.
    std::copy_n(shape.rows, 3, rows);
    std::copy_n(shape.lengths, 3, pose->scale);
    const int flat = shape.flat, least = shape.least;
    if (flat >= 0)
        rows[flat] = Unit(Cross(rows[(flat + 1) % 3], rows[(flat + 2) % 3]));
    // Rows that do not stand square to each other: a shear, which no key holds. Less than the
    // keys' bound is the rounding of a deep chain's float matrices (about 1e-5 forty deep).
    constexpr double kSquare = 5e-5;
    if (std::fabs(Dot(rows[0], rows[1])) > kSquare || std::fabs(Dot(rows[0], rows[2])) > kSquare ||
        std::fabs(Dot(rows[1], rows[2])) > kSquare)
        pose->sheared = true;
    // The rows made square (the shear, or the rounding, left out), as the keys give them: what
    // rides on the item is keyed against this pose, which takes no rounding down a deep chain.
    const Vec across = Unit(Cross(rows[0], rows[1]));
    rows[1] = Unit(Cross(across, rows[0]));
    rows[2] = Dot(across, rows[2]) < 0 ? Scaled(across, -1) : across;
    if (Dot(Cross(rows[0], rows[1]), rows[2]) < 0) {
        pose->scale[least] = -pose->scale[least];
        rows[least] = Scaled(rows[least], -1);
    }
    SetRows(&pose->turn, rows[0], rows[1], rows[2]);
}

// A 5.6 light's pose (*pose, its rows squared: rows; m the rows played), which that reader plays
// unscaled: its turn takes the way the light shines unscaled onto the way it shone scaled, its
// scale is 1, and where it shone nowhere it is marked so.
static void ShineUnscaled(const ox_LIGHT* light, const ox_MATRIX& m, const Vec rows[3], FoldedPose* pose) {
    const ox_VECTOR& d = light->direction;
    Vec shines = {0, 0, 0}, shone = {0, 0, 0};
    for (int r = 0; r < 3; ++r) {
        const double along = r == 0 ? d.x : r == 1 ? d.y : d.z;
        shines = {shines.x + along * rows[r].x, shines.y + along * rows[r].y, shines.z + along * rows[r].z};
        const double scaled = along * pose->scale[r];
        shone = {shone.x + scaled * rows[r].x, shone.y + scaled * rows[r].y, shone.z + scaled * rows[r].z};
    }
    // Sheared, the light shines the way its rows as they stand take it, which the squared rows
    // do not give.
    if (pose->sheared)
        shone = Through(m, {d.x, d.y, d.z});
    if (Dot(shines, shines) > 0 && Dot(shone, shone) > 0) {
        ox_MATRIX turn;
        TurnOnto(Unit(shines), Unit(shone), &turn);
        Multiply3(pose->turn, turn, &pose->turn);
    }
    // Scaled to nothing along the way it shines, it shines nowhere, which the 5.6 reader's
    // unscaled light cannot: it shines the way its rows turn it, and is named.
    pose->nowhere = Dot(shines, shines) > 0 && Dot(shone, shone) == 0;
    std::fill_n(pose->scale, 3, 1.0);
    pose->sheared = false;
}

}  // namespace lwswrite

long long LwsPosesWorkedOut() { return g_posesWorkedOut.load(std::memory_order_relaxed); }
long long LwsPosesSampled() { return g_posesSampled.load(std::memory_order_relaxed); }

std::vector<PoseKey> LwsWriter::ViewKeys(ox_KFNODE* record, ox_CAMERA* camera) {
    OX_API* api = LwoApi();
    const double rate = frameRate_;
    // Where the view bends: the keys of every node animation that places the camera or its target,
    // and of its roll (a key between frames gives both frames beside it: past the last key the view
    // holds from the frame after it, which the frame before does not show).
    std::vector<float> times;
    for (const float time : pose_.PlacingKeyTimes(camera))
        times.push_back(collector_->WrittenTime(time));
    ox_KEYTRACK* roll = RollTrack(camera);
    if (roll)
        for (int k = 0, n = roll->GetKeyCount(); k < n; ++k)
            if (const ox_VALUEKEY* key = roll->GetKey(k))
                times.push_back(collector_->WrittenTime(key->time));
    std::vector<int> frames = FramesBesideTimes(times, rate, kOnFrame);
    frames.push_back(collector_->TimeToFrame(collector_->StartTime()));
    frames.push_back(collector_->TimeToFrame(collector_->EndTime()));

    const ox_KFNODE* under = WrittenParent(record);
    // Under an item keyed from its pose (from its look among them), the reader plays the pose its
    // keys give, that look in it, which may differ from the scene's (its rows squared).
    const bool looked = KeyingOf(under).posed;
    const auto turned = looked ? turns_.end() : turns_.find(under);
    bool lostRoll = false, lostPlace = false, flat = false;
    const auto wanted = [&](int frame) {
        PoseSample sample;
        const float time = collector_->SceneTime(KeyedFrameTime(frame));
        // A camera the scene flattens onto a line has no up there but the rounding's: no key
        // holds that, and it is named.
        constexpr double kPlayedRounding = 1e-5;
        flat = flat || FlatAlongTwo(pose_.WorldAt(camera, time), kPlayedRounding);
        // A roll that is no number leaves the view out there, and is told.
        ox_VECTOR rolled = {0, 0, 0};
        if (roll && roll->Evaluate(time, &rolled) && !std::isfinite(rolled.x)) {
            lostRoll = true;
            return sample;
        }
        // Looking nowhere (its target in its eye), it still stands where its node stands, turned
        // as its node turns.
        ScenePose::View view;
        const bool sees = pose_.CameraAt(camera, time, &view);
        if (!sees && !(pose_.LooksNowhere(camera, time) && pose_.NodeViewAt(camera, time, &view))) {
            // No view there: the camera or its target placed where no finite number says (told).
            lostPlace = lostPlace || !FiniteMatrix(pose_.WorldAt(camera, time)) ||
                        (camera->target && !FiniteMatrix(pose_.WorldAt(camera->target, time)));
            return sample;
        }
        // The reader's camera looks along its own +y with +z up (in the engine's axes): its turn
        // takes them to the line of sight and the up, its place is the eye.
        Vec aim = Unit(Sub(view.aim, view.eye));
        Vec up = {view.up[0], view.up[1], view.up[2]};
        // Looking nowhere, a camera shows its node's up as it stands, not made square to the line
        // its node looks along (its own scale may bend the two apart): the up is kept, and the
        // line of sight, which an aim at the target gives back elsewhere, made square to it.
        const bool keepUp = !sees;
        if (keepUp) {
            const ox_MATRIX node = pose_.WorldAt(camera, time);
            ox_VECTOR eye{}, upPoint{};
            api->TransformPoints(&node, &camera->eye, &eye, 1);
            api->TransformPoints(&node, &camera->upPoint, &upPoint, 1);
            const Vec shown = Unit(Sub(upPoint, eye));
            const Vec across = SquareTo(shown, aim);
            if (Dot(across, across) > 0) {
                up = shown;
                aim = across;
            }
        }
        ox_MATRIX m;
        SetRows(&m, Cross(aim, up), aim, up);
        m.m[3][0] = view.eye.x;
        m.m[3][1] = view.eye.y;
        m.m[3][2] = view.eye.z;
        // Under the item it is written under: that item's place undone, and its own look turn.
        if (under && under->node) {
            const ox_MATRIX inverse = InverseAbove(looked ? WrittenWorldAt(under, time) : pose_.WorldAt(under->node, time));
            api->MatrixMultiply(&m, &inverse, &m);
            // Under an item that scales differently along its axes, shears or mirrors, the rows
            // through its inverse no longer stand square. The keys take the line of sight through
            // it as it is and the up as its part square to that line: carried again, they give the
            // aim, and an up whose part square to the aim is the view's own (a mirror left out of
            // the turn, which the third row alone would take).
            // Where the up is kept (looking nowhere), it is the row taken as it is.
            const Vec through[2] = {Unit({m.m[1][0], m.m[1][1], m.m[1][2]}), Unit({m.m[2][0], m.m[2][1], m.m[2][2]})};
            const Vec sight = keepUp ? SquareTo(through[1], through[0]) : through[0];
            const Vec rises = keepUp ? through[1] : SquareTo(through[0], through[1]);
            if (Dot(sight, sight) > 0 && Dot(rises, rises) > 0) {
                const double place[3] = {m.m[3][0], m.m[3][1], m.m[3][2]};
                SetRows(&m, Cross(sight, rises), sight, rises);
                std::copy_n(place, 3, m.m[3]);
            }
            for (int r = 0; r < 3; ++r) {
                const double length = std::sqrt(Dot({m.m[r][0], m.m[r][1], m.m[r][2]}, {m.m[r][0], m.m[r][1], m.m[r][2]}));
                for (int c = 0; length > 0 && c < 3; ++c)
                    m.m[r][c] /= length;
            }
        }
        float at[3] = {static_cast<float>(m.m[3][0]), static_cast<float>(m.m[3][1]), static_cast<float>(m.m[3][2])};
        if (turned != turns_.end()) {
            ox_MATRIX back = turned->second;
            api->MatrixTransposeCopy(&back);
            Multiply3(m, back, &m);
            TurnBack(turned->second, at);
        }
        m.m[3][0] = m.m[3][1] = m.m[3][2] = 0;
        const double place[3] = {at[0], at[1], at[2]};
        LightWaveSample(api, m, place, &sample);
        lostPlace = lostPlace || !sample.valid;
        return sample;
    };
    PoseKeying how = LightWaveKeying(api);
    // A parent that spins whole turns between two keys would look still at the checks.
    TurnGauge turns = pose_.PlacingTurns(camera);
    turns.AddAngles(RollTrack(camera));
    how.turning = [&](int from, int to) {
        return turns.Across(collector_->SceneTime(KeyedFrameTime(from)), collector_->SceneTime(KeyedFrameTime(to)));
    };
    bool thinned = false;
    int first = 0, last = 0;
    WrittenFrameRange(scene_, collector_, &first, &last);
    std::vector<PoseKey> keys = KeyPosesNearby(how, std::move(frames), wanted, first, last, &thinned);
    if (thinned)
        thinnedViews_.push_back(DisplayName(record, kKindCamera));
    if (flat)
        flattened_.push_back(DisplayName(record, kKindCamera));
    if (lostRoll)
        lostRolls_.push_back(DisplayName(record, kKindCamera));
    if (lostPlace)
        NoteNonFinite(record);
    return keys;
}

LwsWriter::FoldedPose LwsWriter::FoldedPoseAt(const ox_KFNODE* record, float time) const {
    const ox_KFNODE* under = WrittenParent(record);
    if (!under || !under->node)
        return FoldedPoseUnder(record, time, nullptr);
    const ox_MATRIX above = WrittenWorldAt(under, time);
    return FoldedPoseUnder(record, time, &above);
}

LwsWriter::FoldedPose LwsWriter::FoldedPoseUnder(const ox_KFNODE* record, float time, const ox_MATRIX* under) const {
    g_posesWorkedOut.fetch_add(1, std::memory_order_relaxed);
    FoldedPose pose;
    ox_NODE* node = record->node;
    const PlayedRows played = PlayedRowsUnder(record, time, under);
    const ox_MATRIX& m = played.m;
    const bool looks = turns_.count(record) != 0;
    // A light or a camera stands at its offset: its place moves by it, as its keys' would.
    const ox_VECTOR offset = ItemOffset(record);
    for (int c = 0; c < 3; ++c)
        pose.at[c] = m.m[3][c] + offset.x * m.m[0][c] + offset.y * m.m[1][c] + offset.z * m.m[2][c];
    // The pose's shape, each with its rule: onto a line or a point (no turn holds it; a light
    // still shines along the line), lost (a value that is no number), else squared below: whole,
    // sheared, or flat along one axis.
    const RowsShape shape = ShapeOfRows(m);
    switch (shape.kind) {
    case RowsShape::kLost:
        pose.lost = true;
        return pose;
    case RowsShape::kOntoALine:
        pose.flat = true;
        KeepFlatPose(record, m, &pose);
        if (!pose.valid)
            ShineAlongFlat(record, m, &pose);
        // Rows all along one line though none has lost its length (carried by an item flat along
        // two axes) and no rule above holds: keyed from the rows made square below, which keep at
        // least where it stands.
        if (pose.valid || shape.rowsOfNothing >= 2)
            return pose;
        break;
    case RowsShape::kFlatAlongOne:
    case RowsShape::kWhole:
        break;
    }
    const int type = NodeType(record);
    Vec rows[3];
    SquareRows(shape, rows, &pose);
    const int flat = shape.flat;
    // What rides on a sheared 6.0 item is keyed against the world written for it, which is kept
    // the size of the scene's (the 5.6 layout folds what rides on a light or camera out, and plays
    // its lights unscaled). A light's or camera's look sets its turn below, and its rows are sized
    // again there.
    const bool sized = pose.sheared && played.inverted && flat < 0 && layout_.sizesShearedRows;
    if (sized)
        SizeRowsAsPlayed(*under, played.played, pose.turn, pose.scale);
    // The 5.6 reader plays a light unscaled, whether its own keys scale it (unscaled56) or the
    // pose takes a scale in from what it is folded out of: the turn takes the way the light shines
    // unscaled onto the way it shone scaled, and the scale is 1 (a 5.6 light carries nothing).
    const bool light56 = layout_.lightsUnscaled && NodeType(record) == kOxNodeLight;
    const bool shinesUnscaled = light56 && static_cast<const ox_LIGHT*>(node)->kind != kOxLightPoint;
    // A point light shines every way: only its place counts, which its pivot moves through the
    // unscaled rows the reader plays (below).
    if (light56 && !shinesUnscaled)
        std::fill_n(pose.scale, 3, 1.0);
    if (shinesUnscaled)
        ShineUnscaled(static_cast<const ox_LIGHT*>(node), m, rows, &pose);
    // A light or camera looks along its aim as this pose's scale bends it.
    if (looks) {
        ox_MATRIX look;
        LookTurn(node, &look, pose.scale);
        Multiply3(look, pose.turn, &pose.turn);
    }
    // Squaring a sheared pose's rows turns a light's or camera's aim with them; the aim and a
    // camera's up are what it shows, so the turn is set to give them as the sheared rows do.
    if (pose.sheared && (type == kOxNodeCamera ||
                         (type == kOxNodeLight && static_cast<const ox_LIGHT*>(node)->kind != kOxLightPoint))) {
        LookAcrossShear(node, m, pose.scale, &pose.turn);
        if (sized)
            SizeRowsAsPlayed(*under, played.played, pose.turn, pose.scale);
    }
    if (looks && flat >= 0)
        LookInFlatPlane(record, m, flat, &pose);
    // The pivot went in above through the rows as played; the reader takes it back out through the
    // rows written, which differ from them where they were sheared or a 5.6 light's were unscaled:
    // the difference goes into the place, so that the item stands where it stood and keeps its
    // pivot.
    PivotThroughWritten(record, m, pose.sheared || light56, &pose);
    Settle(&pose);
    return pose;
}

LwsWriter::PlayedRows LwsWriter::PlayedRowsUnder(const ox_KFNODE* record, float time, const ox_MATRIX* under) const {
    ox_NODE* node = record->node;
    ox_MATRIX m = pose_.WorldAt(node, time);
    const ItemKeying& keying = KeyingOf(record);
    if (keying.shinesAtLeftOut) {
        // A light shining at a target the file leaves out: the shortest turn from the way it
        // shines unaimed to the way to its target, after its own; the place it shines from stays.
        const auto* light = static_cast<const ox_LIGHT*>(node);
        ox_VECTOR along{}, from{};
        LwoApi()->TransformVectors(&m, &light->direction, &along, 1);
        LwoApi()->TransformPoints(&m, &light->position, &from, 1);
        const ox_MATRIX target = pose_.WorldAt(record->target->node, time);
        const Vec way = Unit({target.m[3][0] - from.x, target.m[3][1] - from.y, target.m[3][2] - from.z});
        const Vec shines = Unit({along.x, along.y, along.z});
        if (Dot(way, way) > 0 && Dot(shines, shines) > 0) {
            ox_MATRIX turn;
            TurnOnto(shines, way, &turn);
            Multiply3(m, turn, &m);
        }
    }
    PlayedRows out;
    out.played = m;
    if (under) {
        // Under a carrier flat along an axis or two no inverse finds all of the rider's keys; its
        // own matrix does, where the carrier written is what the scene carries it by, and else, on
        // a carrier flat along two axes, how far along the carrier's line its world reaches.
        ox_MATRIX own;
        const bool flatAbove = !keying.shinesAtLeftOut && FlatSomewhere(*under);
        if (flatAbove && (OwnAgainst(pose_, node, time, *under, m, &own) ||
                          (layout_.ridersAlongFlatCarrier && FlatAlongTwo(*under) && AlongFlatCarrier(*under, m, &own)))) {
            m = own;
        } else {
            const ox_MATRIX inverse = InverseAbove(*under);
            LwoApi()->MatrixMultiply(&m, &inverse, &m);
            out.inverted = !flatAbove;
        }
    }
    // The reader moves the item by minus its pivot before its keys: the keys are the pose
    // with that move undone (the translation gains pivot × the 3 x 3 part; for a light with a look
    // turn, the pivot written × the 3 x 3 part written, below).
    // (An item written without its pivot keeps the move.)
    const bool pivoted = !keying.unpivoted56;
    const bool looks = turns_.count(record) != 0;
    const double pivot[3] = {record->pivot.x, record->pivot.y, record->pivot.z};
    for (int c = 0; pivoted && !looks && c < 3; ++c)
        m.m[3][c] += static_cast<float>(pivot[0] * m.m[0][c] + pivot[1] * m.m[1][c] + pivot[2] * m.m[2][c]);
    out.m = m;
    return out;
}

void LwsWriter::PivotThroughWritten(const ox_KFNODE* record, const ox_MATRIX& m, bool differ, FoldedPose* pose) const {
    if (KeyingOf(record).unpivoted56)
        return;
    // The 5.6 reader plays a light unscaled, whatever scale the pose holds.
    const bool unscaled = layout_.lightsUnscaled && NodeType(record) == kOxNodeLight;
    const double scale[3] = {unscaled ? 1 : pose->scale[0], unscaled ? 1 : pose->scale[1], unscaled ? 1 : pose->scale[2]};
    if (turns_.count(record)) {
        const ox_VECTOR written = WrittenPivot(record);
        const double p[3] = {written.x * scale[0], written.y * scale[1], written.z * scale[2]};
        for (int c = 0; c < 3; ++c)
            pose->at[c] += p[0] * pose->turn.m[0][c] + p[1] * pose->turn.m[1][c] + p[2] * pose->turn.m[2][c];
        return;
    }
    const double pivot[3] = {record->pivot.x, record->pivot.y, record->pivot.z};
    for (int c = 0; differ && c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            pose->at[c] += pivot[r] * (scale[r] * pose->turn.m[r][c] - m.m[r][c]);
}

void LwsWriter::Settle(FoldedPose* pose) {
    pose->valid = FiniteMatrix(pose->turn) && std::isfinite(pose->at[0]) && std::isfinite(pose->at[1]) &&
                  std::isfinite(pose->at[2]);
    pose->lost = !pose->valid;
}

void LwsWriter::KeepFlatPose(const ox_KFNODE* record, const ox_MATRIX& m, FoldedPose* pose) const {
    // A look turn takes the reader's line onto the way the item looks, which its rows no longer
    // show here. A light the file aims at its target shines that way whatever its rows: they are
    // kept as the scene has them, so that it stands where it stood and what rides on it follows.
    const bool looks = turns_.count(record) != 0;
    const bool aimed = NodeType(record) == kOxNodeLight &&
                       static_cast<const ox_LIGHT*>(record->node)->kind != kOxLightPoint && record->target &&
                       record->target->node && !KeyingOf(record).shinesAtLeftOut;
    if (looks && !aimed)
        return;
    int kept = -1;
    double length = 0;
    for (int r = 0; r < 3; ++r) {
        const double l = std::sqrt(Dot({m.m[r][0], m.m[r][1], m.m[r][2]}, {m.m[r][0], m.m[r][1], m.m[r][2]}));
        if (!(l > 0))
            continue;
        if (kept >= 0 || !std::isfinite(l))
            return;
        kept = r;
        length = l;
    }
    // The 5.6 reader plays a light unscaled: its turn's row 1 is where it shines, which only the
    // row left along y gives (a point light shines every way: only its place counts).
    const bool unscaled = layout_.lightsUnscaled && NodeType(record) == kOxNodeLight;
    const bool shines = unscaled && static_cast<const ox_LIGHT*>(record->node)->kind != kOxLightPoint;
    if (kept < 0 || (shines && kept != 1))
        return;
    const Vec along = Scaled({m.m[kept][0], m.m[kept][1], m.m[kept][2]}, 1 / length);
    const Vec a = Unit(Cross(along, std::fabs(along.x) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0}));
    const Vec b = Cross(along, a);
    // Taken round in turn from the row left, the three stand right-handed.
    Vec rows[3];
    rows[kept] = along;
    rows[(kept + 1) % 3] = a;
    rows[(kept + 2) % 3] = b;
    SetRows(&pose->turn, rows[0], rows[1], rows[2]);
    for (int r = 0; r < 3; ++r)
        pose->scale[r] = r == kept && !unscaled ? length : r == kept ? 1 : 0;
    // The pivot of an item with a look turn went in above through no rows, any other's through
    // the rows played: the reader takes it back out through these (a 5.6 light's unscaled).
    PivotThroughWritten(record, m, unscaled, pose);
    Settle(pose);
}

void LwsWriter::ShineAlongFlat(const ox_KFNODE* record, const ox_MATRIX& m, FoldedPose* pose) const {
    const ItemKeying& keying = KeyingOf(record);
    // What rides on a 6.0 light keeps to the line its rows are left on; a 5.6 light carries nothing.
    const bool carries = keying.belowEnd > keying.below;
    const int type = NodeType(record);
    const bool camera = type == kOxNodeCamera;
    if ((type != kOxNodeLight && !camera) || ((carries || camera) && !layout_.looksAlongFlat))
        return;
    Vec shine = {0, 0, 0};
    if (camera) {
        const auto* view = static_cast<const ox_CAMERA*>(record->node);
        shine = Through(m, Sub(view->targetPoint, view->eye));
    } else {
        const auto* light = static_cast<const ox_LIGHT*>(record->node);
        if (light->kind == kOxLightPoint)
            return;
        const ox_VECTOR& d = light->direction;
        shine = Through(m, {d.x, d.y, d.z});
    }
    const bool shines = Dot(shine, shine) > 0 && std::isfinite(Dot(shine, shine));
    if (!shines && !carries && !camera) {
        // Shining nowhere, which no 5.6 light does (that reader plays them unscaled): it shines
        // along its row left, or its own line, and is named.
        if (!layout_.lightsUnscaled || !std::isfinite(Dot(shine, shine)))
            return;
        Vec left = {0, 0, 0};
        for (const auto& row : m.m)
            if (const Vec r = {row[0], row[1], row[2]}; Dot(r, r) > Dot(left, left))
                left = r;
        if (!std::isfinite(Dot(left, left)))
            return;
        SetRows(&pose->turn, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
        if (Dot(left, left) > 0)
            TurnFromY(Unit(left), &pose->turn);
        std::fill_n(pose->scale, 3, 1.0);
        pose->nowhere = true;
    } else if (!carries && !camera) {
        TurnFromY(Unit(shine), &pose->turn);
        std::fill_n(pose->scale, 3, 1.0);
    } else {
        // The line, written along y, which the reader looks (shines) along, where the item looks
        // along it (its sign taken into the line), else along x, where it looks nowhere as in the
        // scene. The other two rows are scaled to nothing: the item's world keeps its line, and
        // what rides on it is keyed against it.
        Vec row = {0, 0, 0};
        for (const auto& r : m.m)
            if (const Vec v = {r[0], r[1], r[2]}; Dot(v, v) > Dot(row, row))
                row = v;
        const double length = std::sqrt(Dot(row, row));
        if (!(length > 0) || !std::isfinite(length))
            return;
        const int kept = shines ? 1 : 0;
        const Vec along = shines ? Unit(shine) : Scaled(row, 1 / length);
        const Vec a = Unit(Cross(along, std::fabs(along.x) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0}));
        Vec rows[3];
        rows[kept] = along;
        rows[(kept + 1) % 3] = a;
        rows[(kept + 2) % 3] = Cross(along, a);
        SetRows(&pose->turn, rows[0], rows[1], rows[2]);
        for (int r = 0; r < 3; ++r)
            pose->scale[r] = r == kept ? length : 0;
    }
    // The reader moves the item by minus its pivot (as written) under this pose before its keys;
    // the pivot of an item without a look turn went in above through the rows played, which these
    // rows are not. A camera's is written with none.
    PivotThroughWritten(record, m, !camera, pose);
    Settle(pose);
}

void LwsWriter::LookInFlatPlane(const ox_KFNODE* record, const ox_MATRIX& m, int flat, FoldedPose* pose) const {
    const int type = NodeType(record);
    if (!layout_.looksAlongFlat || (type != kOxNodeLight && type != kOxNodeCamera))
        return;
    // The reader's light shines along its item's y, a camera looks along y with z up: only a
    // scale of nothing along one of those takes the look away.
    if (type == kOxNodeLight ? flat != 1 || static_cast<const ox_LIGHT*>(record->node)->kind == kOxLightPoint
                             : flat == 0)
        return;
    const Vec across = Unit(Cross({m.m[(flat + 1) % 3][0], m.m[(flat + 1) % 3][1], m.m[(flat + 1) % 3][2]},
                                  {m.m[(flat + 2) % 3][0], m.m[(flat + 2) % 3][1], m.m[(flat + 2) % 3][2]}));
    Vec looks = {0, 0, 0}, up = {0, 0, 0};
    if (type == kOxNodeLight) {
        const ox_VECTOR& d = static_cast<const ox_LIGHT*>(record->node)->direction;
        looks = Unit(Through(m, {d.x, d.y, d.z}));
        up = across;
    } else {
        const auto* camera = static_cast<const ox_CAMERA*>(record->node);
        looks = Unit(Through(m, Sub(camera->targetPoint, camera->eye)));
        up = UpAcross(looks, Through(m, Sub(camera->upPoint, camera->eye)));
    }
    if (!(Dot(looks, looks) > 0.5) || !(Dot(up, up) > 0.5) || !(Dot(across, across) > 0.5))
        return;
    // Both ways lie in the plane the rows span: the rows written span it too, scaled alike (by
    // the mean of the scene's two), and the direction square to it is scaled to nothing.
    SetRows(&pose->turn, Cross(looks, up), looks, up);
    const double size = std::sqrt(std::fabs(pose->scale[(flat + 1) % 3] * pose->scale[(flat + 2) % 3]));
    for (int r = 0; r < 3; ++r)
        pose->scale[r] = type == kOxNodeLight ? (r == 2 ? 0 : size) : (r == 0 ? 0 : size);
}

ox_MATRIX LwsWriter::WrittenWorldAt(const ox_KFNODE* record, float time) const {
    return WrittenWorldOnTheWay(record, time, 0).world;
}

LwsWriter::WrittenWorld LwsWriter::WrittenWorldOnTheWay(const ox_KFNODE* record, float time, size_t below) const {
    uint32_t bits;
    std::memcpy(&bits, &time, sizeof bits);
    if (const WrittenWorld* known = writtenWorlds_.Find(record, bits))
        return *known;
    // Its depth among the items keyed from their looks, whose worlds are made from the one above
    // (worked out on the way, where it was not kept); 1 for any other.
    WrittenWorld made;
    made.depth = 1;
    made.world = WorkOutWrittenWorld(record, time, below, &made.depth);
    // Kept only for the item asked for, its parent and the rows kept down the chain: the levels
    // between were asked for before (an item is keyed before those under it), and an item below
    // that asks for the time again walks no further than its parent or the nearest kept row. The
    // row of the one above stays while the item's is in use.
    if (WorldRows<WrittenWorld>::KeptOnTheWay(below, made.depth)) {
        const ox_KFNODE* under = KeyingOf(record).posed ? WrittenParent(record) : nullptr;
        writtenWorlds_.Put(record, bits, made.depth, under) = made;
    }
    return made;
}

ox_MATRIX LwsWriter::WorkOutWrittenWorld(const ox_KFNODE* record, float time, size_t below, int* depth) const {
    const ItemKeying& keying = KeyingOf(record);
    if (!keying.posed) {
        ox_MATRIX world = pose_.WorldAt(record->node, time);
        const auto own = turns_.find(record);
        const double* scale = keying.lookScale;
        if (own == turns_.end() || !keying.oneLookScale || !scale[0] || !scale[1] || !scale[2])
            return world;
        // Its own keys with the look turn between its scale and its turn: the reader's item
        // stands at its offset and turns by scale × look × scale⁻¹ in its own axes first.
        const ox_VECTOR offset = ItemOffset(record);
        for (int c = 0; c < 3; ++c)
            world.m[3][c] += offset.x * world.m[0][c] + offset.y * world.m[1][c] + offset.z * world.m[2][c];
        ox_MATRIX bent = world;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                bent.m[r][c] = own->second.m[r][c] * scale[r] / scale[c];
        Multiply3(bent, world, &world);
        return world;
    }
    // Keyed from its look: the pose its keys give, under what it is written under (worked out once
    // for both).
    const ox_KFNODE* under = WrittenParent(record);
    const bool carried = under && under->node;
    ox_MATRIX above{};
    if (carried) {
        const WrittenWorld upper = WrittenWorldOnTheWay(under, time, below + 1);
        above = upper.world;
        *depth = upper.depth + 1;
    }
    const FoldedPose pose = FoldedPoseUnder(record, time, carried ? &above : nullptr);
    // A frame without a pose is left to the keys beside it; what rides on the item there is
    // keyed against where the scene plays it.
    if (!pose.valid)
        return pose_.WorldAt(record->node, time);
    ox_MATRIX local;
    SetRows(&local, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            local.m[r][c] = pose.turn.m[r][c] * pose.scale[r];
    // The reader moves the item by minus the pivot written before its keys.
    const ox_VECTOR pivot = keying.unpivoted56 ? ox_VECTOR{0, 0, 0} : WrittenPivot(record);
    for (int c = 0; c < 3; ++c)
        local.m[3][c] = pose.at[c] - (pivot.x * local.m[0][c] + pivot.y * local.m[1][c] + pivot.z * local.m[2][c]);
    if (!carried)
        return local;
    LwoApi()->MatrixMultiply(&local, &above, &local);
    return local;
}

std::vector<PoseKey> LwsWriter::FoldedKeys(ox_KFNODE* record) {
    OX_API* api = LwoApi();
    const double rate = frameRate_;
    ox_NODE* node = record->node;
    if (!node)
        return {};
    const ox_KFNODE* under = WrittenParent(record);
    ox_NODE* underNode = under ? under->node : nullptr;
    // Where the pose bends: the keys of every node animation that places the item or the item it
    // is written under (a key between frames gives both frames beside it).
    // A light shining at a target the file leaves out takes its way from the target's place.
    ox_NODE* shinesAt = KeyingOf(record).shinesAtLeftOut ? record->target->node : nullptr;
    std::vector<float> times, keyTimes;
    for (ox_NODE* placed : {node, underNode, shinesAt})
        if (placed)
            for (const float time : pose_.PlacingKeyTimes(placed, nullptr)) {
                keyTimes.push_back(time);
                times.push_back(collector_->WrittenTime(time));
            }
    std::sort(keyTimes.begin(), keyTimes.end());
    std::vector<int> frames = FramesBesideTimes(times, rate, kOnFrame);
    frames.push_back(collector_->TimeToFrame(collector_->StartTime()));
    frames.push_back(collector_->TimeToFrame(collector_->EndTime()));

    bool sheared = false, lost = false, flat = false, nowhere = false;
    const bool camera = NodeType(record) == kOxNodeCamera;
    // A world the scene plays comes through a chain of float matrices: rows a few float steps
    // off one line are on it.
    constexpr double kPlayedRounding = 1e-5;
    const auto keyedAt = [&keyTimes](float time) { return std::binary_search(keyTimes.begin(), keyTimes.end(), time); };
    const auto wanted = [&](int frame) {
        PoseSample sample;
        // A frame is sampled at the time the engine plays it (the frame over its float rate), or
        // in the 6.0 layout, where a key of what places the item lies on the frame's written time
        // (a float step earlier at 29.97, as a LightWave file gives it), there: beside a step, a
        // reset or a repeat's end the two times play apart, and the key written on the frame holds
        // one. The older reader puts every key of a frame at the frame over the float rate.
        const float played = collector_->SceneTime(layout_.samplesWrittenTimes ? static_cast<float>(frame) / frameRate_
                                                                     : KeyedFrameTime(frame));
        const float written = collector_->SceneTime(KeyedFrameTime(frame));
        const bool onWritten = layout_.samplesWrittenTimes && keyedAt(written);
        const FoldedPose pose = FoldedPoseAt(record, onWritten ? written : played);
        sheared = sheared || pose.sheared;
        lost = lost || pose.lost;
        // A camera the scene flattens onto a line looks along it with no up but the rounding's.
        flat = flat || pose.flat ||
               (camera && FlatAlongTwo(pose_.WorldAt(node, onWritten ? written : played), kPlayedRounding));
        if (!pose.valid)
            return sample;
        nowhere = nowhere || pose.nowhere;
        LightWaveSample(api, pose.turn, pose.at, &sample);
        sample.scale[0] = pose.scale[0];
        sample.scale[1] = pose.scale[2];
        sample.scale[2] = pose.scale[1];
        lost = lost || !sample.valid;
        return sample;
    };
    PoseKeying how = LightWaveKeying(api);
    // What is written under the item turns with it: its turn's departure counts as far as they
    // reach (in the 5.6 layout a light or camera carries nothing: its riders are folded).
    const float start = collector_->SceneTime(collector_->StartTime());
    const ox_MATRIX world = pose_.WorldAt(node, start);
    const ItemKeying& keying = KeyingOf(record);
    for (size_t i = keying.below; i < keying.belowEnd && 3 * i < startPlaces_.size(); ++i) {
        const double* there = &startPlaces_[3 * i];
        const Vec apart = {there[0] - world.m[3][0], there[1] - world.m[3][1], there[2] - world.m[3][2]};
        const double d = std::sqrt(Dot(apart, apart));
        if (std::isfinite(d))
            how.reach = std::max(how.reach, d);
    }
    // A carrier that spins whole turns between two keys would look still at the checks.
    const TurnGauge turns = pose_.PlacingTurns(node);
    how.turning = [&](int from, int to) {
        return turns.Across(collector_->SceneTime(KeyedFrameTime(from)), collector_->SceneTime(KeyedFrameTime(to)));
    };
    bool thinned = false;
    int first = 0, last = 0;
    WrittenFrameRange(scene_, collector_, &first, &last);
    std::vector<PoseKey> keys = KeyPosesNearby(how, std::move(frames), wanted, first, last, &thinned);
    const std::string name = DisplayName(record, KindOf(record));
    if (thinned)
        thinnedFolds_.push_back(name);
    if (sheared)
        sheared_.push_back(name);
    if (flat)
        flattened_.push_back(name);
    if (nowhere)
        shineNowhere_.push_back(name);
    if (lost)
        NoteNonFinite(record);
    return keys;
}

ox_VECTOR LwsWriter::WrittenPivot(const ox_KFNODE* record) const {
    const ox_VECTOR& p = record->pivot;
    const auto own = turns_.find(record);
    const ItemKeying& keying = KeyingOf(record);
    const double* scale = keying.lookScale;
    // Keyed from its look, the keys take in the pivot as it is written.
    if (own == turns_.end() || keying.looksOffItsKeys || !keying.oneLookScale)
        return p;
    // A turned light's pivot lies in its own axes, which the look turn moves: it is written turned
    // back through the item's scale (pivot × scale × turn⁻¹ × scale⁻¹), so that it stays where it
    // was.
    const bool flat = !scale[0] || !scale[1] || !scale[2];
    float v[3] = {p.x, p.y, p.z};
    for (int c = 0; c < 3 && !flat; ++c)
        v[c] = static_cast<float>(v[c] * scale[c]);
    TurnBack(own->second, v);
    for (int c = 0; c < 3 && !flat; ++c)
        v[c] = static_cast<float>(v[c] / scale[c]);
    return {v[0], v[1], v[2]};
}

bool LwsWriter::ScanLookScale(const ox_KFNODE* record, double scale[3]) const {
    std::fill_n(scale, 3, 1.0);
    bool uniform = true, same = true;
    ox_KFKEY first = {};
    bool any = false;
    for (int i = 0, n = collector_->KeyCount(const_cast<ox_KFNODE*>(record), kOxKfScaling); i < n; ++i) {
        ox_KFKEY key = {};
        CollectedKey(record, kOxKfScaling, i, &key);
        if (!FiniteKey(key, 3))
            continue;
        if (!any)
            first = key;
        any = true;
        uniform = uniform && key.value[0] == key.value[1] && key.value[1] == key.value[2] && key.value[0] != 0;
        same = same && std::equal(key.value, key.value + 3, first.value);
    }
    // A scale the same along every axis bends no look.
    if (uniform)
        return true;
    if (!same)
        return false;
    std::copy_n(first.value, 3, scale);
    return true;
}
