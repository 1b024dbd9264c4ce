// Objects, function sets for dependency and DAG nodes, DAG paths and the DAG walk.
#include "maya/MDagPath.h"
#include "maya/MFnBase.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MFnLambertShader.h"
#include "maya/MItDag.h"
#include "maya/MObject.h"
#include "maya/MPlugArray.h"

#include <algorithm>
#include <deque>
#include <tuple>

#include "scene_internal.h"

using mayaimpl::Access;
using mayaimpl::BodyKind;
using mayaimpl::Node;
using mayaimpl::Report;

// ---- MObject -----------------------------------------------------------------------------------

const MObject MObject::kNullObj;

// An object counts as null when it has no body, or when its body is a node whose alive flag is
// false. Component, numeric-data, attribute and plugin bodies have no alive flag here, so once
// made they are never null.
bool MObject::isNull() const {
    if (!body_)
        return true;
    return body_->kind == BodyKind::Node && !static_cast<const Node&>(*body_).alive;
}

// The isNull test runs first, so a deleted node answers kInvalid and the casts below only ever see
// a live body. Nodes take their type from their node type and components carry their own; the
// other kinds each map to one fixed type.
MFn::Type MObject::apiType() const {
    if (isNull())
        return MFn::kInvalid;
    switch (body_->kind) {
    case BodyKind::Node:
        return static_cast<const Node&>(*body_).type->apiType;
    case BodyKind::Component:
        return static_cast<const mayaimpl::ComponentBody&>(*body_).type;
    case BodyKind::NumericData:
        return MFn::kNumericData;
    case BodyKind::Attribute:
        return MFn::kAttribute;
    case BodyKind::Plugin:
        return MFn::kPlugin;
    }
    // Reached only if kind holds a value outside the enumerators listed above.
    return MFn::kInvalid;
}

const char* MObject::apiTypeStr() const {
    // A deleted node goes through apiType as kInvalid, so it reports the name ApiTypeName gives
    // for kInvalid.
    return mayaimpl::ApiTypeName(apiType());
}

// Node bodies defer to the node's own hasFn. A component matches its own type plus the two generic
// component kinds, and numeric data also matches the general data kind.
bool MObject::hasFn(MFn::Type type) const {
    if (isNull())
        return false;
    switch (body_->kind) {
    case BodyKind::Node:
        return static_cast<const Node&>(*body_).hasFn(type);
    case BodyKind::Component:
        return type == apiType() || type == MFn::kComponent || type == MFn::kSingleIndexedComponent;
    case BodyKind::NumericData:
        return type == MFn::kNumericData || type == MFn::kData;
    case BodyKind::Attribute:
        return type == MFn::kAttribute;
    case BodyKind::Plugin:
        return type == MFn::kPlugin;
    }
    return false;
}

namespace mayaimpl {

// Unlike isNull, this gives nullptr for a deleted node as well as for a non-node body. Every
// method below that dereferences its result is covered against deleted nodes by this one check.
std::shared_ptr<Node> Access::node(const MObject& o) {
    const auto& body = o.body_;
    if (!body || body->kind != BodyKind::Node)
        return nullptr;
    auto node = std::static_pointer_cast<Node>(body);
    return node->alive ? node : nullptr;
}

// Gives nullptr for any body that is not a component; components have no alive flag, so no
// liveness test applies.
std::shared_ptr<ComponentBody> ComponentOf(const MObject& o) {
    const auto& body = Access::body(o);
    if (!body || body->kind != BodyKind::Component)
        return nullptr;
    return std::static_pointer_cast<ComponentBody>(body);
}

// Wraps a node type and an attribute index in a fresh attribute body. attr is not range-checked
// here, so callers pass an index they got from find or from a plug.
MObject AttributeObject(const NodeType* type, int attr) {
    auto body = std::make_shared<AttributeBody>();
    body->type = type;
    body->attr = attr;
    return Access::object(body);
}

// The new component holds the given face indices; its type field keeps ComponentBody's default.
MObject MakeFaceComponent(std::vector<int> faces) {
    auto c = std::make_shared<ComponentBody>();
    c->elements = std::move(faces);
    return Access::object(c);
}

}  // namespace mayaimpl

// ---- MFnBase -----------------------------------------------------------------------------------

bool MFnBase::accepts(const MObject& object) const {
    // The base rule takes any non-null object; each function set below narrows it with its own
    // accepts.
    return !object.isNull();
}

// On rejection the held object is cleared rather than kept, so a failed setObject leaves the set
// empty instead of still pointing at the previous object.
MStatus MFnBase::setObject(const MObject& object) {
    if (!accepts(object)) {
        object_ = MObject();
        return MStatus::kInvalidParameter;
    }
    object_ = object;
    return MStatus::kSuccess;
}

MObject MFnBase::object(MStatus* status) const {
    // Reports kInvalidParameter when the held object is null or its node has since been deleted,
    // but it still hands back whatever object is held.
    Report(status, object_.isNull() ? MStatus::kInvalidParameter : MStatus::kSuccess);
    return object_;
}

// ---- MFnDependencyNode -------------------------------------------------------------------------

MFnDependencyNode::MFnDependencyNode(const MObject& node, MStatus* status) {
    // The status is whatever setObject reports; a node that is refused leaves the set holding a
    // null object.
    Report(status, setObject(node));
}

bool MFnDependencyNode::accepts(const MObject& object) const {
    // Only live nodes are taken, so the object of a deleted node is refused.
    return Access::node(object) != nullptr;
}

MString MFnDependencyNode::name(MStatus* status) const {
    auto n = Access::node(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? MString(n->name) : MString();
}

MString MFnDependencyNode::setName(const MString& name, MStatus* status) {
    auto n = Access::node(object_);
    // Empty names and the scene's world root are refused; the name handed back is the one
    // RenameNode returns.
    if (!n || name.isEmpty() || n == mayaimpl::TheScene().world) {
        Report(status, MStatus::kInvalidParameter);
        return MString();
    }
    Report(status, MStatus::kSuccess);
    return MString(mayaimpl::RenameNode(*n, name.str()));
}

MString MFnDependencyNode::typeName(MStatus* status) const {
    auto n = Access::node(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? MString(n->type->name) : MString();
}

MPlug MFnDependencyNode::findPlug(const MString& attribute, MStatus* status) const {
    auto n = Access::node(object_);
    // attr and element start at -1 and are filled by ParsePlugName against this node's type. A
    // dead node or text that does not parse gives a null plug.
    int attr = -1, element = -1;
    if (!n || !mayaimpl::ParsePlugName(*n->type, attribute.str(), attr, element)) {
        Report(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    Report(status, MStatus::kSuccess);
    return Access::plug(n, attr, element);
}

MObject MFnDependencyNode::attribute(const MString& name, MStatus* status) const {
    auto n = Access::node(object_);
    // find gives a negative index for an unknown name, which is handled the same way as having no
    // live node.
    int attr = n ? n->type->find(name.str()) : -1;
    if (attr < 0) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    Report(status, MStatus::kSuccess);
    return mayaimpl::AttributeObject(n->type, attr);
}

bool MFnDependencyNode::hasAttribute(const MString& name, MStatus* status) const {
    auto n = Access::node(object_);
    // The status says only whether a live node is held; an unknown attribute name gives false with
    // kSuccess.
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n && n->type->find(name.str()) >= 0;
}

MStatus MFnDependencyNode::getConnections(MPlugArray& plugs) const {
    // plugs is cleared first, so it comes back empty when the node is invalid.
    plugs.clear();
    auto n = Access::node(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    // Each distinct plug of this node that sits at either end of any scene connection is gathered
    // once. found is searched linearly, so a plug that feeds two connections appears only once.
    std::vector<mayaimpl::PlugRef> found;
    for (const mayaimpl::Connection& c : mayaimpl::TheScene().connections) {
        for (const mayaimpl::PlugRef* p : {&c.src, &c.dst})
            if (p->node == n && std::find(found.begin(), found.end(), *p) == found.end())
                found.push_back(*p);
    }
    // The node's attribute order, element by element: an element's children follow their
    // compound's position and stay in declaration order.
    const auto& attrs = n->type->attrs;
    // Worked case: a compound at index 2 with children 3 and 4, at element 1. The compound keys
    // (2,1,2), child 3 keys (2,1,3) and child 4 keys (2,1,4). The compound comes first and its
    // children follow it in declaration order, and element -1 sorts ahead of element 0.
    auto key = [&](const mayaimpl::PlugRef& p) {
        int top = attrs[static_cast<std::size_t>(p.attr)].parent >= 0 ? attrs[static_cast<std::size_t>(p.attr)].parent : p.attr;
        return std::make_tuple(top, p.element, p.attr);
    };
    // Tuples compare field by field, so the ordering is by top-level attribute, then element, then
    // the attribute itself.
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    for (const auto& p : found)
        plugs.append(Access::plug(p.node, p.attr, p.element));
    return MStatus::kSuccess;
}

// ---- MFnDagNode --------------------------------------------------------------------------------

// The function set and the path answer child() alike; n may be null.
static MObject ChildObject(const Node* n, unsigned int index, MStatus* status) {
    // Both the function set and the path come here. A null node or an index at or beyond the child
    // count gives a null object with kInvalidParameter.
    if (!n || index >= n->children.size()) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    Report(status, MStatus::kSuccess);
    return Access::object(n->children[index]);
}

MFnDagNode::MFnDagNode(const MObject& node, MStatus* status) {
    // The status comes from setObject, which refuses any node that is not a live DAG node.
    Report(status, setObject(node));
}

MFnDagNode::MFnDagNode(const MDagPath& path, MStatus* status) {
    // Goes through the path overload, so a transform path can land on its shape.
    Report(status, setObject(path));
}

MStatus MFnDagNode::setObject(const MDagPath& path) {
    // A path to a transform stands for its shape when the function set is for shapes.
    MObject node = path.node();
    // When accepts refuses the path's node, the node from ShapeOf is tried instead. If ShapeOf
    // gives nothing, the original node goes on to setObject and is refused there.
    if (!accepts(node))
        if (auto shape = mayaimpl::ShapeOf(Access::node(node)))
            node = Access::object(shape);
    return setObject(node);
}

bool MFnDagNode::accepts(const MObject& object) const {
    auto n = Access::node(object);
    // The node must be live and pass isDag; dependency-only nodes are refused.
    return n && n->isDag();
}

unsigned int MFnDagNode::parentCount(MStatus* status) const {
    auto n = Access::node(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // A node holds a single parent pointer, so the count is 0 or 1; the world root, which has no
    // parent, gives 0.
    return n && n->parent ? 1 : 0;
}

MObject MFnDagNode::parent(unsigned int index, MStatus* status) const {
    auto n = Access::node(object_);
    // Only index 0 can be valid. SharedOf turns the raw parent pointer back into a shared pointer
    // for the object.
    if (!n || !n->parent || index != 0) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    Report(status, MStatus::kSuccess);
    return Access::object(mayaimpl::SharedOf(n->parent));
}

unsigned int MFnDagNode::childCount(MStatus* status) const {
    auto n = Access::node(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Without a live node the count is 0 and the status is kInvalidParameter, so 0 alone does not
    // tell an empty node from an invalid one.
    return n ? static_cast<unsigned int>(n->children.size()) : 0;
}

MObject MFnDagNode::child(unsigned int index, MStatus* status) const {
    // The same bounds rules as MDagPath::child apply, through ChildObject.
    return ChildObject(Access::node(object_).get(), index, status);
}

bool MFnDagNode::isIntermediateObject(MStatus* status) const {
    auto n = Access::node(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // intermediateObject is read as a single number with element -1, and any non-zero value counts
    // as true.
    return n && mayaimpl::PlugNumber(*n, n->type->find("intermediateObject"), -1) != 0.0;
}

MStatus MFnDagNode::setIntermediateObject(bool on) {
    auto n = Access::node(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    // Stores 1.0 or 0.0 in component 0 of intermediateObject.
    mayaimpl::SetPlugNumber(*n, n->type->find("intermediateObject"), -1, 0, on ? 1.0 : 0.0);
    return MStatus::kSuccess;
}

MStatus MFnDagNode::getPath(MDagPath& path) const {
    auto n = Access::node(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    // Access::path builds the path from the node alone; with one parent per node, there is one
    // path to find.
    path = Access::path(n);
    return MStatus::kSuccess;
}

MDagPath MFnDagNode::dagPath(MStatus* status) const {
    MDagPath path;
    // On failure the default path is returned and the status says why.
    Report(status, getPath(path));
    return path;
}

MString MFnDagNode::fullPathName(MStatus* status) const {
    // With no live node, the empty path's fullPathName overwrites the same status, again with
    // kInvalidParameter.
    return dagPath(status).fullPathName();
}

MString MFnDagNode::partialPathName(MStatus* status) const {
    return dagPath(status).partialPathName();
}

MMatrix MFnDagNode::transformationMatrix(MStatus* status) const {
    auto n = Access::node(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // This is the node's local matrix from LocalMatrix, not the product up the hierarchy that
    // inclusiveMatrix gives.
    return n ? mayaimpl::LocalMatrix(*n) : MMatrix();
}

// ---- MDagPath ----------------------------------------------------------------------------------

MStatus MDagPath::getAPathTo(const MObject& node, MDagPath& path) {
    // Needs a live DAG node; on failure path is left as the caller passed it.
    auto n = Access::node(node);
    if (!n || !n->isDag())
        return MStatus::kInvalidParameter;
    path = Access::path(n);
    return MStatus::kSuccess;
}

bool MDagPath::isValid(MStatus* status) const {
    // The status is always kSuccess; the result alone says whether the end node exists and is
    // still alive.
    Report(status, MStatus::kSuccess);
    return node_ && node_->alive;
}

MObject MDagPath::node(MStatus* status) const {
    bool ok = node_ && node_->alive;
    Report(status, ok ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return ok ? Access::object(node_) : MObject();
}

// For a shape with a parent, the parent is returned. A transform, or a shape with no parent,
// returns the node itself.
MObject MDagPath::transform(MStatus* status) const {
    if (!node_ || !node_->alive) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    Report(status, MStatus::kSuccess);
    if (!node_->type->shape || !node_->parent)
        return Access::object(node_);
    return Access::object(mayaimpl::SharedOf(node_->parent));
}

MFn::Type MDagPath::apiType(MStatus* status) const {
    // Goes through node(), so a dead path gives kInvalid along with kInvalidParameter.
    return node(status).apiType();
}

bool MDagPath::hasFn(MFn::Type type, MStatus* status) const {
    return node(status).hasFn(type);
}

// Counts parent links upward from the end node, so the world root gives 0 and a transform directly
// under it gives 1. The status checks only that node_ is set, not that it is alive.
unsigned int MDagPath::length(MStatus* status) const {
    Report(status, node_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
    unsigned int n = 0;
    for (const Node* p = node_.get(); p && p->parent; p = p->parent)
        ++n;
    return n;
}

MStatus MDagPath::pop(unsigned int count) {
    // Checking count against length keeps the loop from walking past the world root: pop(length())
    // lands on the root, and pop(0) leaves the path unchanged.
    if (!node_ || count > length())
        return MStatus::kInvalidParameter;
    for (unsigned int i = 0; i < count; ++i)
        node_ = mayaimpl::SharedOf(node_->parent);
    return node_ ? MStatus::kSuccess : MStatus::kFailure;
}

unsigned int MDagPath::childCount(MStatus* status) const {
    Report(status, node_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Like the function set's childCount, this gives 0 with kInvalidParameter when there is no end
    // node.
    return node_ ? static_cast<unsigned int>(node_->children.size()) : 0;
}

MObject MDagPath::child(unsigned int index, MStatus* status) const {
    return ChildObject(node_.get(), index, status);
}

MMatrix MDagPath::inclusiveMatrix(MStatus* status) const {
    Report(status, node_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // WorldMatrix of the end node, so the node's own transform is included.
    return node_ ? mayaimpl::WorldMatrix(*node_) : MMatrix();
}

MMatrix MDagPath::exclusiveMatrix(MStatus* status) const {
    Report(status, node_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Uses the parent's world matrix, leaving out the node's own transform. A node without a
    // parent gets a default-built matrix.
    return node_ && node_->parent ? mayaimpl::WorldMatrix(*node_->parent) : MMatrix();
}

MString MDagPath::fullPathName(MStatus* status) const {
    Report(status, node_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return node_ ? MString(mayaimpl::FullPathName(*node_)) : MString();
}

MString MDagPath::partialPathName(MStatus* status) const {
    Report(status, node_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Gives only the node's own name, so the world root, which has no parent, gives an empty
    // string.
    return node_ && node_->parent ? MString(node_->name) : MString();
}

// ---- MItDag ------------------------------------------------------------------------------------

MItDag::MItDag(TraversalType type, MFn::Type filter, MStatus* status) : type_(type), filter_(filter) {
    // Iteration always starts at the scene's world. With kInvalidType the order is still built,
    // through the depth-first branch of build, but the status reports kInvalidParameter.
    root_ = mayaimpl::TheScene().world;
    build();
    Report(status, type == kInvalidType ? MStatus::kInvalidParameter : MStatus::kSuccess);
}

void MItDag::build() {
    // The whole order is snapshotted here as node and depth pairs, with the root at depth 0. Nodes
    // added to the scene later are not seen until reset, while nodes deleted later are skipped by
    // skipDead.
    order_.clear();
    pos_ = 0;
    if (!root_ || !root_->alive)
        return;
    std::vector<std::pair<std::shared_ptr<Node>, unsigned int>> visit;
    if (type_ == kBreadthFirst) {
        // Breadth-first: with world having children A and B, and A having child C, the order is
        // world, A, B, C.
        std::deque<std::pair<std::shared_ptr<Node>, unsigned int>> queue{{root_, 0u}};
        while (!queue.empty()) {
            auto item = queue.front();
            queue.pop_front();
            visit.push_back(item);
            for (const auto& c : item.first->children)
                queue.push_back({c, item.second + 1});
        }
    } else {
        // Children are pushed in reverse so the first child is popped first; the same tree gives
        // world, A, C, B.
        std::vector<std::pair<std::shared_ptr<Node>, unsigned int>> stack{{root_, 0u}};
        while (!stack.empty()) {
            auto item = stack.back();
            stack.pop_back();
            visit.push_back(item);
            for (auto it = item.first->children.rbegin(); it != item.first->children.rend(); ++it)
                stack.push_back({*it, item.second + 1});
        }
    }
    // kInvalid means no filter. Nodes that are filtered out are dropped, but the ones kept hold
    // their true depth from the root.
    for (auto& item : visit)
        if (filter_ == MFn::kInvalid || item.first->hasFn(filter_))
            order_.push_back(std::move(item));
    // Moves the start past any dead entries so pos_ begins on a live node.
    skipDead();
}

void MItDag::skipDead() {
    while (pos_ < order_.size() && !order_[pos_].first->alive)
        ++pos_;
}

MStatus MItDag::reset() {
    // Rebuilds with the same root, type and filter, picking up scene changes made since the last
    // build.
    build();
    return MStatus::kSuccess;
}

MStatus MItDag::reset(const MObject& root, TraversalType type, MFn::Type filter) {
    auto n = Access::node(root);
    // An invalid root leaves root, type and filter as they were and does not rebuild.
    if (!n || !n->isDag())
        return MStatus::kInvalidParameter;
    root_ = n;
    type_ = type;
    filter_ = filter;
    build();
    return MStatus::kSuccess;
}

MStatus MItDag::reset(const MDagPath& root, TraversalType type, MFn::Type filter) {
    // A dead path gives a null object from node(), which the object overload refuses.
    return reset(root.node(), type, filter);
}

MStatus MItDag::next() {
    // Fails only once the position is already past the end. skipDead then hides nodes deleted
    // after the order was built.
    if (pos_ >= order_.size())
        return MStatus::kFailure;
    ++pos_;
    skipDead();
    return MStatus::kSuccess;
}

bool MItDag::isDone(MStatus* status) const {
    Report(status, MStatus::kSuccess);
    return pos_ >= order_.size();
}

MStatus MItDag::getPath(MDagPath& path) const {
    // The current node may have died since the last next, so liveness is checked again here.
    if (pos_ >= order_.size() || !order_[pos_].first->alive)
        return MStatus::kFailure;
    path = Access::path(order_[pos_].first);
    return MStatus::kSuccess;
}

MObject MItDag::currentItem(MStatus* status) const {
    if (pos_ >= order_.size() || !order_[pos_].first->alive) {
        Report(status, MStatus::kFailure);
        return MObject();
    }
    Report(status, MStatus::kSuccess);
    return Access::object(order_[pos_].first);
}

unsigned int MItDag::depth(MStatus* status) const {
    Report(status, pos_ < order_.size() ? MStatus::kSuccess : MStatus::kFailure);
    // Depth is the one recorded at build time, counted from the iterator's root rather than from
    // the world.
    return pos_ < order_.size() ? order_[pos_].second : 0;
}

// ---- MFnLambertShader --------------------------------------------------------------------------

MFnLambertShader::MFnLambertShader(const MObject& shader, MStatus* status) {
    Report(status, setObject(shader));
}

bool MFnLambertShader::accepts(const MObject& object) const {
    auto n = Access::node(object);
    // Any live node whose hasFn answers kLambert is taken.
    return n && n->hasFn(MFn::kLambert);
}

static MColor ReadColor(const MObject& o, const char* attr, MStatus* status) {
    // The status says only whether a live node is held. The three numbers are components 0, 1 and
    // 2 of the attribute's single value at element -1, narrowed to float.
    auto n = Access::node(o);
    if (!n) {
        Report(status, MStatus::kInvalidParameter);
        return MColor();
    }
    Report(status, MStatus::kSuccess);
    int a = n->type->find(attr);
    return MColor(static_cast<float>(mayaimpl::PlugNumber(*n, a, -1, 0)),
                  static_cast<float>(mayaimpl::PlugNumber(*n, a, -1, 1)),
                  static_cast<float>(mayaimpl::PlugNumber(*n, a, -1, 2)));
}

// Writes r, g and b into components 0, 1 and 2 of the named attribute at element -1.
static MStatus WriteColor(const MObject& o, const char* attr, const MColor& c) {
    auto n = Access::node(o);
    if (!n)
        return MStatus::kInvalidParameter;
    int a = n->type->find(attr);
    mayaimpl::SetPlugNumber(*n, a, -1, 0, c.r);
    mayaimpl::SetPlugNumber(*n, a, -1, 1, c.g);
    mayaimpl::SetPlugNumber(*n, a, -1, 2, c.b);
    return MStatus::kSuccess;
}

// Each getter and setter pair below shares one attribute name through ReadColor and WriteColor.
MColor MFnLambertShader::color(MStatus* status) const { return ReadColor(object_, "color", status); }
MStatus MFnLambertShader::setColor(const MColor& c) { return WriteColor(object_, "color", c); }
MColor MFnLambertShader::transparency(MStatus* status) const { return ReadColor(object_, "transparency", status); }
MStatus MFnLambertShader::setTransparency(const MColor& c) { return WriteColor(object_, "transparency", c); }
MColor MFnLambertShader::ambientColor(MStatus* status) const { return ReadColor(object_, "ambientColor", status); }
MStatus MFnLambertShader::setAmbientColor(const MColor& c) { return WriteColor(object_, "ambientColor", c); }
MColor MFnLambertShader::incandescence(MStatus* status) const { return ReadColor(object_, "incandescence", status); }
MStatus MFnLambertShader::setIncandescence(const MColor& c) { return WriteColor(object_, "incandescence", c); }

float MFnLambertShader::diffuseCoeff(MStatus* status) const {
    auto n = Access::node(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // diffuse is read as a single number at element -1; with no live node the result is 0.0f.
    return n ? static_cast<float>(mayaimpl::PlugNumber(*n, n->type->find("diffuse"), -1)) : 0.0f;
}

MStatus MFnLambertShader::setDiffuseCoeff(float value) {
    auto n = Access::node(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    // The coefficient goes into component 0 of diffuse.
    mayaimpl::SetPlugNumber(*n, n->type->find("diffuse"), -1, 0, value);
    return MStatus::kSuccess;
}
