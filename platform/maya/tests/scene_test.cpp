// The scene behind the interface classes: DAG, matrices, names, plugs, the graph modifier,
// selection and set membership.
#include "maya/MDGModifier.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MFnMesh.h"
#include "maya/MFnNumericData.h"
#include "maya/MFnSet.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya/MGlobal.h"
#include "maya/MIntArray.h"
#include "maya/MItDag.h"
#include "maya/MItSelectionList.h"
#include "maya/MObjectArray.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"
#include "maya/MStringArray.h"

#include <vector>

#include "maya_test_util.h"

namespace {

// Collects the partial path name of every item from the iterator's current position to its end,
// leaving it done; callers reset it before walking again.
std::vector<std::string> Walk(MItDag& it) {
    std::vector<std::string> names;
    for (; !it.isDone(); it.next()) {
        MDagPath p;
        EXPECT_TRUE(it.getPath(p));
        names.push_back(p.partialPathName().asChar());
    }
    return names;
}

// Plug names in array order, so tests compare order as well as contents.
std::vector<std::string> Names(const MPlugArray& plugs) {
    std::vector<std::string> out;
    for (unsigned int i = 0; i < plugs.length(); ++i)
        out.push_back(plugs[i].name().asChar());
    return out;
}

class Scene : public MayaTest {
protected:
    // grp
    //   a (cube a, shape aShape)
    //   b (transform)
    //     c (sphere)
    void BuildGroup() {
        // -ch false leaves the cube without construction history; parent a b grp moves both under
        // grp, then c goes under b.
        Mel("createNode transform -n grp; polyCube -n a -ch false; createNode transform -n b;"
            "nurbsSphere -n c; parent a b grp; parent c b;");
    }
};

TEST_F(Scene, DagWalksVisitTheRootFirstInDepthOrBreadthOrder) {
    BuildGroup();
    MItDag it;
    ASSERT_TRUE(it.reset(NodeNamed("grp"), MItDag::kDepthFirst));
    // Depth first finishes a's subtree before b; breadth first lists grp's children a and b before
    // any grandchild.
    EXPECT_EQ((std::vector<std::string>{"grp", "a", "aShape", "b", "c", "cShape"}), Walk(it));
    ASSERT_TRUE(it.reset(PathNamed("grp"), MItDag::kBreadthFirst));
    EXPECT_EQ((std::vector<std::string>{"grp", "a", "b", "aShape", "c", "cShape"}), Walk(it));
    // With a kShape filter only shapes are returned, so the grp root itself is left out.
    ASSERT_TRUE(it.reset(NodeNamed("grp"), MItDag::kDepthFirst, MFn::kShape));
    EXPECT_EQ((std::vector<std::string>{"aShape", "cShape"}), Walk(it));

    // The whole DAG starts at the world, with the default cameras first.
    MItDag all(MItDag::kBreadthFirst);
    // The world root comes first with an empty partial name, then the four default cameras, then
    // grp.
    std::vector<std::string> names = Walk(all);
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ((std::vector<std::string>{"", "persp", "top", "front", "side", "grp"}),
              std::vector<std::string>(names.begin(), names.begin() + 6));
}

TEST_F(Scene, DagWalkSkipsNodesDeletedOnTheWayAndIgnoresNewOnes) {
    BuildGroup();
    MItDag it;
    it.reset(NodeNamed("grp"), MItDag::kDepthFirst);
    std::vector<std::string> seen;
    for (; !it.isDone(); it.next()) {
        MDagPath p;
        it.getPath(p);
        seen.push_back(p.partialPathName().asChar());
        // Deleting b drops b, c and cShape from the rest of the walk, and late, created and
        // parented under grp after the walk began, is never visited.
        if (seen.back() == "a") {
            Mel("delete b; polyCube -n late;");
            Mel("parent late grp");
        }
    }
    EXPECT_EQ((std::vector<std::string>{"grp", "a", "aShape"}), seen);
}

TEST_F(Scene, InclusiveMatrixComposesTransformsUpToTheWorld) {
    BuildGroup();
    Mel("setAttr grp.translate 10 0 0; setAttr b.rotate 0 90 0; setAttr b.scale 2 2 2; setAttr c.translate 0 1 0");
    MDagPath shape = PathNamed("cShape");
    // cShape's origin: moved up 1 by c, then scaled by b (so 2 up), rotated, then shifted by grp.
    MPoint origin = MPoint(0, 0, 0) * shape.inclusiveMatrix();
    EXPECT_TRUE(origin.isEquivalent(MPoint(10, 2, 0), 1e-9)) << origin.x << " " << origin.y << " " << origin.z;
    // b turns +x towards -z (90 degrees about y) and doubles it.
    MPoint x = MPoint(1, 0, 0) * shape.inclusiveMatrix();
    // Trace: (1,0,0) becomes (1,1,0) through c, (2,2,0) after b's scale, (0,2,-2) after the
    // quarter turn about y, and (10,2,-2) after grp.
    EXPECT_TRUE(x.isEquivalent(MPoint(10, 2, -2), 1e-9)) << x.x << " " << x.y << " " << x.z;
    // A vector ignores the translations, leaving only (0,0,-2).
    MVector v = MVector(1, 0, 0) * shape.inclusiveMatrix();
    EXPECT_TRUE(v.isEquivalent(MVector(0, 0, -2), 1e-9));
    // A shape adds no transform of its own, so its exclusive and inclusive matrices both equal c's
    // inclusive one.
    EXPECT_TRUE(shape.exclusiveMatrix().isEquivalent(PathNamed("c").inclusiveMatrix()));
    EXPECT_TRUE(shape.inclusiveMatrix().inverse().isEquivalent(
        PathNamed("c").inclusiveMatrix().inverse(), 1e-12));
    EXPECT_EQ("|grp|b|c|cShape", std::string(shape.fullPathName().asChar()));
    // Four path components: grp, b, c and cShape.
    EXPECT_EQ(4u, shape.length());
    // transform() on a shape path gives its parent transform, c.
    EXPECT_EQ(std::string("c"), MFnDependencyNode(shape.transform()).name().asChar());
}

TEST_F(Scene, NamesStayUniqueAndRenamingRaisesTheTrailingNumber) {
    const struct {
        const char* mel;
        const char* expected;
    } kCases[] = {
        {"shadingNode -asShader blinn", "blinn1"},
        {"shadingNode -asShader blinn", "blinn2"},
        {"shadingNode -asShader blinn -n skin", "skin"},
        {"shadingNode -asShader blinn -n skin", "skin1"},
        {"shadingNode -asShader blinn -n blinn2", "blinn3"},
        {"shadingNode -asShader blinn -n \"bad name|x\"", "bad_name_x"},
        {"rename skin1 skin", "skin1"},  // taken by another node: the nearest free name
    };
    // Trace: with blinn1 and blinn2 taken, asking for blinn2 raises the trailing number to blinn3;
    // a free name like skin is kept as given; the space and the | become underscores.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mel);
        EXPECT_EQ(c.expected, Mel(c.mel));
    }
    MFnDependencyNode fn(NodeNamed("skin1"));
    // blinn1 to blinn3 are taken, so setName raises the number to blinn4 and returns the name
    // actually given.
    EXPECT_EQ(std::string("blinn4"), fn.setName("blinn1").asChar());
    EXPECT_EQ(std::string("blinn"), fn.typeName().asChar());
}

// The default material and its shading group stay whatever is run: deleting or renaming them is
// refused, and new geometry still joins the group.
TEST_F(Scene, TheDefaultShadingNodesCannotBeDeletedOrRenamed) {
    // Each command must fail with an error naming the default node; the last one is refused whole,
    // which the ls check below confirms.
    for (const char* mel : {"delete initialShadingGroup", "rename initialShadingGroup other", "delete lambert1",
                            "rename lambert1 other", "polyCube -n box; delete box initialShadingGroup"}) {
        SCOPED_TRACE(mel);
        std::string error;
        EXPECT_EQ(0, mayahost::RunMel(mel, nullptr, &error));
        EXPECT_NE(std::string::npos, error.find("the default node")) << error;
    }
    // Shapes made after the refusals still join initialShadingGroup.
    Mel("polyPlane -n plane; nurbsSphere -n ball");
    MFnSet group(NodeNamed("initialShadingGroup"));
    EXPECT_TRUE(group.isMember(PathNamed("planeShape")));
    EXPECT_TRUE(group.isMember(PathNamed("ballShape")));
    EXPECT_EQ("box", Mel("ls box")) << "a refused delete deletes nothing";
}

TEST_F(Scene, PlugsFindAttributesByLongShortChildAndElementNames) {
    Mel("shadingNode -asShader blinn; shadingNode -asUtility tripleShadingSwitch");
    MFnDependencyNode blinn(NodeNamed("blinn1")), sw(NodeNamed("tripleShadingSwitch1"));
    // Long and short names reach both a compound and its child; an index on color is refused, a
    // child of input needs its element, and a negative index or a child of another attribute is
    // refused.
    const struct {
        MFnDependencyNode* node;
        const char* attribute;
        const char* name;  // nullptr: not found
    } kCases[] = {
        {&blinn, "color", "blinn1.color"},
        {&blinn, "c", "blinn1.color"},
        {&blinn, "colorR", "blinn1.colorR"},
        {&blinn, "cr", "blinn1.colorR"},
        {&blinn, "normalCamera", "blinn1.normalCamera"},
        {&blinn, "nosuch", nullptr},
        {&blinn, "color[0]", nullptr},
        {&sw, "input[3].inShape", "tripleShadingSwitch1.input[3].inShape"},
        {&sw, "input[3]", "tripleShadingSwitch1.input[3]"},
        {&sw, "inShape", nullptr},
        {&sw, "input[-1].inShape", nullptr},
        {&sw, "input[2].color", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.attribute);
        MStatus status;
        MPlug plug = c.node->findPlug(c.attribute, &status);
        // A successful status and a non-null plug must both match whether a name is expected.
        EXPECT_EQ(c.name != nullptr, bool(status));
        EXPECT_EQ(c.name == nullptr, plug.isNull());
        if (c.name) {
            EXPECT_EQ(std::string(c.name), plug.name().asChar());
        }
    }
}

TEST_F(Scene, PlugValuesConvertAmongScalarsAndRefuseOtherKinds) {
    Mel("shadingNode -asShader blinn; shadingNode -asTexture file");
    MFnDependencyNode blinn(NodeNamed("blinn1")), file(NodeNamed("file1"));

    short limit = 0;
    ASSERT_TRUE(blinn.findPlug("refractionLimit").getValue(limit));
    // refractionLimit starts at 6.
    EXPECT_EQ(6, limit);
    ASSERT_TRUE(blinn.findPlug("refractionLimit").setValue(70000));  // kept in 16 bits
    ASSERT_TRUE(blinn.findPlug("refractionLimit").getValue(limit));
    // 70000 wraps to 70000 - 65536 = 4464, the same value static_cast<short> gives.
    EXPECT_EQ(static_cast<short>(70000), limit);

    bool refractions = true;
    ASSERT_TRUE(blinn.findPlug("refractions").getValue(refractions));
    EXPECT_FALSE(refractions);
    // A boolean takes 2.5 as true, which reads back as the double 1.0.
    ASSERT_TRUE(blinn.findPlug("refractions").setValue(2.5));
    double d = 0;
    ASSERT_TRUE(blinn.findPlug("refractions").getValue(d));
    EXPECT_EQ(1.0, d);

    float ecc = 0;
    ASSERT_TRUE(blinn.findPlug("eccentricity").getValue(ecc));
    // eccentricity defaults to 0.3.
    EXPECT_FLOAT_EQ(0.3f, ecc);

    // A colour reads as a three-float data object, and its children as floats.
    MObject data;
    ASSERT_TRUE(blinn.findPlug("color").getValue(data));
    MFnNumericData numbers(data);
    EXPECT_EQ(MFnNumericData::k3Float, numbers.numericType());
    ASSERT_TRUE(numbers.setData(0.25f, 0.5f, 1.0f));
    // The modified data object is written back whole, so colorG then reads 0.5.
    ASSERT_TRUE(blinn.findPlug("color").setValue(data));
    float g = 0;
    ASSERT_TRUE(blinn.findPlug("colorG").getValue(g));
    EXPECT_FLOAT_EQ(0.5f, g);
    float a = 0, b = 0;
    EXPECT_FALSE(numbers.getData(a, b));  // two numbers from a three-number object

    MString text;
    ASSERT_TRUE(file.findPlug("fileTextureName").setValue("maps/wood.tga"));
    ASSERT_TRUE(file.findPlug("fileTextureName").getValue(text));
    EXPECT_EQ(MString("maps/wood.tga"), text);

    // Pairings that do not fit fail and leave the output alone.
    float untouched = 7.0f;
    // A compound or a string cannot be read as a float, and each failed read must leave the output
    // at 7.
    EXPECT_FALSE(blinn.findPlug("color").getValue(untouched));
    EXPECT_FALSE(file.findPlug("fileTextureName").getValue(untouched));
    EXPECT_EQ(7.0f, untouched);
    MObject single;
    EXPECT_FALSE(Mel("shadingNode -asUtility bump2d").empty());
    // A scalar plug does not read as a data object, and the output stays null.
    EXPECT_FALSE(MFnDependencyNode(NodeNamed("bump2d1")).findPlug("bumpValue").getValue(single));
    EXPECT_TRUE(single.isNull());
    // Neither text nor a two-float object can be written into a three-float colour.
    EXPECT_FALSE(blinn.findPlug("color").setValue(MString("red")));
    MFnNumericData two;
    EXPECT_FALSE(blinn.findPlug("color").setValue(two.create(MFnNumericData::k2Float)));
}

TEST_F(Scene, ConnectionsAreSeenFromBothEndsAndListedInAttributeOrder) {
    Mel("polyCube -n box -ch false; polyCube -n other -ch false; shadingNode -asTexture file -n tex;"
        "shadingNode -asTexture file -n tex2; shadingNode -asShader blinn -n mat;");
    // RunMel returns 0 because the procedure is not defined until the script is sourced.
    EXPECT_FALSE(mayahost::RunMel("shadingSwitchHookUp mat color"));  // the script is not sourced yet
    // tex goes to box's entry, tex2 to other's entry, then tex2 is attached to box's entry in
    // place of tex.
    Mel("source \"Corvane\"; shadingSwitchHookUp mat color; attachTextureToSwitch tripleShadingSwitch1 tex 3 box;"
        "attachTextureToSwitch tripleShadingSwitch1 tex2 3 other; attachTextureToSwitch tripleShadingSwitch1 tex2 3 box;");

    MFnDependencyNode mat(NodeNamed("mat"));
    MPlugArray plugs;
    EXPECT_TRUE(mat.findPlug("color").connectedTo(plugs, true, false));
    // mat.color has exactly one source, the switch output, and feeds nothing, so the
    // destination-side query fails.
    EXPECT_EQ(std::vector<std::string>{"tripleShadingSwitch1.output"}, Names(plugs));
    EXPECT_FALSE(mat.findPlug("color").connectedTo(plugs, false, true));
    EXPECT_TRUE(mat.findPlug("color").isConnected());
    EXPECT_FALSE(mat.findPlug("transparency").isConnected());

    // Each entry's shape plug comes before its texture plug; box kept entry 0 and now has tex2.
    MFnDependencyNode sw(NodeNamed("tripleShadingSwitch1"));
    ASSERT_TRUE(sw.getConnections(plugs));
    EXPECT_EQ((std::vector<std::string>{"tripleShadingSwitch1.input[0].inShape", "tripleShadingSwitch1.input[0].inTriple",
                                        "tripleShadingSwitch1.input[1].inShape", "tripleShadingSwitch1.input[1].inTriple",
                                        "tripleShadingSwitch1.output"}),
              Names(plugs));
    MPlugArray from;
    // Entry 0's shape plug is fed by boxShape.message and its texture plug by tex2.outColor.
    ASSERT_TRUE(plugs[0].connectedTo(from, true, false));
    EXPECT_EQ(std::vector<std::string>{"boxShape.message"}, Names(from));
    ASSERT_TRUE(plugs[1].connectedTo(from, true, false));
    EXPECT_EQ(std::vector<std::string>{"tex2.outColor"}, Names(from));
    // Once tex2 took its place, tex feeds no plug at all.
    EXPECT_TRUE(MFnDependencyNode(NodeNamed("tex")).findPlug("outColor").connectedTo(from, false, true) == false);
}

TEST_F(Scene, ModifierConnectsRenamesAndRefusesAFedDestination) {
    Mel("shadingNode -asShader blinn -n mat; shadingNode -asTexture file -n a; shadingNode -asTexture file -n b");
    MFnDependencyNode mat(NodeNamed("mat")), a(NodeNamed("a")), b(NodeNamed("b"));

    MDGModifier mod;
    // A string attribute cannot feed a colour and a null plug is refused; both fail when queued,
    // before doIt.
    EXPECT_FALSE(mod.connect(a.findPlug("fileTextureName"), mat.findPlug("color")));  // text into colour
    EXPECT_FALSE(mod.connect(MPlug(), mat.findPlug("color")));
    // The node-and-attribute overload queues a connection just like the plug overload.
    ASSERT_TRUE(mod.connect(NodeNamed("a"), a.attribute("outColor"), NodeNamed("mat"), mat.attribute("color")));
    ASSERT_TRUE(mod.connect(a.findPlug("outAlpha"), mat.findPlug("translucence")));
    // Renaming b to the taken name mat is queued, and doIt turns it into mat1.
    ASSERT_TRUE(mod.renameNode(NodeNamed("b"), "mat"));
    ASSERT_TRUE(mod.doIt());
    EXPECT_EQ(std::string("mat1"), b.name().asChar());
    EXPECT_TRUE(mat.findPlug("color").isConnected());

    MDGModifier again;
    ASSERT_TRUE(again.connect(a.findPlug("outColor"), mat.findPlug("color")));  // the same pair
    ASSERT_TRUE(again.connect(b.findPlug("outColor"), mat.findPlug("color")));  // another source
    // Both connections queue, but doIt fails because color would get a second source, and the
    // existing a.outColor link stays the only one.
    EXPECT_FALSE(again.doIt());
    MPlugArray plugs;
    mat.findPlug("color").connectedTo(plugs, true, false);
    EXPECT_EQ(std::vector<std::string>{"a.outColor"}, Names(plugs));

    // MEL's connectAttr replaces only when forced.
    EXPECT_EQ(0, mayahost::RunMel("connectAttr mat1.outColor mat.color"));
    Mel("connectAttr -f mat1.outColor mat.color");
    mat.findPlug("color").connectedTo(plugs, true, false);
    EXPECT_EQ(std::vector<std::string>{"mat1.outColor"}, Names(plugs));
}

TEST_F(Scene, SelectionListsResolveNamesPathsWildcardsAndFaces) {
    BuildGroup();
    MSelectionList list;
    // Full and partial paths to c both resolve and both stay in the list; a|c fails since c is not
    // under a.
    ASSERT_TRUE(list.add("|grp|b|c"));
    ASSERT_TRUE(list.add("b|c"));
    EXPECT_FALSE(list.add("a|c"));
    EXPECT_FALSE(list.add("nosuch"));
    ASSERT_TRUE(list.add("a*"));  // a, aShape
    // Faces 1 to 3 exist on the six-face cube; a range reaching 9 goes past them, and a
    // non-numeric index fails.
    ASSERT_TRUE(list.add("a.f[1:3]"));
    EXPECT_FALSE(list.add("a.f[4:9]"));
    EXPECT_FALSE(list.add("a.f[x]"));
    // Five entries: c twice, a, aShape and the face range, which resolves to the shape.
    ASSERT_EQ(5u, list.length());
    MStringArray strings;
    list.getSelectionStrings(strings);
    std::vector<std::string> got;
    for (unsigned int i = 0; i < strings.length(); ++i)
        got.push_back(strings[i].asChar());
    EXPECT_EQ((std::vector<std::string>{"c", "c", "a", "aShape", "aShape.f[1:3]"}), got);

    MDagPath path;
    MObject component;
    // Entry 4 is the face range; its component lists faces 1, 2 and 3.
    ASSERT_TRUE(list.getDagPath(4, path, component));
    EXPECT_EQ(std::string("aShape"), path.partialPathName().asChar());
    MFnSingleIndexedComponent faces(component);
    MIntArray elements;
    faces.getElements(elements);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), elements.items());

    MSelectionList shaders;
    shaders.add("initialShadingGroup");
    // A shading group is not a DAG node, so only getDependNode succeeds; its type is a shading
    // engine that also has the set function set.
    EXPECT_FALSE(shaders.getDagPath(0, path));
    MObject node;
    EXPECT_TRUE(shaders.getDependNode(0, node));
    EXPECT_EQ(MFn::kShadingEngine, node.apiType());
    EXPECT_TRUE(node.hasFn(MFn::kSet));
}

TEST_F(Scene, ActiveSelectionFollowsTheListAdjustments) {
    BuildGroup();
    auto active = [] {
        MSelectionList l;
        MGlobal::getActiveSelectionList(l);
        MStringArray s;
        l.getSelectionStrings(s);
        std::vector<std::string> out;
        for (unsigned int i = 0; i < s.length(); ++i)
            out.push_back(s[i].asChar());
        return out;
    };
    ASSERT_TRUE(MGlobal::selectByName("a", MGlobal::kAddToList));
    ASSERT_TRUE(MGlobal::selectByName("b", MGlobal::kAddToList));
    // Unlike MSelectionList::add above, adding to the active list skips an item already there.
    ASSERT_TRUE(MGlobal::selectByName("a", MGlobal::kAddToList));  // no duplicate
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), active());
    // XOR removes a because it was selected.
    ASSERT_TRUE(MGlobal::selectByName("a", MGlobal::kXORWithList));
    EXPECT_EQ((std::vector<std::string>{"b"}), active());
    // An unknown name fails even when replacing, and the selection stays as it was.
    EXPECT_FALSE(MGlobal::selectByName("nosuch", MGlobal::kReplaceList));
    EXPECT_EQ((std::vector<std::string>{"b"}), active());
    Mel("select -add a.f[0] a.f[2]");
    // Faces are added as components of the shape, one entry each.
    EXPECT_EQ((std::vector<std::string>{"b", "aShape.f[0]", "aShape.f[2]"}), active());

    MSelectionList copy;
    MGlobal::getActiveSelectionList(copy);
    ASSERT_TRUE(MGlobal::clearSelectionList());
    EXPECT_TRUE(active().empty());
    // The copy survives the clear, so setting it back restores all three entries.
    MGlobal::setActiveSelectionList(copy);
    EXPECT_EQ(3u, active().size());

    // The iterator filters by kind and hands out the face component.
    MItSelectionList it(copy, MFn::kMesh);
    // Only the mesh component passes the kMesh filter; b is skipped, and after one item the
    // iterator is done.
    ASSERT_FALSE(it.isDone());
    MDagPath path;
    MObject component;
    it.getDagPath(path, component);
    EXPECT_EQ(std::string("aShape"), path.partialPathName().asChar());
    EXPECT_EQ(MFn::kMeshPolygonComponent, component.apiType());
    it.next();
    EXPECT_TRUE(it.isDone());

    // Deleting takes the object out of the selection, its connections and its sets.
    ASSERT_TRUE(MGlobal::removeFromModel(NodeNamed("grp")));
    EXPECT_TRUE(active().empty());
    EXPECT_TRUE(NodeNamed("aShape").isNull());
    EXPECT_EQ("", Mel("sets -q initialShadingGroup"));
    EXPECT_FALSE(MGlobal::removeFromModel(MObject()));
}

TEST_F(Scene, MovingFacesBetweenShadingGroupsShowsInConnectedShaders) {
    // Two empty renderable groups; forceElement puts the whole box into sgA.
    Mel("polyCube -n box; sets -renderable true -noSurfaceShader true -empty -name sgA;"
        "sets -renderable true -noSurfaceShader true -empty -name sgB; sets -e -forceElement sgA box");
    MDagPath box = PathNamed("boxShape");
    MFnSet a(NodeNamed("sgA")), b(NodeNamed("sgB"));
    MFnSingleIndexedComponent fn;
    MObject faces = fn.create(MFn::kMeshPolygonComponent);
    for (int f : {0, 1, 2})
        fn.addElement(f);

    // The faces belong to sgA: sgB refuses them until they leave.
    EXPECT_FALSE(b.addMember(box, faces));
    ASSERT_TRUE(a.removeMember(box, faces));
    ASSERT_TRUE(b.addMember(box, faces));

    MObjectArray groups;
    MIntArray perFace;
    // perFace indexes into groups: faces 0 to 2 map to 1, sgB, and faces 3 to 5 to 0, sgA.
    ASSERT_TRUE(MFnMesh(box).getConnectedShaders(0, groups, perFace));
    ASSERT_EQ(2u, groups.length());
    EXPECT_EQ(std::string("sgA"), MFnDependencyNode(groups[0]).name().asChar());
    EXPECT_EQ(std::string("sgB"), MFnDependencyNode(groups[1]).name().asChar());
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0, 0, 0}), perFace.items());

    EXPECT_TRUE(b.isMember(box, faces));
    // sgB holds faces of the box, not the whole box.
    EXPECT_FALSE(b.isMember(box));
    MSelectionList members;
    // With flattening, sgA's remaining members read as faces 3 to 5.
    a.getMembers(members, true);
    MStringArray s;
    members.getSelectionStrings(s);
    ASSERT_EQ(1u, s.length());
    EXPECT_EQ(MString("boxShape.f[3:5]"), s[0]);

    // A face the mesh does not have is refused; removing all faces leaves the group empty.
    MObject bad = fn.create(MFn::kMeshPolygonComponent);
    // fn now works on the new component bad; face 6 lies past the cube's last face, 5.
    fn.addElement(6);
    EXPECT_FALSE(a.addMember(box, bad));
    // Removing the box from sgB takes faces 0 to 2 with it, so they map to -1, no group.
    ASSERT_TRUE(b.removeMember(box));
    ASSERT_TRUE(MFnMesh(box).getConnectedShaders(0, groups, perFace));
    EXPECT_EQ((std::vector<int>{-1, -1, -1, 0, 0, 0}), perFace.items());
    // The box has no instance 1, so the call fails.
    EXPECT_FALSE(MFnMesh(box).getConnectedShaders(1, groups, perFace));
}

TEST_F(Scene, FunctionSetsRefuseObjectsOfOtherKinds) {
    Mel("polyCube -n box; shadingNode -asShader blinn");
    MStatus status;
    // A function set given an object of the wrong kind fails its status and holds a null object.
    MFnMesh mesh(NodeNamed("box"), &status);  // a transform
    EXPECT_FALSE(status);
    EXPECT_TRUE(mesh.object().isNull());
    MFnDagNode dag(NodeNamed("blinn1"), &status);
    EXPECT_FALSE(status);
    MFnSet set(NodeNamed("blinn1"), &status);
    EXPECT_FALSE(status);
    EXPECT_FALSE(set.addMember(PathNamed("box")));
    MFnDependencyNode dep(NodeNamed("blinn1"), &status);
    EXPECT_TRUE(status);
    EXPECT_EQ(std::string("kBlinn"), dep.object().apiTypeStr());
    // blinn also counts as a lambert, but not as a DAG node.
    EXPECT_TRUE(dep.object().hasFn(MFn::kLambert));
    EXPECT_FALSE(dep.object().hasFn(MFn::kDagNode));

    MObject gone = NodeNamed("blinn1");
    Mel("delete blinn1");
    // Deleting the node nulls the MObject already held, and the function set still bound to it
    // fails to return a name.
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(MFn::kInvalid, gone.apiType());
    EXPECT_FALSE(dep.name(&status).length());
    EXPECT_FALSE(status);
}

}  // namespace
