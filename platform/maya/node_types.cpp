// The node types the host knows, with the attributes each offers.
#include "scene_internal.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace mayaimpl {

namespace {

// Assembles one NodeType step by step: each helper appends AttrSpec entries to t_.attrs and
// returns *this, so calls can be chained, and build() hands the finished type out. An attribute's
// identity is its position in attrs, so the order of calls decides every index, including the
// parent indices that children store.
class TypeBuilder {
public:
    // The constructor seeds both the fns list and the first attributes. For example,
    // TypeBuilder("transform", kTransform, {}, true) gives fns {kTransform, kDependencyNode,
    // kDagNode} and attrs message(0), visibility(1), intermediateObject(2) before translate is
    // added at index 3.
    TypeBuilder(std::string name, MFn::Type api, std::initializer_list<MFn::Type> fns, bool dag = false,
                bool shape = false) {
        t_.name = std::move(name);
        t_.apiType = api;
        // Caller-supplied fns come first, then the type's own api, so hasFn also answers true for
        // the listed base kinds; blinn passes {kLambert, kReflect} and so matches kLambert.
        t_.fns.assign(fns);
        t_.fns.push_back(api);
        // Every type gets kDependencyNode, while kDagNode and kShape are added only when the
        // matching flag is set.
        t_.fns.push_back(MFn::kDependencyNode);
        if (dag)
            t_.fns.push_back(MFn::kDagNode);
        if (shape)
            t_.fns.push_back(MFn::kShape);
        t_.dag = dag;
        t_.shape = shape;
        // Added before anything else, so "message" is always attribute 0 of every type built here.
        scalar("message", "msg", AttrKind::Message);
        // DAG types also get visibility, defaulting to 1.0 (on), and intermediateObject,
        // defaulting to 0, right after message.
        if (dag) {
            scalar("visibility", "v", AttrKind::Bool, 1.0);
            scalar("intermediateObject", "io", AttrKind::Bool);
        }
    }

    // Appends a single-value attribute whose default sits in def[0]; other def slots keep whatever
    // AttrSpec gives them. With kinds such as Message or Geometry, def goes unused apart from
    // being stored.
    TypeBuilder& scalar(const char* name, const char* shortName, AttrKind kind, double def = 0.0) {
        AttrSpec a;
        a.name = name;
        a.shortName = shortName;
        a.kind = kind;
        a.def[0] = def;
        t_.attrs.push_back(a);
        return *this;
    }
    // String attributes keep their default in defText, not in def, and their kind is always
    // String.
    TypeBuilder& text(const char* name, const char* shortName, const char* def = "") {
        AttrSpec a;
        a.name = name;
        a.shortName = shortName;
        a.kind = AttrKind::String;
        a.defText = def;
        t_.attrs.push_back(a);
        return *this;
    }
    // A two- or three-number attribute with one child per number, named name + suffix.
    TypeBuilder& multi(const char* name, const char* shortName, AttrKind kind, std::initializer_list<double> def,
                       std::initializer_list<const char*> suffixes) {
        // The parent is pushed first and its children follow right after it, in suffix order.
        AttrSpec a;
        a.name = name;
        a.shortName = shortName;
        a.kind = kind;
        // The defaults are copied into a.def in order, so each child below can take its own
        // default from the slot matching its position.
        std::copy(def.begin(), def.end(), a.def);
        // The parent's index is taken before push_back, so it equals the parent's position once
        // pushed; each child stores it to find its parent.
        int parent = static_cast<int>(t_.attrs.size());
        t_.attrs.push_back(a);
        int i = 0;
        for (const char* s : suffixes) {
            AttrSpec c;
            c.name = std::string(name) + s;
            // A child's short name is the parent's short name plus the lowercased first letter of
            // the suffix. For example, color("color", "c", ...) yields children colorR/cr,
            // colorG/cg, colorB/cb, and vec3("translate", "t", ...) yields tx, ty, tz.
            c.shortName = std::string(shortName) + static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
            // Double3 children are Double; both Float3 and Float2 children are Float.
            c.kind = kind == AttrKind::Double3 ? AttrKind::Double : AttrKind::Float;
            c.parent = parent;
            // component is the child's position within the parent (0 for R/X/U, 1 for G/Y/V, 2 for
            // B/Z).
            c.component = i;
            c.def[0] = a.def[i];
            t_.attrs.push_back(c);
            ++i;
        }
        return *this;
    }
    TypeBuilder& color(const char* name, const char* shortName, double r, double g, double b) {
        return multi(name, shortName, AttrKind::Float3, {r, g, b}, {"R", "G", "B"});
    }
    TypeBuilder& vec3(const char* name, const char* shortName, double x, double y, double z) {
        return multi(name, shortName, AttrKind::Double3, {x, y, z}, {"X", "Y", "Z"});
    }
    TypeBuilder& uv(const char* name, const char* shortName, double u, double v) {
        return multi(name, shortName, AttrKind::Float2, {u, v}, {"U", "V"});
    }
    // An array of compound elements whose children are stored per element.
    TypeBuilder& compoundArray(const char* name, const char* shortName,
                               std::initializer_list<std::pair<const char*, AttrKind>> children) {
        // The parent is marked array, but its children are not. Each child uses its full name as
        // its short name and gets no component index or default.
        AttrSpec a;
        a.name = name;
        a.shortName = shortName;
        a.kind = AttrKind::Compound;
        a.array = true;
        // As in multi, this is the parent's index as it will be after push_back; the children that
        // follow point back to it.
        int parent = static_cast<int>(t_.attrs.size());
        t_.attrs.push_back(a);
        for (const auto& [childName, kind] : children) {
            AttrSpec c;
            c.name = childName;
            c.shortName = childName;
            c.kind = kind;
            c.parent = parent;
            t_.attrs.push_back(c);
        }
        return *this;
    }

    // Adds the shared shading inputs and outputs used by lambert and by every shader type built on
    // it. It is called before reflect() and before any type-specific attributes, so these come at
    // the same indices in each of those types.
    TypeBuilder& lambert() {
        color("normalCamera", "n", 0, 0, 0);
        // The short name "rdl" is used here, and reflect() uses "rdl2" for reflectionLimit.
        // Because find() returns the first short-name match, two equal short names would make the
        // later one unreachable by short name.
        scalar("refractionLimit", "rdl", AttrKind::Short, 6);
        scalar("refractiveIndex", "rfi", AttrKind::Float, 1);
        scalar("mediumRefractiveIndex", "mrfi", AttrKind::Float, 1);
        scalar("refractions", "rfn", AttrKind::Bool, 0);
        scalar("diffuse", "dc", AttrKind::Float, 0.8);
        color("color", "c", 0.5, 0.5, 0.5);
        color("transparency", "it", 0, 0, 0);
        color("ambientColor", "ac", 0, 0, 0);
        color("incandescence", "ic", 0, 0, 0);
        scalar("translucence", "tc", AttrKind::Float, 0);
        scalar("glowIntensity", "gi", AttrKind::Float, 0);
        scalar("matteOpacity", "mog", AttrKind::Float, 1);
        scalar("hideSource", "hs", AttrKind::Bool, 0);
        color("outColor", "oc", 0, 0, 0);
        color("outTransparency", "ot", 0, 0, 0);
        return *this;
    }
    // Adds the reflective attributes on top of lambert(). blinn, phong, phongE and anisotropic
    // call it, and each also lists kReflect in its fns.
    TypeBuilder& reflect() {
        scalar("reflectionLimit", "rdl2", AttrKind::Short, 1);
        color("specularColor", "sc", 0.5, 0.5, 0.5);
        scalar("reflectivity", "rfl", AttrKind::Float, 0.5);
        color("reflectedColor", "rc", 0, 0, 0);
        scalar("reflectionSpecularity", "rsp", AttrKind::Float, 1);
        return *this;
    }
    // Placement inputs shared by file textures and place2dTexture nodes.
    TypeBuilder& placement() {
        // coverage and the other uv() calls each add a Float2 parent plus two Float children, for
        // example coverageU/covu and coverageV/covv, both defaulting to 1.
        uv("coverage", "cov", 1, 1);
        uv("translateFrame", "tf", 0, 0);
        scalar("rotateFrame", "rf", AttrKind::Float, 0);
        scalar("mirror", "mi", AttrKind::Bool, 0);
        scalar("stagger", "s", AttrKind::Bool, 0);
        scalar("wrapU", "wu", AttrKind::Bool, 1);
        scalar("wrapV", "wv", AttrKind::Bool, 1);
        uv("repeatUV", "re", 1, 1);
        uv("offset", "of", 0, 0);
        scalar("rotateUV", "ro", AttrKind::Float, 0);
        return *this;
    }

    // Moves t_ out, so the builder is used up afterwards. Every call site here builds on a
    // temporary and calls this last.
    NodeType build() { return std::move(t_); }

private:
    // The type being assembled; each helper writes into it until build() moves it out.
    NodeType t_;
};

// Makes the full list of known types in a fixed order. FindNodeType scans this list and returns
// the first name match, so every name pushed here should be distinct.
std::vector<NodeType> BuildTypes() {
    std::vector<NodeType> types;
    // world is a DAG node but not a shape, so it has only message, visibility and
    // intermediateObject.
    types.push_back(TypeBuilder("world", MFn::kWorld, {}, true).build());
    types.push_back(TypeBuilder("transform", MFn::kTransform, {}, true)
                        .vec3("translate", "t", 0, 0, 0)
                        .vec3("rotate", "r", 0, 0, 0)
                        .vec3("scale", "s", 1, 1, 1)
                        .build());
    // Shape types pass both dag and shape, so their fns end with kDependencyNode, kDagNode,
    // kShape.
    types.push_back(TypeBuilder("mesh", MFn::kMesh, {}, true, true)
                        .scalar("inMesh", "i", AttrKind::Geometry)
                        .scalar("outMesh", "o", AttrKind::Geometry)
                        .build());
    types.push_back(TypeBuilder("nurbsSurface", MFn::kNurbsSurface, {}, true, true)
                        .scalar("create", "cr", AttrKind::Geometry)
                        .scalar("local", "l", AttrKind::Geometry)
                        .build());
    types.push_back(TypeBuilder("subdiv", MFn::kSubdiv, {}, true, true)
                        .scalar("create", "cr", AttrKind::Geometry)
                        .scalar("outSubdiv", "os", AttrKind::Geometry)
                        .build());
    types.push_back(TypeBuilder("camera", MFn::kCamera, {}, true, true)
                        .scalar("focalLength", "fl", AttrKind::Double, 35)
                        .build());
    // The two light types list kLight in fns, so hasFn(kLight) is true for both.
    types.push_back(TypeBuilder("pointLight", MFn::kPointLight, {MFn::kLight}, true, true)
                        .color("color", "cl", 1, 1, 1)
                        .scalar("intensity", "in", AttrKind::Float, 1)
                        .build());
    types.push_back(TypeBuilder("directionalLight", MFn::kDirectionalLight, {MFn::kLight}, true, true)
                        .color("color", "cl", 1, 1, 1)
                        .scalar("intensity", "in", AttrKind::Float, 1)
                        .build());
    types.push_back(TypeBuilder("objectSet", MFn::kSet, {}).build());
    // Listing kSet lets shadingEngine answer hasFn(kSet) like objectSet does. Its shader inputs
    // are colour triples, each with three Float children.
    types.push_back(TypeBuilder("shadingEngine", MFn::kShadingEngine, {MFn::kSet})
                        .color("surfaceShader", "ss", 0, 0, 0)
                        .color("volumeShader", "vs", 0, 0, 0)
                        .color("displacementShader", "ds", 0, 0, 0)
                        .build());
    types.push_back(TypeBuilder("lambert", MFn::kLambert, {}).lambert().build());
    // blinn gets message, the lambert block, the reflect block, then eccentricity and
    // specularRollOff, in that order.
    types.push_back(TypeBuilder("blinn", MFn::kBlinn, {MFn::kLambert, MFn::kReflect})
                        .lambert()
                        .reflect()
                        .scalar("eccentricity", "ec", AttrKind::Float, 0.3)
                        .scalar("specularRollOff", "sro", AttrKind::Float, 0.7)
                        .build());
    types.push_back(TypeBuilder("phong", MFn::kPhong, {MFn::kLambert, MFn::kReflect})
                        .lambert()
                        .reflect()
                        .scalar("cosinePower", "cp", AttrKind::Float, 20)
                        .build());
    types.push_back(TypeBuilder("phongE", MFn::kPhongE, {MFn::kLambert, MFn::kReflect})
                        .lambert()
                        .reflect()
                        .scalar("roughness", "rg", AttrKind::Float, 0.5)
                        .scalar("highlightSize", "hs2", AttrKind::Float, 0.5)
                        .color("whiteness", "wn", 0.5, 0.5, 0.5)
                        .build());
    types.push_back(TypeBuilder("anisotropic", MFn::kAnisotropic, {MFn::kLambert, MFn::kReflect})
                        .lambert()
                        .reflect()
                        .scalar("spreadX", "sx", AttrKind::Float, 13)
                        .scalar("spreadY", "sy", AttrKind::Float, 3)
                        .scalar("roughness", "rg", AttrKind::Float, 0.7)
                        .scalar("angle", "a", AttrKind::Float, 0)
                        .scalar("fresnelRefractiveIndex", "fri", AttrKind::Float, 6)
                        .scalar("anisotropicReflectivity", "arf", AttrKind::Bool, 1)
                        .build());
    // The compound array "inputs" sits at index 1, right after message, with its children "color"
    // and "transparency" at 2 and 3; outColor follows them.
    types.push_back(TypeBuilder("layeredShader", MFn::kLayeredShader, {})
                        .compoundArray("inputs", "cs", {{"color", AttrKind::Float3}, {"transparency", AttrKind::Float3}})
                        .color("outColor", "oc", 0, 0, 0)
                        .color("outTransparency", "ot", 0, 0, 0)
                        .build());
    // fileTextureName is the only String attribute built here; its default is the text() default.
    types.push_back(TypeBuilder("file", MFn::kFileTexture, {})
                        .text("fileTextureName", "ftn")
                        .scalar("invert", "i", AttrKind::Bool)
                        .placement()
                        .uv("uvCoord", "uv", 0, 0)
                        .uv("uvFilterSize", "fs", 0, 0)
                        .color("outColor", "oc", 0, 0, 0)
                        .scalar("outAlpha", "oa", AttrKind::Float)
                        .uv("outUV", "ouv", 0, 0)
                        .build());
    types.push_back(TypeBuilder("place2dTexture", MFn::kPlace2dTexture, {})
                        .placement()
                        .uv("outUV", "ouv", 0, 0)
                        .uv("outUvFilterSize", "ofs", 0, 0)
                        .build());
    types.push_back(TypeBuilder("bump2d", MFn::kBump, {})
                        .scalar("bumpValue", "bv", AttrKind::Float)
                        .scalar("bumpDepth", "bd", AttrKind::Float, 1)
                        .color("normalCamera", "n", 0, 0, 0)
                        .color("outNormal", "o", 0, 0, 0)
                        .build());
    // Each switch element pairs an inShape message with a value whose kind sets the switch's
    // width: Float, Float2 or Float3. The default and output attributes use the same width.
    types.push_back(TypeBuilder("singleShadingSwitch", MFn::kSingleShadingSwitch, {})
                        .compoundArray("input", "i", {{"inShape", AttrKind::Message}, {"inSingle", AttrKind::Float}})
                        .scalar("default", "def", AttrKind::Float)
                        .scalar("output", "out", AttrKind::Float)
                        .build());
    types.push_back(TypeBuilder("doubleShadingSwitch", MFn::kDoubleShadingSwitch, {})
                        .compoundArray("input", "i", {{"inShape", AttrKind::Message}, {"inDouble", AttrKind::Float2}})
                        .uv("default", "def", 0, 0)
                        .uv("output", "out", 0, 0)
                        .build());
    types.push_back(TypeBuilder("tripleShadingSwitch", MFn::kTripleShadingSwitch, {})
                        .compoundArray("input", "i", {{"inShape", AttrKind::Message}, {"inTriple", AttrKind::Float3}})
                        .color("default", "def", 0, 0, 0)
                        .color("output", "out", 0, 0, 0)
                        .build());
    types.push_back(TypeBuilder("layeredTexture", MFn::kLayeredTexture, {})
                        .compoundArray("inputs", "cs", {{"color", AttrKind::Float3}, {"alpha", AttrKind::Float}})
                        .color("outColor", "oc", 0, 0, 0)
                        .scalar("outAlpha", "oa", AttrKind::Float)
                        .build());
    types.push_back(TypeBuilder("polyCube", MFn::kPolyCube, {})
                        .scalar("width", "w", AttrKind::Double, 1)
                        .scalar("height", "h", AttrKind::Double, 1)
                        .scalar("depth", "d", AttrKind::Double, 1)
                        .scalar("output", "out", AttrKind::Geometry)
                        .build());
    types.push_back(TypeBuilder("polyPlane", MFn::kPolyPlane, {})
                        .scalar("width", "w", AttrKind::Double, 1)
                        .scalar("height", "h", AttrKind::Double, 1)
                        .scalar("subdivisionsWidth", "sw", AttrKind::Long, 10)
                        .scalar("subdivisionsHeight", "sh", AttrKind::Long, 10)
                        .scalar("output", "out", AttrKind::Geometry)
                        .build());
    return types;
}

// Returns the one shared type table. C++ runs the static initializer once, even when several
// threads make the first call together.
const std::vector<NodeType>& Types() {
    // The vector is allocated on the heap and never deleted, so references to the table and the
    // NodeType pointers from FindNodeType stay valid for the rest of the program, including during
    // static destruction.
    static const std::vector<NodeType>* types = new std::vector<NodeType>(BuildTypes());
    return *types;
}

// Pairs an MFn value with its printable name for ApiTypeName.
struct TypeName {
    MFn::Type type;
    const char* name;
};

// A lookup table scanned in order. Any MFn value missing from it prints as "kInvalid".
constexpr TypeName kTypeNames[] = {
    {MFn::kInvalid, "kInvalid"},
    {MFn::kBump, "kBump"},
    {MFn::kShape, "kShape"},
    {MFn::kCamera, "kCamera"},
    {MFn::kNurbsSurface, "kNurbsSurface"},
    {MFn::kMesh, "kMesh"},
    {MFn::kLight, "kLight"},
    {MFn::kSet, "kSet"},
    {MFn::kLambert, "kLambert"},
    {MFn::kBlinn, "kBlinn"},
    {MFn::kPhong, "kPhong"},
    {MFn::kPhongE, "kPhongE"},
    {MFn::kLayeredShader, "kLayeredShader"},
    {MFn::kFileTexture, "kFileTexture"},
    {MFn::kMeshPolygonComponent, "kMeshPolygonComponent"},
    {MFn::kSingleShadingSwitch, "kSingleShadingSwitch"},
    {MFn::kDoubleShadingSwitch, "kDoubleShadingSwitch"},
    {MFn::kTripleShadingSwitch, "kTripleShadingSwitch"},
    {MFn::kAnisotropic, "kAnisotropic"},
    {MFn::kSubdiv, "kSubdiv"},
    {MFn::kLayeredTexture, "kLayeredTexture"},
    {MFn::kDependencyNode, "kDependencyNode"},
    {MFn::kDagNode, "kDagNode"},
    {MFn::kTransform, "kTransform"},
    {MFn::kWorld, "kWorld"},
    {MFn::kShadingEngine, "kShadingEngine"},
    {MFn::kPlace2dTexture, "kPlace2dTexture"},
    {MFn::kReflect, "kReflect"},
    {MFn::kPointLight, "kPointLight"},
    {MFn::kDirectionalLight, "kDirectionalLight"},
    {MFn::kPolyCube, "kPolyCube"},
    {MFn::kPolyPlane, "kPolyPlane"},
    {MFn::kComponent, "kComponent"},
    {MFn::kSingleIndexedComponent, "kSingleIndexedComponent"},
    {MFn::kData, "kData"},
    {MFn::kNumericData, "kNumericData"},
    {MFn::kAttribute, "kAttribute"},
    {MFn::kPlugin, "kPlugin"},
};

}  // namespace

// Searches all full names first, then all short names, so a full-name match wins even if another
// attribute earlier in the list has that text as its short name. Within each pass the lowest index
// wins, and -1 means no match. For transform, find("tx") finds no full name, then returns
// translateX at index 4.
int NodeType::find(std::string_view attrName) const {
    for (std::size_t i = 0; i < attrs.size(); ++i)
        if (attrs[i].name == attrName)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < attrs.size(); ++i)
        if (attrs[i].shortName == attrName)
            return static_cast<int>(i);
    return -1;
}

// A linear search of the fns that the constructor filled. It covers the type's own api, the listed
// base kinds, kDependencyNode, and kDagNode or kShape when they were set.
bool NodeType::hasFn(MFn::Type t) const {
    return std::find(fns.begin(), fns.end(), t) != fns.end();
}

// Matches the full type name exactly, with no short names and no case folding. It returns a
// pointer into the static table, or nullptr if nothing matches.
const NodeType* FindNodeType(std::string_view name) {
    for (const NodeType& t : Types())
        if (t.name == name)
            return &t;
    return nullptr;
}

// The first entry with an equal type wins.
const char* ApiTypeName(MFn::Type type) {
    for (const TypeName& n : kTypeNames)
        if (n.type == type)
            return n.name;
    // Unknown values get the same text as the kInvalid entry, so callers always receive a non-null
    // string.
    return "kInvalid";
}

// Counts the numbers held by a multi-number parent: 2 for Float2, 3 for Float3 and Double3. Every
// single-value or non-numeric kind, including Compound, gives 0.
int NumberCount(AttrKind kind) {
    switch (kind) {
    case AttrKind::Float2:
        return 2;
    case AttrKind::Float3:
    case AttrKind::Double3:
        return 3;
    case AttrKind::Bool:
    case AttrKind::Short:
    case AttrKind::Long:
    case AttrKind::Float:
    case AttrKind::Double:
    case AttrKind::String:
    case AttrKind::Message:
    case AttrKind::Geometry:
    case AttrKind::Compound:
        return 0;
    }
    // Reached only for a value outside the listed enumerators, which also gives 0.
    return 0;
}

// True only for the five single-number kinds. String, Message, Geometry, Compound and the
// multi-number kinds are excluded, and multi-number parents are covered by NumberCount instead.
bool IsScalar(AttrKind kind) {
    return kind == AttrKind::Bool || kind == AttrKind::Short || kind == AttrKind::Long || kind == AttrKind::Float ||
           kind == AttrKind::Double;
}

}  // namespace mayaimpl
