// Meshes, NURBS surfaces and subdivision surfaces.
#include "maya/MDoubleArray.h"
#include "maya/MFloatArray.h"
#include "maya/MFloatPointArray.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnMesh.h"
#include "maya/MFnNurbsSurface.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya/MFnSubd.h"
#include "maya/MFnSubdNames.h"
#include "maya/MGlobal.h"
#include "maya/MIntArray.h"
#include "maya/MItDag.h"
#include "maya/MItMeshPolygon.h"
#include "maya/MPointArray.h"
#include "maya/MStringArray.h"
#include "maya/MTesselationParams.h"

#include <cmath>
#include <set>

#include "maya_test_util.h"

namespace {

// Adds nothing to MayaTest, so each test here inherits its host reset in SetUp and its shutdown in
// TearDown.
class Geometry : public MayaTest {};

// Counts every node the DAG iterator visits. Tests take the count before and after an operation to
// prove that it added exactly the expected nodes, or none at all.
int CountNodes() {
    int n = 0;
    for (MItDag it; !it.isDone(); it.next())
        ++n;
    return n;
}

TEST_F(Geometry, MeshPointsAndNormalsInObjectAndWorldSpace) {
    // The box is moved 10 along x and stretched 2 along y, with no rotation. So each vertex can be
    // checked by hand: a local corner (x, y, z) must appear in world space at (x + 10, 2y, z).
    Mel("polyCube -n box; setAttr box.translate 10 0 0; setAttr box.scale 1 2 1");
    MFnMesh mesh(PathNamed("boxShape"));
    ASSERT_EQ(8, mesh.numVertices());
    ASSERT_EQ(6, mesh.numPolygons());
    for (int i = 0; i < 8; ++i) {
        MPoint local, world;
        // The comparison below needs this space to leave the transform unapplied, so that local
        // plus the transform gives the world point.
        mesh.getPoint(i, local, MSpace::kPostTransform);
        mesh.getPoint(i, world, MSpace::kWorld);
        // Scale first, then translation: y doubles, x gains 10 and z is unchanged. Streaming i
        // names the failing vertex.
        EXPECT_TRUE(world.isEquivalent(MPoint(local.x + 10, local.y * 2, local.z))) << i;
    }
    // Every face normal points away from the centre.
    for (MItMeshPolygon it(PathNamed("boxShape")); !it.isDone(); it.next()) {
        MVector n;
        // Index 0 is the face's first corner, not a mesh-wide vertex id; a flat face has one
        // normal, so any corner would do.
        it.getNormal(0, n, MSpace::kObject);
        MPoint p = it.point(0);
        // The cube is centred on the origin. So the normal's dot product with the vector to a
        // corner of its face is positive when the normal points outward, and negative when it
        // points inward.
        EXPECT_GT(n * (p - MPoint(0, 0, 0)), 0.0) << it.index();
        MVector w;
        it.getNormal(0, w, MSpace::kWorld);
        // The world normal must stay unit length even under the non-uniform scale of 2 in y.
        EXPECT_NEAR(1.0, w.length(), 1e-12);
    }
}

TEST_F(Geometry, UvSetsHoldTheirOwnValuesAndAssignments) {
    // Makes three sets: map1 (the cube's own), "second" copied from map1, and "empty" created with
    // no UVs.
    Mel("polyCube -n box; polyUVSet -copy -uvSet map1 -newUVSet second box; polyUVSet -create -uvSet empty box");
    MFnMesh mesh(PathNamed("box"));
    MStringArray names;
    mesh.getUVSetNames(names);
    ASSERT_EQ(3u, names.length());
    EXPECT_EQ(MString("second"), names[1]);
    // The copy has the same UV count as map1, while the new set has none.
    EXPECT_EQ(14, mesh.numUVs());
    EXPECT_EQ(14, mesh.numUVs("second"));
    EXPECT_EQ(0, mesh.numUVs("empty"));

    MString second("second");
    MFloatArray u(4, 0.25f), v(4, 0.75f);
    // Gives "second" four UVs, all at (0.25, 0.75); map1 must not change.
    ASSERT_TRUE(mesh.setUVs(u, v, &second));
    // One count per face of the cube. Only face 2 gets four corners, so the other faces stay
    // unmapped in "second". ids names the UV used by each of those four corners, in order.
    MIntArray counts(6, 0), ids;
    counts[2] = 4;
    for (int id : {0, 1, 2, 3})
        ids.append(id);
    ASSERT_TRUE(mesh.assignUVs(counts, ids, &second));

    MItMeshPolygon it(PathNamed("boxShape"));
    for (; !it.isDone(); it.next()) {
        EXPECT_TRUE(it.hasUVs());
        // Every face keeps its map1 UVs, only face 2 is mapped in "second", and no face is mapped
        // in "empty".
        EXPECT_EQ(it.index() == 2, it.hasUVs("second"));
        EXPECT_FALSE(it.hasUVs("empty"));
    }
    // Reset and two next() calls put the iterator on face 2, the only face mapped in "second".
    it.reset();
    it.next();
    it.next();
    MFloatArray fu, fv;
    ASSERT_TRUE(it.getUVs(fu, fv, &second));
    EXPECT_EQ((std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}), fu.items());
    // Without a set name the current set, map1, is read. Its different values for face 2 show that
    // the assignment went to "second" only.
    ASSERT_TRUE(it.getUVs(fu, fv));  // the current set is untouched
    EXPECT_EQ((std::vector<float>{0.375f, 0.625f, 0.625f, 0.375f}), fu.items());

    MString current;
    ASSERT_TRUE(mesh.setCurrentUVSetName("second"));
    mesh.getCurrentUVSetName(current);
    EXPECT_EQ(MString("second"), current);
    // Naming a set that does not exist fails, and so does creating a set under a name already in
    // use.
    EXPECT_FALSE(mesh.setCurrentUVSetName("nosuch"));
    EXPECT_FALSE(mesh.createUVSet("map1"));
}

TEST_F(Geometry, AssignUVsRefusesCountsAndIdsThatDoNotFit) {
    Mel("polyPlane -n plane -sx 2 -sy 1");  // two quads, six UVs
    MFnMesh mesh(PathNamed("plane"));
    MIntArray good, goodIds;
    // Snapshot of the plane's own assignment; every rejected case below must leave it as it was.
    mesh.getAssignedUVs(good, goodIds);
    ASSERT_EQ((std::vector<int>{4, 4}), good.items());
    // Each case is a counts/ids pair that cannot fit two quads and six UVs.
    const struct {
        const char* what;
        std::vector<int> counts, ids;
    } kBad[] = {
        {"one count too few", {4}, {0, 1, 4, 3}},
        {"a count that is not the face's corner count", {3, 4}, {0, 1, 4, 1, 2, 5, 4}},
        {"more ids than the counts say", {4, 4}, {0, 1, 4, 3, 1, 2, 5, 4, 0}},
        {"an id past the UVs", {4, 4}, {0, 1, 4, 3, 1, 2, 5, 6}},
        {"a negative id", {4, 0}, {0, -1, 4, 3}},
    };
    // Every bad pair must fail and leave the assigned ids unchanged. SCOPED_TRACE labels any
    // failure with the case's description.
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        MIntArray counts, ids;
        // items() exposes the array's std::vector, so assigning to it fills the array directly.
        counts.items() = c.counts;
        ids.items() = c.ids;
        EXPECT_FALSE(mesh.assignUVs(counts, ids));
        MIntArray after, afterIds;
        mesh.getAssignedUVs(after, afterIds);
        EXPECT_EQ(goodIds.items(), afterIds.items());
    }
    MIntArray counts, ids;
    // A count of 0 leaves face 0 unmapped, while face 1 takes ids 0 to 3 in corner order.
    counts.items() = {0, 4};
    ids.items() = {0, 1, 2, 3};
    ASSERT_TRUE(mesh.assignUVs(counts, ids));
    int id = 0;
    // Face 0 has no UV, so the lookup fails; corner 3 of face 1 gets the fourth id, 3.
    EXPECT_FALSE(mesh.getPolygonUVid(0, 0, id));
    ASSERT_TRUE(mesh.getPolygonUVid(1, 3, id));
    EXPECT_EQ(3, id);

    // setUV grows the set; clearUVs leaves every face unmapped.
    ASSERT_TRUE(mesh.setUV(119, 0.5f, 0.5f));
    EXPECT_EQ(120, mesh.numUVs());
    float u = 1, v = 1;
    mesh.getUV(100, u, v);
    EXPECT_EQ(0.0f, u);
    EXPECT_FALSE(mesh.setUV(-1, 0, 0));
    ASSERT_TRUE(mesh.clearUVs());
    EXPECT_EQ(0, mesh.numUVs());
    // After clearUVs, even the plane's first face reports no UVs.
    EXPECT_FALSE(MItMeshPolygon(PathNamed("plane")).hasUVs());
}

TEST_F(Geometry, MeshCreateMakesATransformAndChecksItsInput) {
    TwoTriangles square;
    const MFloatPointArray& points = square.points;
    MFnMesh mesh;
    MStatus status;
    // With a null parent, create makes a new transform and returns it, while the function set is
    // attached to the new mesh shape.
    MObject transform = mesh.create(4, 2, points, square.counts, square.connects, MObject::kNullObj, &status);
    ASSERT_TRUE(status);
    EXPECT_EQ(MFn::kTransform, transform.apiType());
    EXPECT_EQ(MFn::kMesh, mesh.object().apiType());
    EXPECT_EQ(2, mesh.numPolygons());
    // No UVs were passed in, so the new mesh has none.
    EXPECT_EQ(0, mesh.numUVs());
    MDagPath path;
    ASSERT_TRUE(MDagPath::getAPathTo(mesh.object(), path));
    // After the host reset, the default names start at 1 for both the transform and its shape.
    EXPECT_EQ(std::string("|polySurface1|polySurfaceShape1"), path.fullPathName().asChar());

    // Each case contradicts the four points: a vertex count of 5, a face with two corners, connect
    // index 4 where only 0..3 exist, or five connects for six corners.
    const struct {
        const char* what;
        int vertices, polygons;
        std::vector<int> counts, connects;
    } kBad[] = {
        {"vertex count differs from the points", 5, 2, {3, 3}, {0, 1, 2, 0, 2, 3}},
        {"a two-corner face", 4, 2, {2, 4}, {0, 1, 0, 1, 2, 3}},
        {"an index past the points", 4, 2, {3, 3}, {0, 1, 2, 0, 2, 4}},
        {"fewer connects than corners", 4, 2, {3, 3}, {0, 1, 2, 0, 2}},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        MIntArray bc, bi;
        bc.items() = c.counts;
        bi.items() = c.connects;
        MFnMesh fn;
        int before = CountNodes();
        // A rejected create returns a null object and a failing status, and it leaves the node
        // count unchanged, so nothing is half built.
        EXPECT_TRUE(fn.create(c.vertices, c.polygons, points, bc, bi, MObject::kNullObj, &status).isNull());
        EXPECT_FALSE(status);
        EXPECT_EQ(before, CountNodes());
    }
}

TEST_F(Geometry, FaceIteratorFollowsTheComponentOrder) {
    Mel("polyCube -n box");
    MFnSingleIndexedComponent fn;
    MObject faces = fn.create(MFn::kMeshPolygonComponent);
    // The component holds faces 4, 1, 9, 1 and 3 in that order. This includes a duplicate 1 and a
    // 9 that the cube, with faces 0 to 5, does not have.
    for (int f : {4, 1, 9, 1, 3})
        fn.addElement(f);
    std::vector<int> seen;
    for (MItMeshPolygon it(PathNamed("box"), faces); !it.isDone(); it.next())
        seen.push_back(it.index());
    EXPECT_EQ((std::vector<int>{4, 1, 3}), seen);  // duplicates kept once, 9 is not a face
    MItMeshPolygon it(PathNamed("box"), faces);
    // A freshly built iterator starts on face 4, the component's first element, which is a quad.
    EXPECT_EQ(4u, it.polygonVertexCount());
    MIntArray vertices;
    it.getVertices(vertices);
    EXPECT_EQ((std::vector<int>{1, 7, 5, 3}), vertices.items());
}

// The distances of a mesh's points from the origin.
std::pair<double, double> RadiusRange(const MFnMesh& mesh) {
    MPointArray points;
    mesh.getPoints(points);
    // lo starts huge and hi at zero, so the first point sets both. A mesh with no points returns
    // (1e300, 0).
    double lo = 1e300, hi = 0;
    for (const MPoint& p : points.items()) {
        double r = p.distanceTo(MPoint());
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    return {lo, hi};
}

// Tessellates the NURBS surface named ball under a new transform (null parent) and returns that
// transform. A failing status is recorded as a test failure, but the object is returned anyway.
MObject Tessellate(const MTesselationParams& params) {
    MFnNurbsSurface surface(PathNamed("ball"));
    MStatus status;
    MObject t = surface.tesselate(params, MObject::kNullObj, &status);
    EXPECT_TRUE(status);
    return t;
}

// Expects the transform's first child to be a mesh shape, and returns a function set on that
// child's DAG path.
MFnMesh MeshUnder(const MObject& transform) {
    MFnDagNode dag(transform);
    EXPECT_EQ(std::string("kMesh"), dag.child(0).apiTypeStr());
    MDagPath path;
    MFnDagNode(dag.child(0)).getPath(path);
    return MFnMesh(path);
}

TEST_F(Geometry, SphereTessellationLiesOnTheSphereAndFollowsTheSettings) {
    Mel("nurbsSphere -n ball -r 2");
    MFnNurbsSurface surface(PathNamed("ball"));
    // The radius-2 sphere has 8 spans around and 4 from pole to pole.
    EXPECT_EQ(8, surface.numPatchesInU());
    EXPECT_EQ(4, surface.numPatchesInV());

    // General format, per span: 8 x 2 segments around, 4 x 2 from pole to pole; the poles and
    // the seam are merged.
    MTesselationParams general(MTesselationParams::kGeneralFormat, MTesselationParams::kQuads);
    // Two segments per span give 16 segments around and 8 rows from pole to pole.
    general.setUNumber(2);
    general.setVNumber(2);
    MFnMesh quads = MeshUnder(Tessellate(general));
    // Eight rows are separated by 7 interior rings of 16 vertices each, plus one vertex at each
    // pole: 16 * 7 + 2 = 114.
    EXPECT_EQ(16 * 7 + 2, quads.numVertices());
    EXPECT_EQ(16 * 8, quads.numPolygons());
    auto [lo, hi] = RadiusRange(quads);
    // Every vertex lies on the surface, so the smallest and largest distance from the centre are
    // both 2.
    EXPECT_NEAR(2.0, lo, 1e-9);
    EXPECT_NEAR(2.0, hi, 1e-9);
    // Quads, except the triangles that meet at the poles.
    int triangles = 0;
    for (int f = 0; f < quads.numPolygons(); ++f)
        triangles += quads.polygonVertexCount(f) == 3;
    // Each of the two rows touching a pole has 16 faces, and these become triangles: 2 * 16 = 32.
    EXPECT_EQ(32, triangles);

    general.setOutputType(MTesselationParams::kTriangles);
    MFnMesh tris = MeshUnder(Tessellate(general));
    EXPECT_EQ(quads.numVertices(), tris.numVertices());
    // The 96 quads split into two triangles each, while the 32 polar triangles stay whole: 2 * 96
    // + 32 = 224 = 2 * 128 - 32.
    EXPECT_EQ(2 * 16 * 8 - 32, tris.numPolygons());
    // Faces wind so that their normals point out of the sphere.
    for (MItMeshPolygon it(tris.object()); !it.isDone(); it.next()) {
        MVector n;
        it.getNormal(n);
        EXPECT_GT(n * (it.point(0) - MPoint()), 0.0) << it.index();
    }

    // Standard fit: a tighter fractional tolerance gives more points; per-span isoparms beat
    // per-surface ones.
    auto standard = [&](double tolerance) {
        MTesselationParams p(MTesselationParams::kStandardFit, MTesselationParams::kTriangles);
        p.setSubdivisionFlag(MTesselationParams::kUseChordHeight, true);
        p.setStdFractionalTolerance(tolerance);
        p.set3DDelta(10);
        return MeshUnder(Tessellate(p)).numVertices();
    };
    int coarse = standard(0.05), fine = standard(0.001);
    EXPECT_LT(coarse, fine);
    // With surface-wide isoparms the numbers count across the whole surface: 2 segments around and
    // 2 from pole to pole. That leaves one ring of 2 vertices plus the two poles, 4 in all.
    general.setUIsoparmType(MTesselationParams::kSurfaceEquiSpaced);
    general.setVIsoparmType(MTesselationParams::kSurfaceEquiSpaced);
    EXPECT_EQ(2 * 1 + 2, MeshUnder(Tessellate(general)).numVertices());

    // Triangle count: at least the asked number of triangles.
    MTesselationParams count(MTesselationParams::kTriangleCount);
    // Asks for 500 triangles; the upper bound of 700 below keeps the result near the request.
    count.setTriangleCount(500);
    MFnMesh counted = MeshUnder(Tessellate(count));
    EXPECT_GE(counted.numPolygons(), 500);  // also after the pole triangles collapse
    EXPECT_LE(counted.numPolygons(), 700);

    // Control points: one isoparm per control point.
    MFnMesh cp = MeshUnder(Tessellate(MTesselationParams(MTesselationParams::kControlPoints, MTesselationParams::kQuads)));
    EXPECT_EQ(16 * 7 + 2, cp.numVertices());
}

TEST_F(Geometry, TessellationObjectGoesAwayWithRemoveFromModel) {
    Mel("nurbsSphere -n ball; select ball");
    int before = CountNodes();
    MObject t = Tessellate(MTesselationParams());
    // Tessellating adds exactly two nodes: the new transform and its mesh shape.
    EXPECT_EQ(before + 2, CountNodes());
    // Removing the transform also takes its shape, so the count returns to where it started.
    ASSERT_TRUE(MGlobal::removeFromModel(t));
    EXPECT_EQ(before, CountNodes());
    // Neither tessellating nor removing changes the selection.
    EXPECT_EQ("ball", Mel("ls -sl"));
}

TEST_F(Geometry, TessellationUsesPatchUVsWhereTheSurfaceHasThem) {
    // A 4 by 2 patch plane of width 4 and length ratio 0.5, so x spans -2..2 and z spans -1..1.
    Mel("nurbsPlane -n ball -u 4 -v 2 -w 4 -lr 0.5");
    MFnNurbsSurface s(PathNamed("ball"));
    ASSERT_EQ(4, s.numPatchesInU());
    ASSERT_EQ(2, s.numPatchesInV());
    // The plane maps parameters linearly: u across x, v against z.
    MPoint p;
    // At u = 1, v = 0.5 the point is x = -1, z = 0.5, consistent with x = u - 2 and z = 1 - v.
    ASSERT_TRUE(s.getPointAtParam(1.0, 0.5, p));
    EXPECT_TRUE(p.isEquivalent(MPoint(-1.0, 0.0, 0.5), 1e-12)) << p.x << " " << p.z;
    // u = 5 would put x at 3, past the plane's edge, so the lookup fails.
    EXPECT_FALSE(s.getPointAtParam(5.0, 0.5, p));

    // Patch UVs laid out as a grid over [0, 0.5] x [0, 1].
    ASSERT_TRUE(s.clearUVs());
    // l is the number of UV columns, nu + 1 = 5. UV r * l + t sits at row r, column t, giving 3 *
    // 5 = 15 UVs.
    const int nu = 4, nv = 2, l = nu + 1;
    for (int r = 0; r <= nv; ++r)
        for (int t = 0; t <= nu; ++t)
            ASSERT_TRUE(s.setUV(r * l + t, 0.5 * t / nu, 1.0 * r / nv));
    MIntArray counts, ids;
    for (int r = 0; r < nv; ++r)
        for (int t = 0; t < nu; ++t) {
            counts.append(4);
            // Each patch lists its corners in the order lower left, lower right, upper right,
            // upper left of the grid.
            for (int id : {r * l + t, r * l + t + 1, (r + 1) * l + t + 1, (r + 1) * l + t})
                ids.append(id);
        }
    ASSERT_TRUE(s.assignUVs(counts, ids));
    EXPECT_EQ(15, s.numUVs());
    int id = 0;
    ASSERT_TRUE(s.getPatchUVid(0, 2, id));
    // Corner 2 of patch 0 is its upper right corner: (0 + 1) * 5 + 0 + 1 = 6.
    EXPECT_EQ(6, id);
    // Three corners do not match a four-corner patch, so the whole assignment is refused.
    counts[0] = 3;
    EXPECT_FALSE(s.assignUVs(counts, ids));

    MTesselationParams params(MTesselationParams::kGeneralFormat, MTesselationParams::kQuads);
    params.setUNumber(2);
    params.setVNumber(2);
    MFnMesh mesh = MeshUnder(Tessellate(params));
    MFloatArray u, v;
    mesh.getUVs(u, v);
    float umax = 0;
    for (float x : u.items())
        umax = std::max(umax, x);
    // The largest u on the tessellated mesh equals the 0.5 that the patch UV grid reaches.
    EXPECT_FLOAT_EQ(0.5f, umax);
    // Each corner's UV follows its position: u = (x + 2) / 8, v = (1 - z) / 2.
    for (MItMeshPolygon it(mesh.object()); !it.isDone(); it.next()) {
        MFloatArray fu, fv;
        ASSERT_TRUE(it.getUVs(fu, fv));
        for (unsigned int k = 0; k < it.polygonVertexCount(); ++k) {
            MPoint q = it.point(static_cast<int>(k));
            // Worked through: x = -2 gives u = 0 and x = 2 gives u = 0.5; z = 1 gives v = 0 and z
            // = -1 gives v = 1.
            EXPECT_NEAR((q.x + 2.0) / 8.0, fu[k], 1e-6);
            EXPECT_NEAR((1.0 - q.z) / 2.0, fv[k], 1e-6);
        }
    }
}

TEST_F(Geometry, SubdivisionSurfaceConvertsToARefinedPolygonMesh) {
    // With -ch false the cube keeps no history, and polyToSubd converts it into the named
    // subdivision surface.
    Mel("polyCube -n cage -ch false; polyToSubd -n subdivSphere1 cage");
    // Mel returns the name of the node the conversion created.
    std::string made = Mel("subdToPoly  -format 1  -sampleCount 3  -depth 0  -copyUVTopology false  -ch false subdivSphere1");
    MObject t = NodeNamed(made.c_str());
    ASSERT_FALSE(t.isNull());
    MFnMesh mesh = MeshUnder(t);
    // Two Catmull-Clark steps of a cube: 6 x 16 quads.
    EXPECT_EQ(96, mesh.numPolygons());
    // A closed quad mesh has E = 2F = 192 edges, so Euler's V - E + F = 2 gives V = 2 + 192 - 96 =
    // 98.
    EXPECT_EQ(98, mesh.numVertices());
    // The refined surface shrinks inside the cage but keeps its symmetry.
    auto [lo, hi] = RadiusRange(mesh);
    // The cube's corners lie sqrt(3)/2 ≈ 0.866 from the origin. Every refined point must stay
    // strictly inside that distance and beyond 0.3.
    EXPECT_GT(lo, 0.3);
    EXPECT_LT(hi, std::sqrt(3.0) / 2.0);
    MPointArray points;
    mesh.getPoints(points);
    double sx = 0, sy = 0, sz = 0;
    for (const MPoint& p : points.items())
        sx += p.x, sy += p.y, sz += p.z;
    // A point set that is symmetric about the origin sums to zero on each axis.
    EXPECT_NEAR(0.0, sx, 1e-9);
    EXPECT_NEAR(0.0, sy, 1e-9);
    EXPECT_NEAR(0.0, sz, 1e-9);
    // The cage's UVs are carried through.
    for (MItMeshPolygon it(mesh.object()); !it.isDone(); it.next())
        EXPECT_TRUE(it.hasUVs()) << it.index();

    // Level 0 returns the cage itself.
    MFnMesh cage = MeshUnder(NodeNamed(Mel("subdToPoly -format 0 -depth 0 subdivSphere1").c_str()));
    EXPECT_EQ(6, cage.numPolygons());
    // subdToPoly given a mesh instead of a subdivision surface fails.
    EXPECT_FALSE(mayahost::RunMel("subdToPoly cage"));
}

TEST_F(Geometry, SubdivisionBaseFaceUVsAreSetByComponentId) {
    // A single-face plane converts to a subdivision surface with one base polygon.
    Mel("polyPlane -n cage -sx 1 -sy 1 -ch false; polyToSubd -n sub cage");
    MFnSubd subd(PathNamed("sub"));
    ASSERT_EQ(1, subd.polygonCount());
    MUint64 id = 0;
    // Builds the component id whose base field is 0, and base() reads that field back.
    ASSERT_TRUE(MFnSubdNames::toMUint64(id, 0, 0, 0, 0, 0));
    EXPECT_EQ(0, MFnSubdNames::base(id));
    MDoubleArray u, v;
    // One u and one v for each of the quad's four corners.
    u.items() = {0.1, 0.2, 0.3, 0.4};
    v.items() = {0.5, 0.6, 0.7, 0.8};
    ASSERT_TRUE(subd.polygonSetVertexUVs(id, u, v));
    ASSERT_TRUE(subd.polygonSetUseUVs(id, true));
    EXPECT_TRUE(subd.polygonHasVertexUVs(id));
    // Three u values against four corners are refused.
    u.setLength(3);
    EXPECT_FALSE(subd.polygonSetVertexUVs(id, u, v));

    MUint64 deeper = 0, missing = 0;
    ASSERT_TRUE(MFnSubdNames::toMUint64(deeper, 0, 1, 0, 1, 0));
    ASSERT_TRUE(MFnSubdNames::toMUint64(missing, 7, 0, 0, 0, 0));
    // Ids with further nonzero fields, or with a base field of 7 when only face 0 exists, are
    // refused, and a negative base cannot be encoded at all.
    EXPECT_FALSE(subd.polygonSetUseUVs(deeper, true));
    EXPECT_FALSE(subd.polygonSetUseUVs(missing, true));
    EXPECT_FALSE(MFnSubdNames::toMUint64(id, -1, 0, 0, 0, 0));

    // Converting at depth 0 returns the cage; its one face must carry the u values set above, in
    // corner order.
    MFnMesh cage = MeshUnder(NodeNamed(Mel("subdToPoly -format 0 -depth 0 sub").c_str()));
    MItMeshPolygon it(cage.object());
    MFloatArray fu, fv;
    ASSERT_TRUE(it.getUVs(fu, fv));
    EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), fu.items());
}

}  // namespace
