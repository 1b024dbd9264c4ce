// MEL commands that build, change and query the scene.
#include "maya/MTesselationParams.h"

#include <algorithm>
#include <cmath>

#include "mel_internal.h"
#include "scene_internal.h"

namespace mayaimpl {

namespace {

using Item = MSelectionList::Item;

// When no node matches, the failure is recorded on call and null is returned; callers then just
// return 0.
std::shared_ptr<Node> NodeArg(MelCall& call, const std::string& name) {
    auto n = FindNode(name);
    if (!n)
        call.fail("no object matches name: " + name);
    return n;
}

// "node.attribute" to a plug.
int PlugArg(MelCall& call, const std::string& text, PlugRef& plug) {
    // Splits at the first dot: "pCube1.translateX" gives the node "pCube1" and the attribute text
    // "translateX". ParsePlugName also fills element when the text has an index; otherwise element
    // stays -1.
    std::size_t dot = text.find('.');
    if (dot == std::string::npos)
        return call.fail("not an attribute: " + text);
    auto n = NodeArg(call, text.substr(0, dot));
    if (!n)
        return 0;
    int attr = -1, element = -1;
    if (!ParsePlugName(*n->type, text.substr(dot + 1), attr, element))
        return call.fail("no attribute " + text.substr(dot + 1) + " on " + n->name);
    plug = {n, attr, element};
    return 1;
}

// Exactly count positional arguments, each naming a plug.
int PlugArgs(MelCall& call, const Flags& f, std::size_t count, const char* what, std::vector<PlugRef>& plugs) {
    // The count must match exactly, and the failure message is built from what. The first bad plug
    // stops the loop.
    if (f.positional.size() != count)
        return call.fail(std::string("needs ") + what);
    plugs.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!PlugArg(call, f.positional[i].text, plugs[i]))
            return 0;
    return 1;
}

// The objects the positional arguments name, or the active selection when there are none and
// that is allowed.
int Objects(MelCall& call, const std::vector<MelArg>& names, bool selectionIfNone, std::vector<Item>& items) {
    if (names.empty() && selectionIfNone) {
        // The selection is copied, so later changes to the scene selection do not touch items.
        items = TheScene().selection;
        return 1;
    }
    // Each name appends its matches to items in argument order. One name that matches nothing
    // fails the whole call.
    for (const MelArg& a : names)
        if (!ResolveSelectionItems(a.text, items))
            return call.fail("no object matches name: " + a.text);
    return 1;
}

int IntFlag(MelCall& call, const Flags& f, const char* name, int fallback, int low, int high, int& out) {
    // The flag is read as a number and must be whole and within [low, high]: -sx 2.5 and -sx 0
    // with low 1 both fail. NaN also fails, because it is never equal to its floor.
    double v = f.number(name, fallback);
    if (v != std::floor(v) || v < low || v > high)
        return call.fail("-" + std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    out = static_cast<int>(v);
    return 1;
}

int PositiveFlag(MelCall& call, const Flags& f, const char* name, double fallback, double& out) {
    // Sizes stay far from the range where tessellation tolerances stop meaning anything.
    out = f.number(name, fallback);
    // The test is written with negations so that NaN fails too. Zero, negative values and values
    // above 1e9 are rejected.
    if (!(out > 0.0) || !(out <= 1e9))
        return call.fail("-" + std::string(name) + " must be positive and at most 1e9");
    return 1;
}

// Construction history: a creation node that feeds the new mesh's inMesh.
std::shared_ptr<Node> AddHistory(const char* type, const std::shared_ptr<Node>& shape) {
    // The history node's output drives the shape's inMesh, which is the connection Delete
    // -constructionHistory later cuts.
    auto history = CreateNode(type, "");
    std::string error;
    ConnectPlugs({history, history->type->find("output"), -1}, {shape, shape->type->find("inMesh"), -1}, false, error);
    return history;
}

// New geometry joins the default shading group, as in Maya (the group is there unless the API
// deleted it).
void AddToInitialShadingGroup(const std::shared_ptr<Node>& shape) {
    std::string error;
    // If the group is not in the scene, the shape joins no set.
    if (auto group = FindNode("initialShadingGroup"))
        AddSetMember(*group, shape, true, {}, false, error);
}

// The -constructionHistory flag defaults to on. The result is always a string array: [transform]
// or [transform, history node]. CreateMeshObject returns the transform and hands back the shape
// through its last argument, and the history node and the shading group both use that shape.
int MeshPrimitive(MelCall& call, std::unique_ptr<MeshData> data, const Flags& f, const char* defaultName,
                  const char* historyType) {
    bool history = true;
    if (!f.boolean(call, "constructionHistory", true, history))
        return 0;
    std::shared_ptr<Node> shape;
    auto transform = CreateMeshObject(std::move(data), f.text("name", defaultName), nullptr, &shape);
    std::vector<std::string> result{transform->name};
    if (history)
        result.push_back(AddHistory(historyType, shape)->name);
    AddToInitialShadingGroup(shape);
    call.result = MelValue::Strings(result);
    return 1;
}

int PolyCube(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"name", "n", 1}, {"width", "w", 1}, {"height", "h", 1}, {"depth", "d", 1},
                        {"constructionHistory", "ch", 1}}))
        return 0;
    double w = 0, h = 0, d = 0;
    // Each size defaults to 1. Corners sit at plus or minus half of each size, so -w 2 puts x at
    // -1 and 1.
    if (!PositiveFlag(call, f, "width", 1, w) || !PositiveFlag(call, f, "height", 1, h) ||
        !PositiveFlag(call, f, "depth", 1, d))
        return 0;
    auto m = std::make_unique<MeshData>();
    const double x = w / 2, y = h / 2, z = d / 2;
    // Points 0 and 1 are the bottom front corners, 2 and 3 the top front, 4 and 5 the top back,
    // and 6 and 7 the bottom back. Each of the first four faces joins one pair with the next pair
    // around the cube.
    m->points = {{-x, -y, z}, {x, -y, z}, {-x, y, z}, {x, y, z}, {-x, y, -z}, {x, y, -z}, {-x, -y, -z}, {x, -y, -z}};
    m->counts = {4, 4, 4, 4, 4, 4};
    // front, top, back, bottom, right, left; counter-clockwise seen from outside
    m->connects = {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6, 6, 7, 1, 0, 1, 7, 5, 3, 6, 0, 2, 4};
    // The unfolded cross: the four side faces stacked in a column, the right and left caps beside
    // the bottom one.
    MeshData::UVSet uv{"map1",
                       {0.375f, 0.625f, 0.375f, 0.625f, 0.375f, 0.625f, 0.375f, 0.625f, 0.375f, 0.625f, 0.875f, 0.875f, 0.125f, 0.125f},
                       {0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1.0f, 1.0f, 0.0f, 0.25f, 0.0f, 0.25f},
                       {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6, 6, 7, 9, 8, 1, 10, 11, 3, 12, 0, 2, 13}};
    // The ids parallel connects, one per face corner (24), and index 14 UV coordinates.
    m->uvSets.push_back(std::move(uv));
    return MeshPrimitive(call, std::move(m), f, "pCube1", "polyCube");
}

int PolyPlane(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"name", "n", 1}, {"width", "w", 1}, {"height", "h", 1}, {"subdivisionsX", "sx", 1},
                        {"subdivisionsY", "sy", 1}, {"constructionHistory", "ch", 1}}))
        return 0;
    double w = 0, h = 0;
    int sx = 0, sy = 0;
    // Sizes default to 1, and subdivisions default to 10 per side, from 1 to 1000.
    if (!PositiveFlag(call, f, "width", 1, w) || !PositiveFlag(call, f, "height", 1, h) ||
        !IntFlag(call, f, "subdivisionsX", 10, 1, 1000, sx) || !IntFlag(call, f, "subdivisionsY", 10, 1, 1000, sy))
        return 0;
    auto m = std::make_unique<MeshData>();
    MeshData::UVSet uv{"map1", {}, {}, {}};
    // Builds a grid of (sx+1)*(sy+1) points on the y=0 plane. x runs from -w/2 to w/2 and z from
    // h/2 down to -h/2. With the defaults this gives 121 points and 100 quads.
    for (int j = 0; j <= sy; ++j)
        for (int i = 0; i <= sx; ++i) {
            m->points.emplace_back(-w / 2 + w * i / sx, 0.0, h / 2 - h * j / sy);
            uv.u.push_back(static_cast<float>(i) / static_cast<float>(sx));
            uv.v.push_back(static_cast<float>(j) / static_cast<float>(sy));
        }
    for (int j = 0; j < sy; ++j)
        for (int i = 0; i < sx; ++i) {
            // a is the first corner of cell (i, j). For sx 2 the first cell is 0, 1, 4, 3, and the
            // next row starts sx+1 points later.
            int a = j * (sx + 1) + i;
            m->counts.push_back(4);
            m->connects.insert(m->connects.end(), {a, a + 1, a + sx + 2, a + sx + 1});
        }
    // There is one UV per grid point, in the same order as the points, so UV ids can reuse the
    // vertex indices directly.
    uv.ids = m->connects;
    m->uvSets.push_back(std::move(uv));
    return MeshPrimitive(call, std::move(m), f, "pPlane1", "polyPlane");
}

// Creates a transform with a nurbsSurface shape under it and attaches the data. Only the transform
// name is returned, and no history node is made.
int NurbsPrimitive(MelCall& call, std::unique_ptr<NurbsData> data, const Flags& f, const char* defaultName) {
    auto transform = CreateNode("transform", f.text("name", defaultName));
    auto shape = CreateNode("nurbsSurface", ShapeNameFor(transform->name), transform.get());
    shape->nurbs = std::move(data);
    AddToInitialShadingGroup(shape);
    call.result = MelValue::Strings({transform->name});
    return 1;
}

int NurbsSphere(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"name", "n", 1}, {"radius", "r", 1}, {"sections", "s", 1}, {"spans", "nsp", 1},
                        {"constructionHistory", "ch", 1}}))
        return 0;
    double r = 0;
    int sections = 0, spans = 0;
    // The radius defaults to 1, sections to 8 (3 to 512) and spans to 4 (2 to 512).
    if (!PositiveFlag(call, f, "radius", 1, r) || !IntFlag(call, f, "sections", 8, 3, 512, sections) ||
        !IntFlag(call, f, "spans", 4, 2, 512, spans))
        return 0;
    return NurbsPrimitive(call, MakeNurbsSphere(r, sections, spans), f, "nurbsSphere1");
}

int NurbsPlane(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"name", "n", 1}, {"width", "w", 1}, {"lengthRatio", "lr", 1}, {"patchesU", "u", 1},
                        {"patchesV", "v", 1}, {"degree", "d", 1}, {"constructionHistory", "ch", 1}}))
        return 0;
    double w = 0, lr = 0;
    int pu = 0, pv = 0, degree = 0;
    // The width and lengthRatio default to 1, the patches default to 1 (1 to 512), and degree
    // defaults to 3 (1 to 7).
    if (!PositiveFlag(call, f, "width", 1, w) || !PositiveFlag(call, f, "lengthRatio", 1, lr) ||
        !IntFlag(call, f, "patchesU", 1, 1, 512, pu) || !IntFlag(call, f, "patchesV", 1, 1, 512, pv) ||
        !IntFlag(call, f, "degree", 3, 1, 7, degree))
        return 0;
    return NurbsPrimitive(call, MakeNurbsPlane(w, lr, pu, pv, degree), f, "nurbsPlane1");
}

// The shape behind a name (a transform stands for its shape).
std::shared_ptr<Node> ShapeArg(MelCall& call, const std::vector<MelArg>& args) {
    // Exactly one positional argument is accepted.
    if (args.size() != 1) {
        call.fail("needs one object");
        return nullptr;
    }
    auto n = NodeArg(call, args[0].text);
    auto shape = n ? ShapeOf(n) : nullptr;
    // Both a missing node and a node without a shape record a failure and return null, so callers
    // only test for null.
    if (n && !shape)
        call.fail(args[0].text + " has no shape");
    return shape;
}

int PolyToSubd(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"name", "n", 1}, {"constructionHistory", "ch", 1}}))
        return 0;
    auto shape = ShapeArg(call, f.positional);
    if (!shape)
        return 0;
    // Only polygon meshes convert. The source mesh is left in the scene, and the subdivision
    // surface goes under a new transform named -name or "subdiv1".
    if (!shape->mesh)
        return call.fail(shape->name + " is not a polygon mesh");
    auto transform = CreateNode("transform", f.text("name", "subdiv1"));
    auto subd = CreateNode("subdiv", ShapeNameFor(transform->name), transform.get());
    subd->subd = SubdFromMesh(*shape->mesh);
    call.result = MelValue::Strings({transform->name});
    return 1;
}

int SubdToPoly(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"format", "f", 1}, {"sampleCount", "sc", 1}, {"depth", "d", 1}, {"copyUVTopology", "cut", 1},
                        {"constructionHistory", "ch", 1}, {"name", "n", 1}}))
        return 0;
    int format = 0, samples = 0, depth = 0;
    bool ignored = false;
    // The copyUVTopology and constructionHistory flags are checked to be valid booleans, but their
    // values are not used.
    if (!IntFlag(call, f, "format", 0, 0, 1, format) || !IntFlag(call, f, "sampleCount", 1, 1, 1024, samples) ||
        !IntFlag(call, f, "depth", 0, 0, 5, depth) || !f.boolean(call, "copyUVTopology", false, ignored) ||
        !f.boolean(call, "constructionHistory", true, ignored))
        return 0;
    auto shape = ShapeArg(call, f.positional);
    if (!shape)
        return 0;
    if (!shape->subd)
        return call.fail(shape->name + " is not a subdivision surface");
    // Format 0 refines uniformly depth times; format 1 refines until every base face edge holds
    // at least sampleCount segments.
    int levels = depth;
    // In format 1, levels becomes the smallest count with 2^levels at least samples: 5 samples
    // gives 3 levels (8 segments), 1 gives 0, and the upper bound of 1024 gives 10.
    if (format == 1)
        for (levels = 0; (1 << levels) < samples;)
            ++levels;
    auto transform = CreateMeshObject(SubdivideToMesh(*shape->subd, levels), f.text("name", "polySurface1"));
    call.result = MelValue::Strings({transform->name});
    return 1;
}

// Pairs a shadingNode flag with the node types it may create.
struct Category {
    const char* flag;
    std::vector<std::string> types;
};

const std::vector<Category>& Categories() {
    // Built on first use and kept for the rest of the process.
    static const std::vector<Category>* c = new std::vector<Category>{
        {"asShader", {"lambert", "blinn", "phong", "phongE", "anisotropic", "layeredShader"}},
        {"asTexture", {"file", "layeredTexture"}},
        {"asUtility", {"place2dTexture", "bump2d", "singleShadingSwitch", "doubleShadingSwitch", "tripleShadingSwitch"}},
        {"asLight", {"pointLight", "directionalLight"}},
    };
    return *c;
}

// Makes a node; a shape without a parent gets a new transform.
std::shared_ptr<Node> MakeNode(const NodeType& type, const std::string& name, Node* parent) {
    if (!type.shape || parent)
        return CreateNode(type, name, parent);
    // The transform is named from the type, so pointLight gives "pointLight1". The shape takes the
    // given name, or ShapeNameFor's when the name is empty. The transform, not the shape, is
    // returned.
    auto transform = CreateNode("transform", type.name + "1");
    CreateNode(type, name.empty() ? ShapeNameFor(transform->name) : name, transform.get());
    return transform;
}

int ShadingNode(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"asShader", "as", 0}, {"asTexture", "at", 0}, {"asUtility", "au", 0}, {"asLight", "al", 0},
                        {"name", "n", 1}}))
        return 0;
    if (f.positional.size() != 1)
        return call.fail("needs one node type");
    const std::string& typeName = f.positional[0].text;
    const Category* category = nullptr;
    // A first matching flag picks its category, and a second matching flag clears the choice, so
    // giving two category flags ends in the failure below.
    for (const Category& c : Categories())
        if (f.has(c.flag))
            category = category ? nullptr : &c;
    if (!category)
        return call.fail("needs exactly one of -asShader, -asTexture, -asUtility and -asLight");
    // The type must be listed under the chosen category, so -asShader with file fails.
    if (std::find(category->types.begin(), category->types.end(), typeName) == category->types.end())
        return call.fail(typeName + " cannot be made -" + category->flag);
    // For a shape type without a parent, MakeNode returns the new transform, so the transform's
    // name is the result.
    call.result = MelValue::Str(MakeNode(*FindNodeType(typeName), f.text("name"), nullptr)->name);
    return 1;
}

int CreateNodeCmd(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"name", "n", 1}, {"parent", "p", 1}}))
        return 0;
    if (f.positional.size() != 1)
        return call.fail("needs one node type");
    const NodeType* type = FindNodeType(f.positional[0].text);
    // World nodes are refused, so only ordinary node types can be created.
    if (!type || type->apiType == MFn::kWorld)
        return call.fail("unknown node type: " + f.positional[0].text);
    std::shared_ptr<Node> parent;
    if (f.has("parent")) {
        parent = NodeArg(call, f.text("parent"));
        if (!parent)
            return 0;
        // A parent must be a transform, and the created type must be a DAG type.
        if (!type->dag || parent->type->apiType != MFn::kTransform)
            return call.fail("only DAG nodes go under a transform");
    }
    auto node = MakeNode(*type, f.text("name"), parent.get());
    // When a parentless shape gets a new transform, the result names the shape, which is its first
    // child, not the transform. Here createNode differs from shadingNode.
    call.result = MelValue::Str(type->shape && !parent ? node->children.front()->name : node->name);
    return 1;
}

// The member a selection item stands for: shading groups hold shapes, not transforms.
Item MemberItem(const Item& item, bool shadingGroup) {
    if (!shadingGroup || ComponentOf(item.component))
        return item;
    auto shape = ShapeOf(item.node);
    return {shape ? shape : item.node, MObject()};
}

int Sets(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"renderable", "r", 1}, {"noSurfaceShader", "nss", 1}, {"empty", "em", 0}, {"name", "n", 1},
                        {"edit", "e", 0}, {"forceElement", "fe", 1}, {"addElement", "add", 1}, {"remove", "rm", 1},
                        {"query", "q", 0}}))
        return 0;
    // Query lists each member as selection strings: a whole member as its node, a partial member
    // as a face component built from its face list.
    if (f.query) {
        if (f.positional.size() != 1)
            return call.fail("needs one set");
        auto set = NodeArg(call, f.positional[0].text);
        if (!set)
            return 0;
        if (!set->hasFn(MFn::kSet))
            return call.fail(set->name + " is not a set");
        std::vector<std::string> members;
        for (const SetMember& m : set->members) {
            Item item{m.node, m.whole ? MObject() : MakeFaceComponent(m.faces)};
            for (const std::string& s : SelectionStrings(item))
                members.push_back(s);
        }
        call.result = MelValue::Strings(members);
        return 1;
    }
    if (f.has("edit")) {
        const char* modes[] = {"forceElement", "addElement", "remove"};
        const char* mode = nullptr;
        // If more than one mode flag is given, the last in the array wins: remove beats
        // addElement, and addElement beats forceElement. The set is the node named by the chosen
        // flag's value.
        for (const char* m : modes)
            if (f.has(m))
                mode = m;
        if (!mode)
            return call.fail("-edit needs -forceElement, -addElement or -remove");
        auto set = NodeArg(call, f.text(mode));
        if (!set)
            return 0;
        if (!set->hasFn(MFn::kSet))
            return call.fail(set->name + " is not a set");
        std::vector<Item> items;
        if (!Objects(call, f.positional, true, items))
            return 0;
        // With no names the selection is used. For a shading group, each item becomes its shape.
        for (const Item& raw : items) {
            Item item = MemberItem(raw, IsShadingGroup(*set));
            auto faces = ComponentOf(item.component);
            std::vector<int> list = faces ? faces->elements : std::vector<int>{};
            if (std::string_view(mode) == "remove") {
                // Removal ignores members that were not there; only additions can fail.
                // forceElement is passed to AddSetMember as its force argument.
                RemoveSetMember(*set, *item.node, !faces, list);
                continue;
            }
            std::string error;
            // The first failed addition stops the loop, and items added before it stay in the set.
            if (!AddSetMember(*set, item.node, !faces, list, std::string_view(mode) == "forceElement", error))
                return call.fail(error);
        }
        return 1;
    }
    // The noSurfaceShader flag is only checked to be a boolean. The renderable flag chooses a
    // shadingEngine rather than an objectSet and also decides whether transforms become shapes.
    bool renderable = false, ignored = false;
    if (!f.boolean(call, "renderable", false, renderable) || !f.boolean(call, "noSurfaceShader", false, ignored))
        return 0;
    std::vector<Item> items;
    // With -empty no members are gathered, even if names are given.
    if (!f.has("empty") && !Objects(call, f.positional, true, items))
        return 0;
    auto set = CreateNode(renderable ? "shadingEngine" : "objectSet", f.text("name", "set1"));
    for (const Item& raw : items) {
        Item item = MemberItem(raw, renderable);
        auto faces = ComponentOf(item.component);
        std::string error;
        if (!AddSetMember(*set, item.node, !faces, faces ? faces->elements : std::vector<int>{}, false, error)) {
            // On a failed addition the new set is deleted, so creation either succeeds fully or
            // leaves no set.
            DeleteNode(set);
            return call.fail(error);
        }
    }
    call.result = MelValue::Str(set->name);
    return 1;
}

int ConnectAttr(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"force", "f", 0}}))
        return 0;
    std::vector<PlugRef> plugs;
    if (!PlugArgs(call, f, 2, "a source and a destination attribute", plugs))
        return 0;
    std::string error;
    // The force flag is passed through to ConnectPlugs, which decides what it allows. On success
    // the result is a message naming both plugs as typed.
    if (!ConnectPlugs(plugs[0], plugs[1], f.has("force"), error))
        return call.fail(error);
    call.result = MelValue::Str("Connected " + f.positional[0].text + " to " + f.positional[1].text + ".");
    return 1;
}

int DisconnectAttr(MelCall& call) {
    Flags f;
    if (!f.parse(call, {}))
        return 0;
    std::vector<PlugRef> plugs;
    if (!PlugArgs(call, f, 2, "a source and a destination attribute", plugs))
        return 0;
    // Fails when the two plugs are not connected. Success leaves the result as None.
    if (!DisconnectPlugs(plugs[0], plugs[1]))
        return call.fail(f.positional[0].text + " is not connected to " + f.positional[1].text);
    return 1;
}

int SetAttr(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"type", "typ", 1}}))
        return 0;
    if (f.positional.empty())
        return call.fail("needs an attribute");
    PlugRef plug;
    if (!PlugArg(call, f.positional[0].text, plug))
        return 0;
    // PlugArg succeeded, so attr is a valid non-negative index into the type's attributes.
    const AttrSpec& spec = plug.node->type->attrs[static_cast<std::size_t>(plug.attr)];
    // A plug driven by a connection cannot be set.
    if (IncomingOf(plug))
        return call.fail(f.positional[0].text + " is connected and cannot be set");
    std::vector<MelArg> values(f.positional.begin() + 1, f.positional.end());
    // Text attributes need -type "string" and exactly one value. The -type flag is not checked for
    // any other kind.
    if (spec.kind == AttrKind::String) {
        if (f.text("type") != "string" || values.size() != 1)
            return call.fail("a text attribute is set with -type \"string\" and one text");
        Value v;
        v.text = values[0].text;
        StoreValue(*plug.node, plug.attr, plug.element, v);
        return 1;
    }
    int count = NumberCount(spec.kind);
    bool scalar = IsScalar(spec.kind);
    // Kinds with no number count, such as messages, cannot be set, and an array attribute needs an
    // element index like ".a[2]".
    if ((!scalar && count == 0) || (spec.array && plug.element < 0))
        return call.fail(f.positional[0].text + " cannot be set");
    // Scalars take one value and compound numbers take count values, so a Double3 needs exactly
    // three.
    std::size_t want = scalar ? 1 : static_cast<std::size_t>(count);
    if (values.size() != want)
        return call.fail(f.positional[0].text + " takes " + std::to_string(want) + " value(s)");
    for (std::size_t i = 0; i < want; ++i) {
        double d = 0.0;
        bool b = false;
        // Numbers are accepted for every kind, and words ParseBool understands are accepted only
        // for Bool. Values are written one component at a time, so a bad later value fails after
        // earlier components are already stored.
        if (values[i].kind == MelArg::Kind::Number)
            d = values[i].number;
        else if (spec.kind == AttrKind::Bool && ParseBool(values[i], b))
            d = b ? 1.0 : 0.0;
        else
            return call.fail("not a number: " + values[i].text);
        // Bools become 0 or 1, so 5 stores 1. Short and Long values truncate toward zero: 2.7
        // stores 2 and -2.7 stores -2.
        if (spec.kind == AttrKind::Bool)
            d = d != 0.0 ? 1.0 : 0.0;
        if (spec.kind == AttrKind::Short || spec.kind == AttrKind::Long)
            d = std::trunc(d);
        SetPlugNumber(*plug.node, plug.attr, plug.element, static_cast<int>(i), d);
    }
    return 1;
}

int GetAttr(MelCall& call) {
    Flags f;
    if (!f.parse(call, {}))
        return 0;
    std::vector<PlugRef> plugs;
    if (!PlugArgs(call, f, 1, "one attribute", plugs))
        return 0;
    const PlugRef& plug = plugs[0];
    const AttrSpec& spec = plug.node->type->attrs[static_cast<std::size_t>(plug.attr)];
    // An array attribute must be read one element at a time.
    if (spec.array && plug.element < 0)
        return call.fail(f.positional[0].text + " is an array");
    Value v = StoredValue(*plug.node, plug.attr, plug.element);
    switch (spec.kind) {
    case AttrKind::String:
        call.result = MelValue::Str(v.text);
        return 1;
    case AttrKind::Bool:
    case AttrKind::Short:
    case AttrKind::Long:
        // Integer kinds come back as Int, truncated from PlugNumber's double.
        call.result = MelValue::Int(static_cast<long long>(PlugNumber(*plug.node, plug.attr, plug.element)));
        return 1;
    case AttrKind::Float:
    case AttrKind::Double:
        call.result = MelValue::Double(PlugNumber(*plug.node, plug.attr, plug.element));
        return 1;
    case AttrKind::Float2:
    case AttrKind::Float3:
    case AttrKind::Double3:
        // Two- and three-number kinds come back as a DoubleArray built from the stored values.
        call.result = MelValue::Doubles(std::vector<double>(v.n, v.n + NumberCount(spec.kind)));
        return 1;
    case AttrKind::Message:
    case AttrKind::Geometry:
    case AttrKind::Compound:
        break;
    }
    return call.fail(f.positional[0].text + " holds no value");
}

int Select(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"replace", "r", 0}, {"add", "add", 0}, {"deselect", "d", 0}, {"toggle", "tgl", 0},
                        {"clear", "cl", 0}}))
        return 0;
    // The clear flag empties the selection and ignores any names.
    if (f.has("clear")) {
        TheScene().selection.clear();
        return 1;
    }
    std::vector<Item> items;
    // No names here means an empty list, not the current selection.
    if (!Objects(call, f.positional, false, items))
        return 0;
    // The codes passed to ApplySelection are 2 for -add, 3 for -deselect, 1 for -toggle and 0
    // otherwise, with -add tested first.
    int mode = f.has("add") ? 2 : f.has("deselect") ? 3 : f.has("toggle") ? 1 : 0;
    ApplySelection(items, mode);
    return 1;
}

int Ls(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"selection", "sl", 0}, {"sets", "sets", 0}, {"type", "typ", 1}, {"dag", "dag", 0},
                        {"long", "l", 0}, {"shapes", "s", 0}, {"transforms", "tr", 0}}))
        return 0;
    std::vector<Item> items;
    // Sources, in priority order: the selection, every node except the world, or the given
    // patterns. Unlike Objects, a pattern that matches nothing is skipped silently.
    if (f.has("selection")) {
        items = TheScene().selection;
    } else if (f.positional.empty()) {
        for (const auto& n : TheScene().nodes)
            if (n != TheScene().world)
                items.push_back({n, MObject()});
    } else {
        for (const MelArg& a : f.positional)
            ResolveSelectionItems(a.text, items);
    }
    std::vector<std::string> types;
    // The type flag may be given more than once, and a node passes if its type matches any of
    // them.
    for (const auto& v : f.all("type"))
        types.push_back(v[0].text);
    std::vector<std::string> out;
    for (const Item& i : items) {
        const Node& n = *i.node;
        // All given filters must hold together. For example, -dag together with -shapes lists only
        // DAG shape nodes.
        if ((f.has("sets") && !n.hasFn(MFn::kSet)) || (f.has("dag") && !n.isDag()) ||
            (f.has("shapes") && !n.type->shape) || (f.has("transforms") && n.type->apiType != MFn::kTransform) ||
            (!types.empty() && std::find(types.begin(), types.end(), n.type->name) == types.end()))
            continue;
        // The long flag gives full paths only for whole DAG nodes; components and other nodes use
        // their selection strings.
        if (f.has("long") && n.isDag() && !ComponentOf(i.component)) {
            out.push_back(FullPathName(n));
            continue;
        }
        for (const std::string& s : SelectionStrings(i))
            out.push_back(s);
    }
    call.result = MelValue::Strings(out);
    return 1;
}

// The nodes every scene starts with that Maya keeps whatever is run: the default material and
// its shading group.
bool IsDefaultNode(const Node& n) {
    // A node counts only when both its name and its type match, so a renamed copy of the same type
    // is not protected.
    return (n.name == "lambert1" && n.type->name == "lambert") ||
           (n.name == "initialShadingGroup" && n.type->name == "shadingEngine");
}

bool IsHistoryNode(const Node& n) {
    // Only polyCube and polyPlane creation nodes count, so -constructionHistory deletes only those
    // sources and merely disconnects any other.
    return n.type->apiType == MFn::kPolyCube || n.type->apiType == MFn::kPolyPlane;
}

int Delete(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"constructionHistory", "ch", 0}}))
        return 0;
    std::vector<Item> items;
    if (!Objects(call, f.positional, true, items))
        return 0;
    // Every item is checked before anything is deleted, so a default node anywhere in the list
    // aborts the call with nothing removed.
    for (const Item& i : items)
        if (IsDefaultNode(*i.node))
            return call.fail("cannot delete the default node " + i.node->name);
    for (const Item& i : items) {
        if (!f.has("constructionHistory")) {
            DeleteNode(i.node);
            continue;
        }
        // With -constructionHistory the object itself stays. Its own shape, or its shape children,
        // lose their inMesh input.
        std::vector<std::shared_ptr<Node>> shapes;
        if (i.node->type->shape)
            shapes.push_back(i.node);
        for (const auto& c : i.node->children)
            if (c->type->shape)
                shapes.push_back(c);
        for (const auto& s : shapes) {
            int in = s->type->find("inMesh");
            const Connection* c = in >= 0 ? IncomingOf({s, in, -1}) : nullptr;
            if (!c)
                continue;
            std::shared_ptr<Node> source = c->src.node;
            // The source is held before disconnecting, so it can still be examined and deleted
            // afterwards.
            DisconnectIncoming(*s, in);
            if (IsHistoryNode(*source))
                DeleteNode(source);
        }
    }
    return 1;
}

int Rename(MelCall& call) {
    Flags f;
    if (!f.parse(call, {}))
        return 0;
    if (f.positional.size() != 2)
        return call.fail("needs the old and the new name");
    auto n = NodeArg(call, f.positional[0].text);
    if (!n)
        return 0;
    // The world and the default nodes keep their names. The result is the name RenameNode reports.
    if (n == TheScene().world)
        return call.fail("the world cannot be renamed");
    if (IsDefaultNode(*n))
        return call.fail("cannot rename the default node " + n->name);
    call.result = MelValue::Str(RenameNode(*n, f.positional[1].text));
    return 1;
}

// parent child... newParent, or parent -world child...: moves DAG nodes.
int Parent(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"world", "w", 0}}))
        return 0;
    bool toWorld = f.has("world");
    if (f.positional.size() < (toWorld ? 1u : 2u))
        return call.fail(toWorld ? "needs the objects" : "needs the objects and the new parent");
    std::shared_ptr<Node> parent = TheScene().world;
    std::size_t count = f.positional.size();
    if (!toWorld) {
        // The last positional argument is the new parent, and count shrinks by one so the loop
        // below covers only the children.
        parent = NodeArg(call, f.positional[--count].text);
        if (!parent)
            return 0;
        if (parent->type->apiType != MFn::kTransform)
            return call.fail(parent->name + " is not a transform");
    }
    std::vector<std::string> moved;
    for (std::size_t i = 0; i < count; ++i) {
        auto child = NodeArg(call, f.positional[i].text);
        if (!child)
            return 0;
        if (!child->isDag() || child == TheScene().world)
            return call.fail(child->name + " is not a DAG object");
        // Walks up from the new parent. Meeting the child means the move would put the child under
        // itself or under one of its descendants.
        for (const Node* p = parent.get(); p; p = p->parent)
            if (p == child.get())
                return call.fail(child->name + " cannot go under itself");
        // Children are moved one by one, so a later failure leaves earlier children already moved.
        std::erase(child->parent->children, child);
        child->parent = parent.get();
        parent->children.push_back(child);
        moved.push_back(child->name);
    }
    call.result = MelValue::Strings(moved);
    return 1;
}

int PolyUVSet(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"create", "cr", 0}, {"copy", "cp", 0}, {"currentUVSet", "cuv", 0}, {"uvSet", "uvs", 1},
                        {"newUVSet", "nuv", 1}, {"allUVSets", "auv", 0}, {"faceUVs", "fuv", 0}, {"query", "q", 0}}))
        return 0;
    std::vector<Item> items;
    if (!Objects(call, f.positional, true, items))
        return 0;
    // With no names the selection is used, and exactly one item must result.
    if (items.size() != 1)
        return call.fail("needs one mesh");
    auto shape = ShapeOf(items[0].node);
    if (!shape || !shape->mesh)
        return call.fail(items[0].node->name + " is not a mesh");
    MeshData& m = *shape->mesh;
    if (f.query) {
        std::vector<std::string> names;
        if (f.has("allUVSets"))
            for (const auto& s : m.uvSets)
                names.push_back(s.name);
        else if (f.has("currentUVSet"))
            names.push_back(m.uvSets[static_cast<std::size_t>(m.current)].name);
        else if (f.has("faceUVs")) {
            // u and v of every mapped face corner of the current UV set, in face order.
            const MeshData::UVSet* set = m.set(nullptr);
            if (!set)
                return call.fail("no current UV set on " + shape->name);
            std::vector<double> uvs;
            // Unmapped corners have negative ids and are skipped, so a fully mapped cube gives 48
            // numbers: 24 corners, each with a u and a v.
            for (int id : set->ids)
                if (id >= 0)
                    uvs.insert(uvs.end(), {set->u[static_cast<std::size_t>(id)], set->v[static_cast<std::size_t>(id)]});
            call.result = MelValue::Doubles(uvs);
            return 1;
        } else
            return call.fail("query -allUVSets, -currentUVSet or -faceUVs");
        call.result = MelValue::Strings(names);
        return 1;
    }
    std::string set = f.text("uvSet");
    if (f.has("create")) {
        if (set.empty() || m.findSet(set))
            return call.fail("-uvSet must name a new UV set");
        // A new set has no coordinates and one id of -1 per face corner, so every corner starts
        // unmapped. The current set is not changed.
        m.uvSets.push_back({set, {}, {}, std::vector<int>(m.connects.size(), -1)});
    } else if (f.has("copy")) {
        std::string to = f.text("newUVSet");
        // Without -uvSet the current set is copied. The target name must be new, and the result
        // names the copy.
        const MeshData::UVSet* from = set.empty() ? m.set(nullptr) : m.findSet(set);
        if (!from || to.empty() || m.findSet(to))
            return call.fail("-copy needs an existing -uvSet and a new -newUVSet");
        MeshData::UVSet copy = *from;
        copy.name = to;
        m.uvSets.push_back(std::move(copy));
        set = to;
    } else if (f.has("currentUVSet")) {
        bool found = false;
        // Switches the current set to the one whose name matches -uvSet.
        for (std::size_t i = 0; i < m.uvSets.size(); ++i)
            if (m.uvSets[i].name == set) {
                m.current = static_cast<int>(i);
                found = true;
            }
        if (!found)
            return call.fail("no UV set " + set + " on " + shape->name);
    } else {
        return call.fail("needs -create, -copy or -currentUVSet");
    }
    call.result = MelValue::Strings({set});
    return 1;
}

int NurbsToPolygonsPref(MelCall& call) {
    // Each entry names exactly one settings field, either an int member or a double member, and
    // the other pointer is null.
    struct Pref {
        const char* longName;
        const char* shortName;
        int NurbsPrefs::*i;
        double NurbsPrefs::*d;
    };
    static const Pref kPrefs[] = {
        {"format", "f", &NurbsPrefs::format, nullptr},
        {"polyCount", "pc", &NurbsPrefs::polyCount, nullptr},
        {"chordHeightRatio", "chr", nullptr, &NurbsPrefs::chordHeightRatio},
        {"fractionalTolerance", "ft", nullptr, &NurbsPrefs::fraction},
        {"minEdgeLength", "mel", nullptr, &NurbsPrefs::minEdgeLength},
        {"delta3D", "d", nullptr, &NurbsPrefs::delta},
        {"uNumber", "un", &NurbsPrefs::uNumber, nullptr},
        {"vNumber", "vn", &NurbsPrefs::vNumber, nullptr},
        {"uIsoparmType", "ut", &NurbsPrefs::uType, nullptr},
        {"vIsoparmType", "vt", &NurbsPrefs::vType, nullptr},
        {"useChordHeightRatio", "ucr", &NurbsPrefs::useChordHeightRatio, nullptr},
        {"useChordHeight", "uch", &NurbsPrefs::useChordHeight, nullptr},
        {"edgeSwap", "es", &NurbsPrefs::edgeSwap, nullptr},
        {"polyType", "pt", &NurbsPrefs::polyType, nullptr},
    };
    Flags f;
    if (!f.parse(call, {{"query", "q", 0}, {"format", "f", 1}, {"polyCount", "pc", 1}, {"chordHeightRatio", "chr", 1},
                        {"fractionalTolerance", "ft", 1}, {"minEdgeLength", "mel", 1}, {"delta3D", "d", 1},
                        {"uNumber", "un", 1}, {"vNumber", "vn", 1}, {"uIsoparmType", "ut", 1}, {"vIsoparmType", "vt", 1},
                        {"useChordHeightRatio", "ucr", 1}, {"useChordHeight", "uch", 1}, {"edgeSwap", "es", 1},
                        {"polyType", "pt", 1}}))
        return 0;
    NurbsPrefs& prefs = Host().prefs;
    // Settings are handled in table order. A query returns the first one given. Setting writes
    // each given one, so a bad value fails after earlier ones are stored.
    for (const Pref& p : kPrefs) {
        if (!f.has(p.longName))
            continue;
        if (f.query) {
            call.result = p.i ? MelValue::Int(prefs.*(p.i)) : MelValue::Double(prefs.*(p.d));
            return 1;
        }
        const MelArg& v = (*f.values(p.longName))[0];
        // Int settings need a whole number, so -pc 2.5 fails while -chr 2.5 is accepted.
        if (v.kind != MelArg::Kind::Number || (p.i && !v.integer))
            return call.fail("-" + std::string(p.shortName) + " needs a number");
        if (p.i)
            prefs.*(p.i) = static_cast<int>(v.number);
        else
            prefs.*(p.d) = v.number;
    }
    // Reaching here in query mode means no known setting was named.
    if (f.query)
        return call.fail("query one setting");
    return 1;
}

int WaitCursor(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"state", "st", 1}, {"query", "q", 0}}))
        return 0;
    if (f.query) {
        // A query returns 1 or 0.
        call.result = MelValue::Int(Host().waitCursor ? 1 : 0);
        return 1;
    }
    bool on = false;
    if (!f.has("state"))
        return call.fail("needs -state on or off");
    // The state flag must be present and read as a boolean before the host state changes.
    if (!f.boolean(call, "state", false, on))
        return 0;
    Host().waitCursor = on;
    return 1;
}

int File(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"query", "q", 0}, {"sceneName", "sn", 0}, {"rename", "rn", 1}, {"new", "new", 0},
                        {"force", "f", 0}, {"type", "typ", 1}, {"options", "op", 1}, {"exportAll", "ea", 0},
                        {"exportSelected", "es", 0}, {"import", "i", 0}}))
        return 0;
    Scene& s = TheScene();
    if (f.query) {
        if (!f.has("sceneName"))
            return call.fail("query -sceneName");
        call.result = MelValue::Str(s.sceneName);
        return 1;
    }
    if (f.has("rename")) {
        std::string name = f.text("rename");
        // Backslashes become forward slashes, so "a\b.ma" is stored as "a/b.ma".
        for (char& c : name)
            if (c == '\\')
                c = '/';
        s.sceneName = name;
        call.result = MelValue::Str(name);
        return 1;
    }
    if (f.has("new")) {
        ResetScene();
        return 1;
    }
    // Mode codes are 3 for -import, 5 for -exportAll and 6 for -exportSelected, tested in that
    // order.
    int mode = f.has("import") ? 3 : f.has("exportAll") ? 5 : f.has("exportSelected") ? 6 : 0;
    if (mode == 0)
        return call.fail("needs -query -sceneName, -rename, -new, -import, -exportAll or -exportSelected");
    if (f.positional.size() != 1 || !f.has("type"))
        return call.fail("needs -type and one file name");
    // Without -options, RunTranslator gets a null pointer, so an empty -options "" is different
    // from giving no options.
    std::string options = f.text("options");
    return RunTranslator(call, f.text("type"), f.positional[0].text, f.has("options") ? &options : nullptr, mode);
}

int Workspace(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"query", "q", 0}, {"rootDirectory", "rd", 0}, {"openWorkspace", "o", 1}}))
        return 0;
    HostState& h = Host();
    if (f.query) {
        if (!f.has("rootDirectory"))
            return call.fail("query -rootDirectory");
        // A query adds one trailing slash unless the path is empty or already ends in one: "/proj"
        // gives "/proj/".
        call.result = MelValue::Str(h.workspace.empty() || h.workspace.back() == '/' ? h.workspace : h.workspace + "/");
        return 1;
    }
    if (!f.has("openWorkspace"))
        return call.fail("needs -openWorkspace or -query -rootDirectory");
    h.workspace = f.text("openWorkspace");
    // Trailing slashes are stripped but a lone "/" is kept, so "/proj//" is stored as "/proj".
    while (h.workspace.size() > 1 && h.workspace.back() == '/')
        h.workspace.pop_back();
    call.result = MelValue::Str(h.workspace);
    return 1;
}

}  // namespace

// Each name is assigned, so an earlier entry under the same name in table is replaced.
void RegisterSceneCommands(std::map<std::string, MelCommand>& table) {
    table["polyCube"] = PolyCube;
    table["polyPlane"] = PolyPlane;
    table["nurbsSphere"] = NurbsSphere;
    table["nurbsPlane"] = NurbsPlane;
    table["polyToSubd"] = PolyToSubd;
    table["subdToPoly"] = SubdToPoly;
    table["shadingNode"] = ShadingNode;
    table["createNode"] = CreateNodeCmd;
    table["sets"] = Sets;
    table["connectAttr"] = ConnectAttr;
    table["disconnectAttr"] = DisconnectAttr;
    table["setAttr"] = SetAttr;
    table["getAttr"] = GetAttr;
    table["select"] = Select;
    table["ls"] = Ls;
    table["delete"] = Delete;
    table["rename"] = Rename;
    table["parent"] = Parent;
    table["polyUVSet"] = PolyUVSet;
    table["nurbsToPolygonsPref"] = NurbsToPolygonsPref;
    table["waitCursor"] = WaitCursor;
    table["file"] = File;
    table["workspace"] = Workspace;
}

}  // namespace mayaimpl
