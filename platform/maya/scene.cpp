/*
 * Keeps one process-wide scene of typed nodes and answers every query and edit made on it.
 * TheScene builds the default scene on first use, and each helper reads and changes that same node
 * list, connection list and selection. Nodes get cleaned, unique names when they are created, and
 * they are found by name, by DAG path or by '*' pattern. Deleting a node removes its subtree
 * together with the connections, set memberships and selection items that point into it. Plug
 * values are stored per (attribute, element), connections keep at most one source per destination,
 * and shading groups hold objects or faces exclusively.
 */
#include "scene_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace mayaimpl {

namespace {

bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Node names hold letters, digits and '_' and do not start with a digit; anything else would
// break paths ('|'), plugs ('.') and components ('[').
std::string CleanName(std::string_view requested) {
    std::string name;
    for (char c : requested)
        name += NameChar(c) ? c : '_';
    // A leading digit gets '_' put in front, so "3d box" becomes "_3d_box"; empty input stays
    // empty, and UniqueName turns that into "node1".
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        name.insert(name.begin(), '_');
    return name;
}

// Compares against every node in the scene, the world included; the renamed node is skipped so
// that renaming a node to its own name keeps that name.
bool NameTaken(std::string_view name, const Node* renamed) {
    for (const auto& n : TheScene().nodes)
        if (n.get() != renamed && n->name == name)
            return true;
    return false;
}

// Pre-order: the node comes first, then each child's subtree in child order.
void CollectSubtree(const std::shared_ptr<Node>& node, std::vector<std::shared_ptr<Node>>& out) {
    out.push_back(node);
    for (const auto& c : node->children)
        CollectSubtree(c, out);
}

// A child of a multi-number attribute (component >= 0, such as colorR) has no storage of its own
// and reads and writes its parent's value; compound children have component -1 and keep their own
// entry.
int StorageAttr(const NodeType& type, int attr) {
    const AttrSpec& spec = type.attrs[static_cast<std::size_t>(attr)];
    return spec.component >= 0 ? spec.parent : attr;
}

SetMember* FindMember(Node& set, const Node& member) {
    for (SetMember& m : set.members)
        if (m.node.get() == &member)
            return &m;
    return nullptr;
}

// A whole member on either side overlaps anything; otherwise m.faces must be ascending, as
// SetMember keeps it, for binary_search to work.
bool Overlaps(const SetMember& m, bool whole, const std::vector<int>& faces) {
    if (m.whole || whole)
        return true;
    for (int f : faces)
        if (std::binary_search(m.faces.begin(), m.faces.end(), f))
            return true;
    return false;
}

}  // namespace

// ---- scene and nodes ---------------------------------------------------------------------------

namespace {

// Starts without a world; TheScene builds the default scene on first use.
Scene& Storage() {
    static Scene* scene = new Scene;  // lives for the process: plug-ins may run at exit
    return *scene;
}

}  // namespace

// Every scene helper comes through here, so the first call from anywhere builds the default
// cameras and shading group.
Scene& TheScene() {
    Scene& s = Storage();
    if (!s.world)
        ResetScene();
    return s;
}

void ResetScene() {
    Scene& s = Storage();
    // Old nodes are marked dead so that handles still holding them see them as deleted, and sets
    // drop the references they hold to their members.
    for (const auto& n : s.nodes) {
        n->alive = false;
        n->members.clear();
    }
    if (s.world)
        s.world->children.clear();
    s.nodes.clear();
    s.connections.clear();
    s.selection.clear();
    s.sceneName.clear();

    auto world = std::make_shared<Node>();
    world->type = FindNodeType("world");
    world->name = "world";
    // nextSerial is never reset, so serials keep rising across resets and stay in creation order.
    world->serial = s.nextSerial++;
    // The world is stored before any CreateNode call, so the TheScene calls made inside it do not
    // start ResetScene again.
    s.world = world;
    s.nodes.push_back(world);

    struct DefaultCamera {
        const char* name;
        double t[3];
        double r[3];
    };
    // Rotations are in degrees, as LocalMatrix expects them; "top" looks down with -90 about x.
    const DefaultCamera cameras[] = {
        {"persp", {28, 21, 28}, {-27.9, 45, 0}},
        {"top", {0, 100, 0}, {-90, 0, 0}},
        {"front", {0, 0, 100}, {0, 0, 0}},
        {"side", {100, 0, 0}, {0, 90, 0}},
    };
    for (const DefaultCamera& c : cameras) {
        auto t = CreateNode("transform", c.name);
        int tr = t->type->find("translate"), ro = t->type->find("rotate");
        for (int i = 0; i < 3; ++i) {
            SetPlugNumber(*t, tr, -1, i, c.t[i]);
            SetPlugNumber(*t, ro, -1, i, c.r[i]);
        }
        // The shape is named from the transform, so "persp" gets "perspShape" under it.
        CreateNode("camera", ShapeNameFor(c.name), t.get());
    }
    auto lambert = CreateNode("lambert", "lambert1");
    auto group = CreateNode("shadingEngine", "initialShadingGroup");
    std::string error;
    // The default surface shader feeds the default shading group through outColor ->
    // surfaceShader.
    ConnectPlugs({lambert, lambert->type->find("outColor"), -1}, {group, group->type->find("surfaceShader"), -1},
                 false, error);
}

// An empty name becomes the type name plus "1", so "transform1", raised to "transform2" when that
// name is taken. The node is appended to the scene's list, which keeps creation order.
std::shared_ptr<Node> CreateNode(const NodeType& type, std::string_view requestedName, Node* parent) {
    Scene& s = TheScene();
    auto node = std::make_shared<Node>();
    node->type = &type;
    node->name = UniqueName(requestedName.empty() ? type.name + "1" : std::string(requestedName));
    node->serial = s.nextSerial++;
    if (type.dag) {
        // A missing or non-DAG parent puts a DAG node under the world.
        Node* p = parent && parent->isDag() ? parent : s.world.get();
        node->parent = p;
        p->children.push_back(node);
    }
    // Each new mesh gets empty geometry with one UV set, "map1", so MeshData::set(nullptr) has a
    // set to answer with.
    if (type.apiType == MFn::kMesh) {
        node->mesh = std::make_unique<MeshData>();
        node->mesh->uvSets.push_back({"map1", {}, {}, {}});
    }
    if (type.apiType == MFn::kNurbsSurface)
        node->nurbs = std::make_unique<NurbsData>();
    if (type.apiType == MFn::kSubdiv)
        node->subd = std::make_unique<SubdData>();
    s.nodes.push_back(node);
    return node;
}

std::shared_ptr<Node> CreateNode(std::string_view typeName, std::string_view requestedName, Node* parent) {
    const NodeType* type = FindNodeType(typeName);
    // An unknown type name gives null and creates nothing.
    if (!type)
        return nullptr;
    return CreateNode(*type, requestedName, parent);
}

std::string UniqueName(std::string_view requested, const Node* renamed) {
    std::string name = CleanName(requested);
    if (name.empty())
        name = "node1";
    if (!NameTaken(name, renamed))
        return name;
    // Splits the name at its trailing digit run: "pCube1" gives base "pCube" and tries 2, 3, ... ;
    // "box" gives base "box" and starts at "box1".
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    std::string base = name.substr(0, digits);
    unsigned long long number = 1;
    if (digits < name.size()) {
        auto [ptr, ec] = std::from_chars(name.data() + digits, name.data() + name.size(), number);
        (void)ptr;
        // Leading zeros are lost ("a007" next tries "a8"), and a number too large for from_chars
        // restarts the count at 1.
        number = ec == std::errc() ? number + 1 : 1;
    }
    for (;; ++number) {
        std::string candidate = base + std::to_string(number);
        if (!NameTaken(candidate, renamed))
            return candidate;
    }
}

std::string ShapeNameFor(std::string_view transformName) {
    std::size_t digits = transformName.size();
    while (digits > 0 && transformName[digits - 1] >= '0' && transformName[digits - 1] <= '9')
        --digits;
    // The trailing digits move behind "Shape", so a name made only of digits, such as "12", gives
    // "Shape12".
    return std::string(transformName.substr(0, digits)) + "Shape" + std::string(transformName.substr(digits));
}

std::string RenameNode(Node& node, std::string_view requested) {
    // Passing the node itself means its current name does not count as taken.
    node.name = UniqueName(requested, &node);
    return node.name;
}

// A bare name answers the first node in creation order with that name. A path matches only on its
// last segment and is then checked against the node's full path.
std::shared_ptr<Node> FindNode(std::string_view name) {
    if (name.empty())
        return nullptr;
    std::string_view last = name;
    std::size_t bar = name.rfind('|');
    if (bar != std::string_view::npos)
        last = name.substr(bar + 1);
    for (const auto& n : TheScene().nodes) {
        // The world is skipped, so "world" never resolves.
        if (n->name != last || n.get() == TheScene().world.get())
            continue;
        if (bar == std::string_view::npos)
            return n;
        // A path must name the node's ancestors, the nearest last.
        std::string full = FullPathName(*n);
        // An absolute path must equal the full path; a relative one must end it on a '|' boundary,
        // so "a|b" finds "|grp|a|b" but "xa|b" does not.
        std::string tail = name[0] == '|' ? std::string(name) : "|" + std::string(name);
        bool matches = name[0] == '|' ? full == tail
                                      : full.size() >= tail.size() && full.compare(full.size() - tail.size(), tail.size(), tail) == 0;
        if (matches)
            return n;
    }
    return nullptr;
}

// Only '*' is special, and matching is case-sensitive. On a mismatch the last star takes one more
// character and matching resumes after it: "p*1" against "pCube1" grows the star until the final
// '1' lines up. An empty pattern matches only empty text.
bool GlobMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::shared_ptr<Node>> MatchNodes(std::string_view pattern) {
    std::vector<std::shared_ptr<Node>> found;
    // Without a '*' the text is a plain lookup, so paths work; patterns are matched only against
    // bare names, never paths, and the world is left out.
    if (pattern.find('*') == std::string_view::npos) {
        if (auto n = FindNode(pattern))
            found.push_back(n);
        return found;
    }
    for (const auto& n : TheScene().nodes)
        if (n.get() != TheScene().world.get() && GlobMatch(pattern, n->name))
            found.push_back(n);
    return found;
}

// A linear search over live nodes; deleted nodes and nodes outside the scene give null.
std::shared_ptr<Node> SharedOf(const Node* node) {
    if (!node)
        return nullptr;
    for (const auto& n : TheScene().nodes)
        if (n.get() == node)
            return n;
    return nullptr;
}

void DeleteNode(const std::shared_ptr<Node>& node) {
    Scene& s = TheScene();
    // Dead nodes and the world are ignored, so deleting twice does nothing.
    if (!node || !node->alive || node == s.world)
        return;
    // The doomed list holds shared pointers, so the subtree stays alive while the scene's
    // references to it are erased.
    std::vector<std::shared_ptr<Node>> doomed;
    CollectSubtree(node, doomed);
    auto isDoomed = [&](const Node* n) {
        return std::any_of(doomed.begin(), doomed.end(), [n](const auto& d) { return d.get() == n; });
    };
    std::erase_if(s.connections, [&](const Connection& c) {
        return isDoomed(c.src.node.get()) || isDoomed(c.dst.node.get());
    });
    // Memberships are removed from every set, whatever its type.
    for (const auto& n : s.nodes)
        std::erase_if(n->members, [&](const SetMember& m) { return isDoomed(m.node.get()); });
    std::erase_if(s.selection, [&](const MSelectionList::Item& i) { return isDoomed(i.node.get()); });
    // Only the top node is detached; its descendants stay under parents that are doomed too.
    if (node->parent)
        std::erase(node->parent->children, node);
    for (const auto& d : doomed) {
        d->alive = false;
        d->members.clear();
    }
    std::erase_if(s.nodes, [&](const auto& n) { return isDoomed(n.get()); });
}

// ---- DAG ---------------------------------------------------------------------------------------

MMatrix LocalMatrix(const Node& node) {
    MMatrix m;
    // Any node that is not a transform contributes the identity.
    if (node.type->apiType != MFn::kTransform)
        return m;
    const NodeType& t = *node.type;
    int tr = t.find("translate"), ro = t.find("rotate"), sc = t.find("scale");
    MMatrix scale, rx, ry, rz, translate;
    // Row-vector layout: translation goes in row 3, and the product applies scale, then rotation
    // about x, y and z, then translation.
    for (int i = 0; i < 3; ++i) {
        scale(i, i) = PlugNumber(node, sc, -1, i);
        translate(3, i) = PlugNumber(node, tr, -1, i);
    }
    // rotate is stored in degrees; -90 becomes -pi/2 here.
    const double toRadians = std::numbers::pi / 180.0;
    double ax = PlugNumber(node, ro, -1, 0) * toRadians, ay = PlugNumber(node, ro, -1, 1) * toRadians,
           az = PlugNumber(node, ro, -1, 2) * toRadians;
    rx(1, 1) = std::cos(ax), rx(1, 2) = std::sin(ax), rx(2, 1) = -std::sin(ax), rx(2, 2) = std::cos(ax);
    ry(0, 0) = std::cos(ay), ry(0, 2) = -std::sin(ay), ry(2, 0) = std::sin(ay), ry(2, 2) = std::cos(ay);
    rz(0, 0) = std::cos(az), rz(0, 1) = std::sin(az), rz(1, 0) = -std::sin(az), rz(1, 1) = std::cos(az);
    return scale * rx * ry * rz * translate;
}

// Each ancestor's local matrix is multiplied in on the right, nearest first; the world is not a
// transform, so it adds the identity.
MMatrix WorldMatrix(const Node& node) {
    MMatrix m = LocalMatrix(node);
    for (const Node* p = node.parent; p; p = p->parent)
        m = m * LocalMatrix(*p);
    return m;
}

// Stops at the first node without a parent, so the world's own name never appears:
// "|persp|perspShape". The world and non-DAG nodes get "".
std::string FullPathName(const Node& node) {
    std::string path;
    for (const Node* n = &node; n && n->parent; n = n->parent)
        path = "|" + n->name + path;
    return path;
}

// A shape answers itself. Otherwise the first child shape with intermediateObject 0 wins, then the
// first child shape of any kind, then null.
std::shared_ptr<Node> ShapeOf(const std::shared_ptr<Node>& node) {
    if (!node)
        return nullptr;
    if (node->type->shape)
        return node;
    std::shared_ptr<Node> first;
    for (const auto& c : node->children) {
        if (!c->type->shape)
            continue;
        // A shape type without intermediateObject reads 0 through PlugNumber and counts as a shape
        // in use.
        if (PlugNumber(*c, c->type->find("intermediateObject"), -1) == 0.0)
            return c;
        if (!first)
            first = c;
    }
    return first;
}

// ---- attributes --------------------------------------------------------------------------------

int ParsePlugName(const NodeType& type, std::string_view text, int& attr, int& element) {
    // "a[3].c" splits into head "a[3]", rest "c" and index 3; a trailing dot, as in "a.", fails.
    std::string_view head = text, rest;
    std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        head = text.substr(0, dot);
        rest = text.substr(dot + 1);
        if (rest.empty())
            return 0;
    }
    int index = -1;
    std::size_t open = head.find('[');
    if (open != std::string_view::npos) {
        if (head.back() != ']')
            return 0;
        std::string_view digits = head.substr(open + 1, head.size() - open - 2);
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        // Rejects "[]", "[-1]" and "[3x]", so the index is a whole non-negative number.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || index < 0 || digits.empty())
            return 0;
        head = head.substr(0, open);
    }
    int a = type.find(head);
    if (a < 0)
        return 0;
    const AttrSpec& spec = type.attrs[static_cast<std::size_t>(a)];
    // An index is only accepted on an array attribute.
    if (index >= 0 && !spec.array)
        return 0;
    if (rest.empty()) {
        // A child of an array element needs its element.
        if (spec.parent >= 0 && type.attrs[static_cast<std::size_t>(spec.parent)].array)
            return 0;
        attr = a;
        element = index;
        return 1;
    }
    // Only a compound may be followed by a child name, and an array compound needs its index
    // first; the child is looked up by long or short name among that compound's children.
    if (spec.kind != AttrKind::Compound || (spec.array && index < 0))
        return 0;
    for (std::size_t c = 0; c < type.attrs.size(); ++c) {
        const AttrSpec& child = type.attrs[c];
        if (child.parent == a && (child.name == rest || child.shortName == rest)) {
            attr = static_cast<int>(c);
            element = index;
            return 1;
        }
    }
    return 0;
}

// A child of an array compound is written with its parent, as "a[2].c"; otherwise "name[i]", or
// "name" when element is -1.
std::string PlugPartialName(const Node& node, int attr, int element) {
    const NodeType& t = *node.type;
    const AttrSpec& spec = t.attrs[static_cast<std::size_t>(attr)];
    std::string index = element >= 0 ? "[" + std::to_string(element) + "]" : "";
    if (spec.parent >= 0 && t.attrs[static_cast<std::size_t>(spec.parent)].array)
        return t.attrs[static_cast<std::size_t>(spec.parent)].name + index + "." + spec.name;
    return spec.name + index;
}

// A value never stored falls back to the storage attribute's three default numbers and default
// text.
Value StoredValue(const Node& node, int attr, int element) {
    int storage = StorageAttr(*node.type, attr);
    auto it = node.values.find({storage, element});
    if (it != node.values.end())
        return it->second;
    const AttrSpec& spec = node.type->attrs[static_cast<std::size_t>(storage)];
    Value v;
    std::copy(spec.def, spec.def + 3, v.n);
    v.text = spec.defText;
    return v;
}

void StoreValue(Node& node, int attr, int element, const Value& value) {
    // The whole Value is written, so children of a multi-number parent all update the parent's
    // single entry.
    node.values[{StorageAttr(*node.type, attr), element}] = value;
}

double PlugNumber(const Node& node, int attr, int element, int i) {
    // A missing attribute (-1) reads as 0.
    if (attr < 0)
        return 0.0;
    const AttrSpec& spec = node.type->attrs[static_cast<std::size_t>(attr)];
    Value v = StoredValue(node, attr, element);
    // A component child reads its fixed slot and ignores i, so colorR reads n[0] of color's value;
    // otherwise i picks the component and must be 0 to 2.
    return v.n[spec.component >= 0 ? spec.component : i];
}

void SetPlugNumber(Node& node, int attr, int element, int i, double value) {
    if (attr < 0)
        return;
    const AttrSpec& spec = node.type->attrs[static_cast<std::size_t>(attr)];
    // Read, modify, then write, so the other components keep their values; a missing attribute is
    // ignored.
    Value v = StoredValue(node, attr, element);
    v.n[spec.component >= 0 ? spec.component : i] = value;
    StoreValue(node, attr, element, v);
}

// ---- connections -------------------------------------------------------------------------------

bool CanConnect(AttrKind source, AttrKind destination) {
    // Any scalar feeds any scalar, and kinds with equal number counts feed each other (Float3 to
    // Double3, never Float2 to Float3). String, Message and Geometry only feed their own kind, and
    // Compound feeds nothing.
    if (IsScalar(source) && IsScalar(destination))
        return true;
    if (NumberCount(source) != 0 && NumberCount(source) == NumberCount(destination))
        return true;
    return source == destination &&
           (source == AttrKind::String || source == AttrKind::Message || source == AttrKind::Geometry);
}

static int CheckPlug(const PlugRef& p, std::string& error) {
    // Null, dead, out-of-range and -1 attributes all fail here and set the error text.
    if (!p.node || !p.node->alive || p.attr < 0 || p.attr >= static_cast<int>(p.node->type->attrs.size())) {
        error = "no such plug";
        return 0;
    }
    const AttrSpec& spec = p.node->type->attrs[static_cast<std::size_t>(p.attr)];
    // Array attributes and children of array compounds are connected one element at a time.
    bool inArray = spec.array || (spec.parent >= 0 && p.node->type->attrs[static_cast<std::size_t>(spec.parent)].array);
    if (inArray && p.element < 0) {
        error = "an array attribute is connected by element: " + spec.name;
        return 0;
    }
    return 1;
}

int ConnectPlugs(const PlugRef& src, const PlugRef& dst, bool force, std::string& error) {
    if (!CheckPlug(src, error) || !CheckPlug(dst, error))
        return 0;
    if (src == dst) {
        error = "a plug cannot feed itself";
        return 0;
    }
    AttrKind sk = src.node->type->attrs[static_cast<std::size_t>(src.attr)].kind;
    AttrKind dk = dst.node->type->attrs[static_cast<std::size_t>(dst.attr)].kind;
    if (!CanConnect(sk, dk)) {
        error = "the attributes " + src.node->name + "." + PlugPartialName(*src.node, src.attr, src.element) +
                " and " + dst.node->name + "." + PlugPartialName(*dst.node, dst.attr, dst.element) +
                " are of kinds that cannot be connected";
        return 0;
    }
    Scene& s = TheScene();
    // Connections into one destination are kept at one, so the first match is the only one.
    for (auto it = s.connections.begin(); it != s.connections.end(); ++it) {
        if (!(it->dst == dst))
            continue;
        if (it->src == src)
            return 1;
        if (!force) {
            error = dst.node->name + "." + PlugPartialName(*dst.node, dst.attr, dst.element) +
                    " is already connected from " + it->src.node->name + "." +
                    PlugPartialName(*it->src.node, it->src.attr, it->src.element);
            return 0;
        }
        // Erasing invalidates the iterator, which is why the loop stops here; the new connection
        // then goes to the end of the list.
        s.connections.erase(it);
        break;
    }
    s.connections.push_back({src, dst});
    return 1;
}

int DisconnectPlugs(const PlugRef& src, const PlugRef& dst) {
    // Answers 1 when at least one matching connection was removed.
    return std::erase_if(TheScene().connections, [&](const Connection& c) { return c.src == src && c.dst == dst; }) > 0;
}

// The pointer points into the scene's connection list and becomes invalid after any connect,
// disconnect or delete.
const Connection* IncomingOf(const PlugRef& dst) {
    for (const Connection& c : TheScene().connections)
        if (c.dst == dst)
            return &c;
    return nullptr;
}

// The destinations are copies, listed in connection order.
std::vector<PlugRef> OutgoingOf(const PlugRef& src) {
    std::vector<PlugRef> out;
    for (const Connection& c : TheScene().connections)
        if (c.src == src)
            out.push_back(c.dst);
    return out;
}

void DisconnectIncoming(const Node& node, int attr) {
    // Matches the attribute index exactly, so connections into every element of an array go, but
    // children of the attribute are kept.
    std::erase_if(TheScene().connections,
                  [&](const Connection& c) { return c.dst.node.get() == &node && c.dst.attr == attr; });
}

// ---- sets --------------------------------------------------------------------------------------

bool IsShadingGroup(const Node& node) {
    return node.type->apiType == MFn::kShadingEngine;
}

int AddSetMember(Node& set, const std::shared_ptr<Node>& member, bool whole, const std::vector<int>& faces,
                 bool force, std::string& error) {
    if (!member || !member->alive || !member->isDag() || member == TheScene().world) {
        error = "only DAG objects can be set members";
        return 0;
    }
    // Face lists are sorted and made unique, so {3,1,3} becomes {1,3}, which keeps the SetMember
    // invariant.
    std::vector<int> sorted = faces;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (!whole) {
        if (!member->mesh) {
            error = "faces can only be members for meshes: " + member->name;
            return 0;
        }
        // Stops at the first bad face: face 5 on a mesh with 4 faces gives "X has no face 5".
        for (int f : sorted)
            if (f < 0 || f >= member->mesh->faceCount()) {
                error = member->name + " has no face " + std::to_string(f);
                return 0;
            }
        // An empty face list succeeds and changes nothing.
        if (sorted.empty())
            return 1;
    }
    // Shading groups are exclusive: an overlap in any other group fails unless forced. With force,
    // the whole object or the given faces are taken out of every overlapping group.
    if (IsShadingGroup(set)) {
        for (const auto& other : TheScene().nodes) {
            if (other.get() == &set || !IsShadingGroup(*other))
                continue;
            SetMember* m = FindMember(*other, *member);
            if (!m || !Overlaps(*m, whole, sorted))
                continue;
            if (!force) {
                error = member->name + " is already in the shading group " + other->name;
                return 0;
            }
            RemoveSetMember(*other, *member, whole, sorted);
        }
    }
    SetMember* m = FindMember(set, *member);
    if (!m) {
        set.members.push_back({member, whole, whole ? std::vector<int>{} : sorted});
        return 1;
    }
    // A whole member already covers every face, so added faces change nothing.
    if (m->whole)
        return 1;
    if (whole) {
        m->whole = true;
        m->faces.clear();
        return 1;
    }
    std::vector<int> merged;
    // Both lists are ascending, so the union stays ascending and unique: {1,3} plus {2,3} gives
    // {1,2,3}.
    std::set_union(m->faces.begin(), m->faces.end(), sorted.begin(), sorted.end(), std::back_inserter(merged));
    m->faces = std::move(merged);
    return 1;
}

void RemoveSetMember(Node& set, const Node& member, bool whole, const std::vector<int>& faces) {
    SetMember* m = FindMember(set, member);
    if (!m)
        return;
    // Removing the whole object drops its entry, whatever faces it had.
    if (whole) {
        std::erase_if(set.members, [&](const SetMember& x) { return x.node.get() == &member; });
        return;
    }
    // A whole member is spelled out as faces 0..count-1 first, so removing {0,5} from a whole
    // 6-face mesh leaves {1,2,3,4}; the faces given here need not be sorted.
    if (m->whole) {
        m->whole = false;
        m->faces.clear();
        int count = member.mesh ? member.mesh->faceCount() : 0;
        for (int f = 0; f < count; ++f)
            m->faces.push_back(f);
    }
    std::erase_if(m->faces, [&](int f) { return std::find(faces.begin(), faces.end(), f) != faces.end(); });
    // A member with no faces left is dropped; a whole member that is not a mesh has count 0 and
    // always ends up here.
    if (m->faces.empty())
        std::erase_if(set.members, [&](const SetMember& x) { return x.node.get() == &member; });
}

void ShadingGroupsOf(const Node& mesh, std::vector<std::shared_ptr<Node>>& groups, std::vector<int>& perFace) {
    groups.clear();
    int count = mesh.mesh ? mesh.mesh->faceCount() : 0;
    // Every face starts at -1, meaning no group.
    perFace.assign(static_cast<std::size_t>(count), -1);
    for (const auto& n : TheScene().nodes) {
        if (!IsShadingGroup(*n))
            continue;
        const SetMember* m = FindMember(*n, mesh);
        if (!m)
            continue;
        // Groups are listed in scene order; where two groups claim the same face, the later group
        // wins, and face indices past the mesh's face count are ignored.
        int index = static_cast<int>(groups.size());
        groups.push_back(n);
        if (m->whole)
            std::fill(perFace.begin(), perFace.end(), index);
        for (int f : m->faces)
            if (f < count)
                perFace[static_cast<std::size_t>(f)] = index;
    }
}

// ---- meshes ------------------------------------------------------------------------------------

void MeshData::finishTopology() {
    // Offsets are running sums of corner counts: counts {4,3,4} give offsets {0,4,7}.
    offsets.resize(counts.size());
    int corner = 0;
    for (std::size_t f = 0; f < counts.size(); ++f) {
        offsets[f] = corner;
        corner += counts[f];
    }
    if (uvSets.empty())
        uvSets.push_back({"map1", {}, {}, {}});
    // UV ids are reset to unmapped only when their length no longer matches the corner count;
    // matching sets keep their mapping.
    for (UVSet& s : uvSets)
        if (s.ids.size() != connects.size())
            s.ids.assign(connects.size(), -1);
    // Corner normals that no longer fit the corner count are dropped.
    if (!cornerNormals.empty() && cornerNormals.size() != connects.size())
        cornerNormals.clear();
    // An out-of-range current set falls back to the first one.
    if (current < 0 || current >= static_cast<int>(uvSets.size()))
        current = 0;
}

// The first set with that name, null when there is none.
MeshData::UVSet* MeshData::findSet(std::string_view name) {
    for (UVSet& s : uvSets)
        if (s.name == name)
            return &s;
    return nullptr;
}

const MeshData::UVSet* MeshData::findSet(std::string_view name) const {
    for (const UVSet& s : uvSets)
        if (s.name == name)
            return &s;
    return nullptr;
}

// A null name gives the current set, which relies on current being in range as finishTopology
// leaves it; a given name may find nothing.
MeshData::UVSet* MeshData::set(const std::string* name) {
    if (name)
        return findSet(*name);
    return uvSets.empty() ? nullptr : &uvSets[static_cast<std::size_t>(current)];
}

const MeshData::UVSet* MeshData::set(const std::string* name) const {
    if (name)
        return findSet(*name);
    return uvSets.empty() ? nullptr : &uvSets[static_cast<std::size_t>(current)];
}

MVector FaceNormal(const MeshData& mesh, int face) {
    // Newell's method: exact for planar faces, a sensible average for the others.
    MVector n;
    // Corners are located through offsets, so finishTopology must have run. Counter-clockwise
    // corners follow the right-hand rule: (0,0,0), (1,0,0), (0,1,0) sum to z = 1, a +z normal.
    int count = mesh.counts[static_cast<std::size_t>(face)];
    int first = mesh.offsets[static_cast<std::size_t>(face)];
    for (int i = 0; i < count; ++i) {
        const MPoint& a = mesh.points[static_cast<std::size_t>(mesh.connects[static_cast<std::size_t>(first + i)])];
        const MPoint& b =
            mesh.points[static_cast<std::size_t>(mesh.connects[static_cast<std::size_t>(first + (i + 1) % count)])];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n.normal();
}

std::shared_ptr<Node> CreateMeshObject(std::unique_ptr<MeshData> data, std::string_view transformName, Node* parent,
                                       std::shared_ptr<Node>* shapeOut) {
    auto transform = CreateNode("transform", transformName, parent);
    // The shape is named from the transform's actual name, so when "pCube1" is taken the result is
    // transform "pCube2" with shape "pCubeShape2".
    auto shape = CreateNode("mesh", ShapeNameFor(transform->name), transform.get());
    // Offsets and UV ids are built before the data is stored; data without UV sets gets "map1".
    data->finishTopology();
    // Replaces the empty MeshData that CreateNode gave the shape.
    shape->mesh = std::move(data);
    if (shapeOut)
        *shapeOut = shape;
    return transform;
}

}  // namespace mayaimpl
