// The in-memory scene behind the Maya interface classes: node types and their attributes,
// nodes with stored values, the DAG, connections, sets and the geometry of shapes.
// Everything here runs on the host's main thread; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "maya/MDagPath.h"
#include "maya/MFn.h"
#include "maya/MFnNumericData.h"
#include "maya/MFnNurbsSurface.h"
#include "maya/MMatrix.h"
#include "maya/MObject.h"
#include "maya/MPlug.h"
#include "maya/MPoint.h"
#include "maya/MSelectionList.h"
#include "maya/MVector.h"

namespace mayaimpl {

enum class BodyKind { Node, Component, NumericData, Attribute, Plugin };

struct ObjectBody {
    explicit ObjectBody(BodyKind k) : kind(k) {}
    virtual ~ObjectBody() = default;
    BodyKind kind;
};

// ---- node types ------------------------------------------------------------------------------

enum class AttrKind { Bool, Short, Long, Float, Double, Float2, Float3, Double3, String, Message, Geometry, Compound };

struct AttrSpec {
    std::string name;
    std::string shortName;
    AttrKind kind = AttrKind::Float;
    int parent = -1;     // index of the compound or multi-number attribute this one belongs to
    int component = -1;  // position inside a multi-number parent (colorR is 0 of color)
    bool array = false;  // top-level attributes only
    double def[3] = {0.0, 0.0, 0.0};
    std::string defText;
};

struct NodeType {
    std::string name;  // MEL type name
    MFn::Type apiType = MFn::kInvalid;
    std::vector<MFn::Type> fns;  // every kind hasFn answers true for, apiType included
    bool dag = false;
    bool shape = false;
    std::vector<AttrSpec> attrs;

    /// Index of an attribute by long or short name, -1 when there is none.
    int find(std::string_view attrName) const;
    bool hasFn(MFn::Type t) const;
};

const NodeType* FindNodeType(std::string_view name);
const char* ApiTypeName(MFn::Type type);
/// Number of components of a multi-number kind (Float2 2, Float3 and Double3 3), else 0.
int NumberCount(AttrKind kind);
/// Booleans, integers, floats and doubles: the kinds that hold one number.
bool IsScalar(AttrKind kind);

// ---- bodies behind MObject ---------------------------------------------------------------------

struct Value {
    double n[3] = {0.0, 0.0, 0.0};
    std::string text;
};

struct MeshData {
    std::vector<MPoint> points;
    std::vector<int> counts;    // corners per face
    std::vector<int> offsets;   // first corner of each face in connects
    std::vector<int> connects;  // point index per face corner
    struct UVSet {
        std::string name;
        std::vector<float> u, v;
        std::vector<int> ids;  // per face corner, -1 where unmapped
    };
    std::vector<UVSet> uvSets;
    int current = 0;
    std::vector<MVector> cornerNormals;  // empty, or one per face corner

    int faceCount() const { return static_cast<int>(counts.size()); }
    /// Builds offsets from counts and gives every UV set unmapped corners.
    void finishTopology();
    UVSet* findSet(std::string_view name);
    const UVSet* findSet(std::string_view name) const;
    /// The named set, or the current one for null.
    UVSet* set(const std::string* name);
    const UVSet* set(const std::string* name) const;
};

struct NurbsData {
    int degreeU = 3, degreeV = 3;
    int numU = 0, numV = 0;                 // control points per direction
    std::vector<double> knotsU, knotsV;     // full knot vectors: count + degree + 1 values
    std::vector<MPoint> cvs;                // index u * numV + v; w is the weight
    MFnNurbsSurface::Form formU = MFnNurbsSurface::kOpen, formV = MFnNurbsSurface::kOpen;
    std::vector<double> uvU, uvV;           // UV values
    std::vector<int> patchUVs;              // 4 per patch, -1 where the patch is unmapped

    /// Distinct knot values that bound spans, ascending.
    std::vector<double> spanBreaks(bool uDir) const;
    int patchesU() const { return static_cast<int>(spanBreaks(true).size()) - 1; }
    int patchesV() const { return static_cast<int>(spanBreaks(false).size()) - 1; }
    double startU() const { return knotsU[degreeU]; }
    double endU() const { return knotsU[numU]; }
    double startV() const { return knotsV[degreeV]; }
    double endV() const { return knotsV[numV]; }
    /// The surface point at (u, v), parameters clamped into the domain.
    MPoint evaluate(double u, double v) const;
    /// Checks counts, knots and weights; 1 when the surface can be evaluated.
    int valid() const;
};

struct SubdData {
    std::vector<MPoint> points;
    std::vector<int> counts, connects;
    std::vector<std::vector<double>> faceU, faceV;  // per base face, one value per corner or empty
    std::vector<bool> useUVs;
};

struct SetMember {
    std::shared_ptr<struct Node> node;
    bool whole = false;
    std::vector<int> faces;  // ascending, unique; used when not whole
};

struct Node : ObjectBody {
    Node() : ObjectBody(BodyKind::Node) {}

    const NodeType* type = nullptr;
    std::string name;
    bool alive = true;
    std::uint64_t serial = 0;  // creation order
    Node* parent = nullptr;    // DAG parent; the world has none
    std::vector<std::shared_ptr<Node>> children;
    std::map<std::pair<int, int>, Value> values;  // (attribute, element) -> stored value
    std::unique_ptr<MeshData> mesh;
    std::unique_ptr<NurbsData> nurbs;
    std::unique_ptr<SubdData> subd;
    std::vector<SetMember> members;  // sets only

    bool hasFn(MFn::Type t) const { return type->hasFn(t); }
    bool isDag() const { return type->dag; }
};

struct ComponentBody : ObjectBody {
    ComponentBody() : ObjectBody(BodyKind::Component) {}
    MFn::Type type = MFn::kMeshPolygonComponent;
    std::vector<int> elements;
};

struct NumericBody : ObjectBody {
    NumericBody() : ObjectBody(BodyKind::NumericData) {}
    MFnNumericData::Type type = MFnNumericData::kInvalid;
    double v[3] = {0.0, 0.0, 0.0};
};

struct AttributeBody : ObjectBody {
    AttributeBody() : ObjectBody(BodyKind::Attribute) {}
    const NodeType* type = nullptr;
    int attr = -1;
};

struct PluginRecord;
struct PluginBody : ObjectBody {
    PluginBody() : ObjectBody(BodyKind::Plugin) {}
    PluginRecord* record = nullptr;
};

/// Reaches the private parts of the interface classes.
struct Access {
    static const std::shared_ptr<ObjectBody>& body(const MObject& o) { return o.body_; }
    static MObject object(std::shared_ptr<ObjectBody> body) {
        MObject o;
        o.body_ = std::move(body);
        return o;
    }
    /// The node behind an object, null when it is none or deleted.
    static std::shared_ptr<Node> node(const MObject& o);
    static const std::shared_ptr<Node>& node(const MDagPath& p) { return p.node_; }
    static MDagPath path(std::shared_ptr<Node> n) {
        MDagPath p;
        p.node_ = std::move(n);
        return p;
    }
    static const std::shared_ptr<Node>& node(const MPlug& p) { return p.node_; }
    static int attr(const MPlug& p) { return p.attr_; }
    static int element(const MPlug& p) { return p.element_; }
    static MPlug plug(std::shared_ptr<Node> n, int attr, int element) {
        MPlug p;
        p.node_ = std::move(n);
        p.attr_ = attr;
        p.element_ = element;
        return p;
    }
    static std::vector<MSelectionList::Item>& items(MSelectionList& l) { return l.items_; }
    static const std::vector<MSelectionList::Item>& items(const MSelectionList& l) { return l.items_; }
};

/// The component behind an object, null when it is none.
std::shared_ptr<ComponentBody> ComponentOf(const MObject& o);
MObject MakeFaceComponent(std::vector<int> faces);
/// The attribute object of a node type's attribute (MFnDependencyNode::attribute, MPlug::attribute).
MObject AttributeObject(const NodeType* type, int attr);

inline MStatus Report(MStatus* out, MStatus status) {
    if (out)
        *out = status;
    return status;
}

// ---- the scene --------------------------------------------------------------------------------

struct PlugRef {
    std::shared_ptr<Node> node;
    int attr = -1;
    int element = -1;
    bool operator==(const PlugRef& o) const {
        return node == o.node && attr == o.attr && element == o.element;
    }
};

struct Connection {
    PlugRef src, dst;
};

struct Scene {
    std::shared_ptr<Node> world;
    std::vector<std::shared_ptr<Node>> nodes;  // live nodes in creation order, the world first
    std::vector<Connection> connections;
    std::vector<MSelectionList::Item> selection;
    std::string sceneName;
    std::uint64_t nextSerial = 1;
};

Scene& TheScene();
/// Empties the scene and makes the default nodes (cameras, lambert1, initialShadingGroup).
void ResetScene();

/// Makes a node with a unique name near the requested one (the type name plus a number when it
/// is empty). DAG nodes go under the parent, or under the world without one.
std::shared_ptr<Node> CreateNode(const NodeType& type, std::string_view requestedName, Node* parent = nullptr);
std::shared_ptr<Node> CreateNode(std::string_view typeName, std::string_view requestedName, Node* parent = nullptr);
/// The requested name, or the nearest free one: a trailing number is raised, or 1 appended.
std::string UniqueName(std::string_view requested, const Node* renamed = nullptr);
/// "pCube1" -> "pCubeShape1", "box" -> "boxShape".
std::string ShapeNameFor(std::string_view transformName);
/// Renames with a unique name; answers the name given.
std::string RenameNode(Node& node, std::string_view requested);
/// A live node by name or DAG path ("|a|b", "a|b").
std::shared_ptr<Node> FindNode(std::string_view name);
/// Live nodes whose names match a pattern with '*' wildcards, in creation order.
std::vector<std::shared_ptr<Node>> MatchNodes(std::string_view pattern);
bool GlobMatch(std::string_view pattern, std::string_view text);
/// What a MEL name finds, as selection items: nodes (names, paths, '*' wildcards) and face
/// components of meshes ("pCube1.f[2]", "pCube1.f[0:3]", a transform standing for its shape).
/// 0 when nothing is found or the component is malformed.
int ResolveSelectionItems(std::string_view name, std::vector<MSelectionList::Item>& items);
/// Changes the active selection by the items (MGlobal::ListAdjustment values).
void ApplySelection(const std::vector<MSelectionList::Item>& items, int adjustment);
/// Appends an item unless an item of the same node is there; face components of one mesh are
/// merged into one item.
void MergeSelectionItem(std::vector<MSelectionList::Item>& list, const MSelectionList::Item& item);
/// "pCubeShape1", or "pCubeShape1.f[0:2]" (one text per run of consecutive faces).
std::vector<std::string> SelectionStrings(const MSelectionList::Item& item);
/// Deletes a node and (DAG) everything below it, with their connections, set memberships and
/// selection entries.
void DeleteNode(const std::shared_ptr<Node>& node);
std::shared_ptr<Node> SharedOf(const Node* node);

MMatrix LocalMatrix(const Node& node);
MMatrix WorldMatrix(const Node& node);
std::string FullPathName(const Node& node);
/// The first child of a transform that is a shape, or the node itself when it is a shape.
std::shared_ptr<Node> ShapeOf(const std::shared_ptr<Node>& node);

// ---- attributes and connections ----------------------------------------------------------------

/// Parses "attr", "attr[3]", "attr[3].child" or a child name; 1 and the plug's attribute and
/// element on success.
int ParsePlugName(const NodeType& type, std::string_view text, int& attr, int& element);
std::string PlugPartialName(const Node& node, int attr, int element);
/// The stored value (or the default) of the storage behind a plug; for a child of a
/// multi-number attribute, the parent's value.
Value StoredValue(const Node& node, int attr, int element);
void StoreValue(Node& node, int attr, int element, const Value& value);
/// Reads one number of a plug: the plug's own number, or component i of a multi-number plug.
double PlugNumber(const Node& node, int attr, int element, int i = 0);
void SetPlugNumber(Node& node, int attr, int element, int i, double value);

bool CanConnect(AttrKind source, AttrKind destination);
/// Connects two plugs. An existing connection of the same pair succeeds unchanged; a
/// destination fed by another source is replaced when forced, else the call fails.
int ConnectPlugs(const PlugRef& src, const PlugRef& dst, bool force, std::string& error);
int DisconnectPlugs(const PlugRef& src, const PlugRef& dst);
/// The connection feeding a plug, null when none.
const Connection* IncomingOf(const PlugRef& dst);
std::vector<PlugRef> OutgoingOf(const PlugRef& src);
/// Removes every connection into a node's attribute (any element).
void DisconnectIncoming(const Node& node, int attr);

// ---- sets --------------------------------------------------------------------------------------

/// Adds a whole object (faces empty and whole set) or faces to a set. For shading groups the
/// faces must not belong to another shading group, unless force moves them. 1 on success.
int AddSetMember(Node& set, const std::shared_ptr<Node>& member, bool whole, const std::vector<int>& faces,
                 bool force, std::string& error);
/// Removes a whole object or faces; faces of a whole member leave the others as members.
void RemoveSetMember(Node& set, const Node& member, bool whole, const std::vector<int>& faces);
bool IsShadingGroup(const Node& node);
/// Shading groups holding the mesh and the per-face index into them (-1 for none).
void ShadingGroupsOf(const Node& mesh, std::vector<std::shared_ptr<Node>>& groups, std::vector<int>& perFace);

// ---- geometry helpers --------------------------------------------------------------------------

/// Makes a transform with a mesh shape under it holding the data; answers the transform.
std::shared_ptr<Node> CreateMeshObject(std::unique_ptr<MeshData> data, std::string_view transformName,
                                       Node* parent = nullptr, std::shared_ptr<Node>* shapeOut = nullptr);
MVector FaceNormal(const MeshData& mesh, int face);
/// The exact sphere (rational quadratic, sections spans around the y axis and spans from pole to
/// pole) and the plane (y = 0, degree and patches per direction) that MEL makes.
std::unique_ptr<NurbsData> MakeNurbsSphere(double radius, int sections, int spans);
std::unique_ptr<NurbsData> MakeNurbsPlane(double width, double lengthRatio, int patchesU, int patchesV, int degree);
/// Tessellation of a NURBS surface by the settings (defined in nurbs.cpp).
std::unique_ptr<MeshData> TessellateNurbs(const NurbsData& surface, const class MTesselationParams& params);
/// Catmull-Clark refinement of a subdivision surface's base mesh, levels times (subd.cpp).
std::unique_ptr<MeshData> SubdivideToMesh(const SubdData& subd, int levels);
std::unique_ptr<SubdData> SubdFromMesh(const MeshData& mesh);

/// True on the host's main thread (the thread that loaded the host library); elsewhere counts
/// the call as an off-thread call and answers false.
bool OnMainThread();
/// How many calls OnMainThread refused.
int OffThreadCount();

}  // namespace mayaimpl
