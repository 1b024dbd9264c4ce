// Shading networks as the bridge walks and builds them: a scripted scene read back through the
// interface classes, the shader attributes, and material creation with textures and switches.
#include "maya/MDGModifier.h"
#include "maya/MFloatArray.h"
#include "maya/MFloatPointArray.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MFnLambertShader.h"
#include "maya/MFnMesh.h"
#include "maya/MFnNumericData.h"
#include "maya/MFnSet.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya/MGlobal.h"
#include "maya/MIntArray.h"
#include "maya/MItDag.h"
#include "maya/MItMeshPolygon.h"
#include "maya/MObjectArray.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"
#include "maya/MStringArray.h"

#include "maya_test_util.h"

namespace {

class Shading : public MayaTest {};

// The node feeding a plug, null when none.
MObject Source(const MObject& node, const char* attribute) {
    MPlugArray plugs;
    // The flags ask for this plug's upstream ends only (as destination, not as source), and only
    // the first one found is used.
    MFnDependencyNode(node).findPlug(attribute).connectedTo(plugs, true, false);
    return plugs.length() ? plugs[0].node() : MObject();
}

// Reads a string-valued attribute into a std::string; the test uses it for file texture paths.
std::string Text(const MObject& node, const char* attribute) {
    MString s;
    MFnDependencyNode(node).findPlug(attribute).getValue(s);
    return s.asChar();
}

TEST_F(Shading, ScriptedWoodBoxReadsBackThroughTheInterface) {
    std::string error;
    // Builds the scene by running the scripted MEL file; on failure the host's error text is
    // printed with the assertion.
    ASSERT_TRUE(mayahost::SourceFile(CORVANE_TEST_DATA "/wood_box.mel", &error)) << error;

    // The only mesh, found by walking the whole DAG.
    std::vector<MDagPath> meshes;
    // Breadth-first over the whole DAG, so transforms and other shapes come through as well and
    // are filtered out below.
    for (MItDag it(MItDag::kBreadthFirst); !it.isDone(); it.next()) {
        MDagPath p;
        it.getPath(p);
        // Intermediate objects are skipped, so only a mesh that is not marked intermediate counts,
        // and exactly one such mesh must remain.
        if (p.apiType() == MFn::kMesh && !MFnDagNode(p).isIntermediateObject())
            meshes.push_back(p);
    }
    ASSERT_EQ(1u, meshes.size());
    MDagPath mesh = meshes[0];
    // parent(0) is the shape's first transform, which the script names woodBox.
    EXPECT_EQ(std::string("woodBox"), MFnDependencyNode(MFnDagNode(mesh).parent(0)).name().asChar());

    // World-space corners: x moved by 10.
    MFnMesh fn(mesh);
    // inclusiveMatrix combines the shape's whole path, so a point multiplied by it lands in world
    // space.
    MMatrix m = mesh.inclusiveMatrix();
    for (MItMeshPolygon it(mesh); !it.isDone(); it.next())
        for (unsigned int k = 0; k < it.polygonVertexCount(); ++k) {
            MPoint local;
            fn.getPoint(it.vertexIndex(static_cast<int>(k)), local, MSpace::kPostTransform);
            // Points are row vectors times the matrix, so translation comes from the bottom row; a
            // cube corner at x = -0.5 must end at 9.5 with y and z unchanged.
            MPoint world = local * m;
            EXPECT_TRUE(world.isEquivalent(MPoint(local.x + 10, local.y, local.z)));
            // The hand-made world point must agree with what the polygon iterator reports in world
            // space.
            EXPECT_TRUE(world.isEquivalent(it.point(static_cast<int>(k), MSpace::kWorld)));
        }

    // Both UV sets: the copy gets a planar layout of its own.
    MString flat("flat");
    MFloatArray u, v;
    MIntArray counts, ids;
    for (int i = 0; i < fn.numVertices(); ++i) {
        MPoint p;
        fn.getPoint(i, p);
        // Adding 0.5 maps a unit cube's -0.5..0.5 range to 0..1; a corner at x = -0.5, z = 0.5
        // gets u = 0, v = 1.
        u.append(static_cast<float>(p.x + 0.5));
        v.append(static_cast<float>(p.z + 0.5));
    }
    ASSERT_TRUE(fn.setUVs(u, v, &flat));
    // Face corners reuse their vertex ids as UV ids, which works because UV i was made from vertex
    // i above.
    for (int f = 0; f < fn.numPolygons(); ++f) {
        MIntArray corners;
        fn.getPolygonVertices(f, corners);
        counts.append(static_cast<int>(corners.length()));
        for (int c : corners.items())
            ids.append(c);
    }
    ASSERT_TRUE(fn.assignUVs(counts, ids, &flat));
    MString current;
    fn.getCurrentUVSetName(current);
    // Writing a second set leaves map1 as the current set.
    EXPECT_EQ(MString("map1"), current);
    MItMeshPolygon first(mesh);
    MFloatArray cu, cv, fu, fv;
    ASSERT_TRUE(first.getUVs(cu, cv, &current));
    ASSERT_TRUE(first.getUVs(fu, fv, &flat));
    // The first face's map1 values come from the script's layout.
    EXPECT_EQ((std::vector<float>{0.375f, 0.625f, 0.625f, 0.375f}), cu.items());
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f}), cv.items());
    // The first face's corners all sit at z = 0.5, so every v is 1, while u is 0 or 1 from x =
    // -0.5 or 0.5.
    EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 1.0f, 0.0f}), fu.items());
    EXPECT_EQ((std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}), fv.items());

    // Every face in woodSG.
    MObjectArray groups;
    MIntArray perFace;
    // Instance 0; perFace holds, for each face, an index into groups.
    ASSERT_TRUE(fn.getConnectedShaders(0, groups, perFace));
    ASSERT_EQ(1u, groups.length());
    // Six zeros: all six faces use groups[0] and none is unassigned.
    EXPECT_EQ((std::vector<int>(6, 0)), perFace.items());
    EXPECT_EQ(std::string("woodSG"), MFnDependencyNode(groups[0]).name().asChar());

    // The network as the shader export walks it.
    MObject shader = Source(groups[0], "surfaceShader");
    ASSERT_EQ(MFn::kBlinn, shader.apiType());
    MFnDependencyNode blinn(shader);
    EXPECT_TRUE(blinn.findPlug("color").isConnected());
    MObject color = Source(shader, "color");
    EXPECT_EQ(MFn::kFileTexture, color.apiType());
    EXPECT_EQ("maps/wood.tga", Text(color, "fileTextureName"));
    MObject bump = Source(shader, "normalCamera");
    EXPECT_EQ(MFn::kBump, bump.apiType());
    MObject bumpMap = Source(bump, "bumpValue");
    EXPECT_EQ(MFn::kFileTexture, bumpMap.apiType());
    EXPECT_EQ("maps/wood_bump.tga", Text(bumpMap, "fileTextureName"));
    // Source returns only the node, so the exact feeding plug (alpha, not colour) is checked here.
    MPlugArray feeding;
    MFnDependencyNode(bump).findPlug("bumpValue").connectedTo(feeding, true, false);
    EXPECT_EQ(MString("woodBumpMap.outAlpha"), feeding[0].name());

    // Unconnected attributes give their values.
    MObject data;
    // A colour attribute cannot be read as a single number; getValue fills a numeric data object
    // whose three floats are read through MFnNumericData.
    ASSERT_TRUE(blinn.findPlug("transparency").getValue(data));
    float r = 0, g = 0, b = 0;
    ASSERT_TRUE(MFnNumericData(data).getData(r, g, b));
    EXPECT_EQ(0.25f, r);
    EXPECT_EQ(0.5f, g);
    EXPECT_EQ(1.0f, b);
    EXPECT_FALSE(blinn.findPlug("transparency").isConnected());
    float eccentricity = 0;
    // A float attribute is read straight into a float.
    ASSERT_TRUE(blinn.findPlug("eccentricity").getValue(eccentricity));
    EXPECT_FLOAT_EQ(0.3f, eccentricity);
}

// Every attribute the shader export and import read and write, on every shader kind that has it.
TEST_F(Shading, ShadersCarryTheExportedAttributesWithTheirKinds) {
    // Says how each attribute's value is read in the switch below.
    enum Kind { Colour, Float, Short, Bool };
    // Each attribute lists the node types that must have it; every type not listed must lack it.
    // fileTextureName has an empty list, so findPlug must fail on all six types.
    const struct {
        const char* attribute;
        Kind kind;
        std::vector<const char*> types;
    } kAttributes[] = {
        {"normalCamera", Colour, {"lambert", "blinn", "phong", "phongE", "anisotropic", "bump2d"}},
        {"refractionLimit", Short, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"refractiveIndex", Float, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"mediumRefractiveIndex", Float, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"refractions", Bool, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"diffuse", Float, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"color", Colour, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"transparency", Colour, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"ambientColor", Colour, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"incandescence", Colour, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"translucence", Float, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"glowIntensity", Float, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"matteOpacity", Float, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"hideSource", Bool, {"lambert", "blinn", "phong", "phongE", "anisotropic"}},
        {"reflectionLimit", Short, {"blinn", "phong", "phongE", "anisotropic"}},
        {"specularColor", Colour, {"blinn", "phong", "phongE", "anisotropic"}},
        {"reflectivity", Float, {"blinn", "phong", "phongE", "anisotropic"}},
        {"reflectedColor", Colour, {"blinn", "phong", "phongE", "anisotropic"}},
        {"reflectionSpecularity", Float, {"blinn", "phong", "phongE", "anisotropic"}},
        {"eccentricity", Float, {"blinn"}},
        {"specularRollOff", Float, {"blinn"}},
        {"cosinePower", Float, {"phong"}},
        {"roughness", Float, {"phongE", "anisotropic"}},
        {"highlightSize", Float, {"phongE"}},
        {"whiteness", Colour, {"phongE"}},
        {"spreadX", Float, {"anisotropic"}},
        {"spreadY", Float, {"anisotropic"}},
        {"angle", Float, {"anisotropic"}},
        {"fresnelRefractiveIndex", Float, {"anisotropic"}},
        {"anisotropicReflectivity", Bool, {"anisotropic"}},
        {"bumpValue", Float, {"bump2d"}},
        {"fileTextureName", Float, {}},
    };
    // Each node type with the function-set type it must report and the shadingNode flag that
    // creates it; bump2d is made as a utility, the rest as shaders.
    const struct {
        const char* type;
        MFn::Type api;
        const char* flag;
    } kTypes[] = {{"lambert", MFn::kLambert, "asShader"},
                  {"blinn", MFn::kBlinn, "asShader"},
                  {"phong", MFn::kPhong, "asShader"},
                  {"phongE", MFn::kPhongE, "asShader"},
                  {"anisotropic", MFn::kAnisotropic, "asShader"},
                  {"bump2d", MFn::kBump, "asUtility"}};
    for (const auto& t : kTypes) {
        // Mel answers the created node's name, which is then looked up as an MObject.
        std::string name = Mel(std::string("shadingNode -") + t.flag + " " + t.type);
        MObject node = NodeNamed(name.c_str());
        EXPECT_EQ(t.api, node.apiType()) << t.type;
        MFnDependencyNode fn(node);
        for (const auto& a : kAttributes) {
            SCOPED_TRACE(std::string(t.type) + "." + a.attribute);
            // True when this type appears in the attribute's list.
            bool has = false;
            for (const char* ty : a.types)
                has = has || std::string(ty) == t.type;
            MStatus status;
            MPlug plug = fn.findPlug(a.attribute, &status);
            // Presence is checked both ways: findPlug must succeed exactly for listed types and
            // fail for the rest.
            ASSERT_EQ(has, bool(status));
            if (!has)
                continue;
            MObject data;
            float f = 0;
            short s = 0;
            bool b = false;
            switch (a.kind) {
            case Colour:
                // Colours come back as a data object holding three floats.
                EXPECT_TRUE(plug.getValue(data));
                EXPECT_EQ(MFnNumericData::k3Float, MFnNumericData(data).numericType());
                break;
            case Float:
                EXPECT_TRUE(plug.getValue(f));
                // A float must read as a float and must not come back as a data object, which
                // separates single values from compounds.
                EXPECT_FALSE(plug.getValue(data));
                break;
            case Short:
                EXPECT_TRUE(plug.getValue(s));
                break;
            case Bool:
                EXPECT_TRUE(plug.getValue(b));
                break;
            }
        }
    }
    // blinn1 is the Blinn made in the loop; the Lambert function set attaches to it as well.
    MFnLambertShader lambert(NodeNamed("blinn1"));
    ASSERT_TRUE(lambert.setColor(MColor(0.1f, 0.2f, 0.3f)));
    EXPECT_EQ(MColor(0.1f, 0.2f, 0.3f), lambert.color());
    // The diffuse coefficient is read untouched here, so 0.8 is the node's default value.
    EXPECT_FLOAT_EQ(0.8f, lambert.diffuseCoeff());
    MStatus status;
    // A bump2d node is not a Lambert-type shader, so attaching the function set must report
    // failure.
    MFnLambertShader notShader(NodeNamed("bump2d1"), &status);
    EXPECT_FALSE(status);
}

// The calls the material import makes: MEL for the nodes, the API for values and connections.
TEST_F(Shading, MaterialImportBuildsANetworkAndAssignsFaces) {
    MStringArray made;
    // The string array receives the command's result, here the new node's name; the final true
    // echoes the command.
    ASSERT_TRUE(MGlobal::executeCommand("shadingNode -asShader phongE", made, true));
    std::string shaderName = made[0].asChar();
    // An empty renderable set named after the shader plus SG; it becomes the shading group.
    ASSERT_TRUE(MGlobal::executeCommand(MString("sets -renderable true -noSurfaceShader true -empty -name ") +
                                            shaderName.c_str() + "SG",
                                        made, true));
    // The group's name shows the shader was named phongE1, which the following lines rely on.
    EXPECT_EQ(MString("phongE1SG"), made[0]);
    ASSERT_TRUE(MGlobal::executeCommand("connectAttr -f phongE1.outColor phongE1SG.surfaceShader", true));
    MObject shader = NodeNamed("phongE1");
    MFnDependencyNode fn(shader);
    // setName answers the name actually given; from here the MEL calls use skin.
    EXPECT_EQ(MString("skin"), fn.setName("skin"));

    // Colour values go through a data object.
    MObject data;
    MPlug transparency = fn.findPlug("transparency");
    // Colour values are written by reading the current value into a data object, changing it, then
    // setting it back on the plug.
    ASSERT_TRUE(transparency.getValue(data, MDGContext::fsNormal));
    MFnNumericData numbers(data);
    ASSERT_TRUE(numbers.setData(0.25f, 0.5f, 1.0f));
    ASSERT_TRUE(transparency.setValue(data));
    // getAttr prints the three components separated by spaces.
    EXPECT_EQ("0.25 0.5 1", Mel("getAttr skin.transparency"));

    // A file texture with its placement, attribute to attribute.
    ASSERT_TRUE(MGlobal::executeCommand("shadingNode -asTexture file;", made, true));
    ASSERT_TRUE(MGlobal::executeCommand("shadingNode -asUtility place2dTexture;", made, true));
    MObject file = NodeNamed("file1"), place = NodeNamed("place2dTexture1");
    MFnDependencyNode fileFn(file), placeFn(place);
    // The modifier only queues connections; nothing is connected until doIt.
    MDGModifier mod;
    // Each placement attribute goes to the file node's attribute of the same name.
    for (const char* a : {"coverage", "translateFrame", "rotateFrame", "mirror", "stagger", "wrapU", "wrapV", "repeatUV",
                          "offset", "rotateUV"})
        ASSERT_TRUE(mod.connect(place, placeFn.attribute(a), file, fileFn.attribute(a))) << a;
    // The UV outputs use different names on the two sides, so they are connected separately.
    ASSERT_TRUE(mod.connect(place, placeFn.attribute("outUV"), file, fileFn.attribute("uvCoord")));
    ASSERT_TRUE(mod.connect(place, placeFn.attribute("outUvFilterSize"), file, fileFn.attribute("uvFilterSize")));
    ASSERT_TRUE(mod.connect(file, fileFn.attribute("outColor"), shader, fn.attribute("color")));
    // The texture's alpha drives the shader's translucence, and its colour drives the colour.
    ASSERT_TRUE(mod.connect(file, fileFn.attribute("outAlpha"), shader, fn.attribute("translucence")));
    ASSERT_TRUE(mod.doIt());
    // Values on the file node are set directly, outside the modifier.
    ASSERT_TRUE(fileFn.findPlug("invert").setValue(true));
    ASSERT_TRUE(fileFn.findPlug("fileTextureName").setValue(MString("/tmp/TempImage0.tga")));

    // A bump node between a texture's alpha and the normal.
    ASSERT_TRUE(MGlobal::executeCommand("shadingNode -asUtility bump2d", made, true));
    MFnDependencyNode bump(NodeNamed(made[0].asChar()));
    MDGModifier bumpMod;
    // This connects plugs rather than attribute objects; only the bump output to the shader's
    // normal is made here.
    ASSERT_TRUE(bumpMod.connect(bump.findPlug("outNormal"), fn.findPlug("normalCamera")));
    ASSERT_TRUE(bumpMod.doIt());

    // A new mesh with two triangles; the first goes to the shader's group.
    TwoTriangles square;
    MFnMesh mesh;
    // With no parent given, create answers the new transform; mesh stays attached to the shape.
    MObject transform = mesh.create(4, 2, square.points, square.counts, square.connects);
    MDGModifier rename;
    rename.renameNode(transform, "pPrimitive1");
    ASSERT_TRUE(rename.doIt());
    MDagPath path;
    // The set member must be the path to the shape, not the transform.
    ASSERT_TRUE(MDagPath::getAPathTo(mesh.object(), path));
    MFnSingleIndexedComponent component;
    // A face component holding face 0 only.
    MObject faces = component.create(MFn::kMeshPolygonComponent);
    component.addElement(0);
    MPlugArray groups;
    // Flags reversed from Source: the downstream ends of outColor, where groups[0] is the shading
    // group connected earlier.
    ASSERT_TRUE(fn.findPlug("outColor").connectedTo(groups, false, true));
    ASSERT_TRUE(MFnSet(groups[0].node()).addMember(path, faces));
    MObjectArray shaders;
    MIntArray perFace;
    mesh.getConnectedShaders(0, shaders, perFace);
    // Face 0 maps to shaders[0]; face 1 belongs to no group and reads -1.
    EXPECT_EQ((std::vector<int>{0, -1}), perFace.items());
    // Exactly one node matches the pattern, the renamed transform.
    EXPECT_EQ("pPrimitive1", Mel("ls pPrimitive*"));
}

TEST_F(Shading, SwitchScriptHooksTexturesUpPerObject) {
    // Loads the script that defines the switch procedures, then makes two cubes, one shader and
    // two file textures.
    Mel("source \"Corvane\"; polyCube -n left; polyCube -n right; shadingNode -asShader lambert -n paint;"
        "shadingNode -asTexture file -n leftTex; shadingNode -asTexture file -n rightTex");
    // The kind passed to attachTextureToSwitch must match the switch type: 3 for the triple switch
    // on colours, 1 for the single switch on floats.
    const struct {
        const char* attribute;
        const char* switchType;
        int kind;
        const char* input;
    } kCases[] = {
        {"color", "tripleShadingSwitch", 3, "inTriple"},
        {"translucence", "singleShadingSwitch", 1, "inSingle"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.attribute);
        // Answers the name of the switch that now feeds the shader attribute.
        std::string sw = Mel(std::string("shadingSwitchHookUp paint ") + c.attribute);
        EXPECT_EQ(sw, Mel(std::string("shadingSwitchHookUp paint ") + c.attribute));  // already there
        MObject swNode = NodeNamed(sw.c_str());
        EXPECT_EQ(std::string(c.switchType), MFnDependencyNode(swNode).typeName().asChar());
        for (const char* obj : {"left", "right"}) {
            std::string tex = std::string(obj) + "Tex";
            // One texture per object, with the kind that matches this switch.
            Mel("attachTextureToSwitch " + sw + " " + tex + " " + std::to_string(c.kind) + " " + obj);
        }
        // The return value 0 is taken as failure for a kind that does not match the switch.
        EXPECT_EQ(0, mayahost::RunMel("attachTextureToSwitch " + sw + " leftTex 2 left"));  // wrong kind
        MPlugArray plugs;
        MFnDependencyNode(swNode).getConnections(plugs);
        // The order getConnections gives is relied on below: entry 3 is the second input's texture
        // slot and entry 2 is fed by a mesh.
        ASSERT_EQ(5u, plugs.length());
        EXPECT_EQ(MString(sw.c_str()) + ".input[1]." + c.input, plugs[3].name());
        MPlugArray from;
        plugs[3].connectedTo(from, true, false);
        // input[1] belongs to right, the second object attached.
        EXPECT_EQ(std::string("rightTex"), MFnDependencyNode(from[0].node()).name().asChar());
        plugs[2].connectedTo(from, true, false);
        EXPECT_EQ(MFn::kMesh, from[0].node().apiType());
    }
}

}  // namespace
