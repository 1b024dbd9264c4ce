// Plugs, numeric data objects and the graph modifier.
#include "maya/MDGContext.h"
#include "maya/MDGModifier.h"
#include "maya/MFnNumericData.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "scene_internal.h"

using mayaimpl::Access;
using mayaimpl::AttrKind;
using mayaimpl::AttrSpec;
using mayaimpl::PlugRef;
using mayaimpl::Report;

// A shared default context; the getValue overloads take a context but never use it.
MDGContext MDGContext::fsNormal;

namespace {

const AttrSpec* SpecOf(const std::shared_ptr<mayaimpl::Node>& node, int attr) {
    // Gives null unless the node is live and attr indexes its type's list. Every method that calls
    // this treats a deleted node or an out-of-range index as a null plug.
    if (!node || !node->alive || attr < 0 || attr >= static_cast<int>(node->type->attrs.size()))
        return nullptr;
    return &node->type->attrs[static_cast<std::size_t>(attr)];
}

// A plug that holds one number of its own (not an array plug without element).
const AttrSpec* ScalarPlug(const MPlug& p) {
    // An array attribute needs an element: its plug with element -1 is refused, while the same
    // attribute at element 3 is accepted.
    const AttrSpec* spec = SpecOf(Access::node(p), Access::attr(p));
    if (!spec || !mayaimpl::IsScalar(spec->kind) || (spec->array && Access::element(p) < 0))
        return nullptr;
    return spec;
}

MStatus ReadNumber(const MPlug& p, double& out) {
    if (!ScalarPlug(p))
        return MStatus::kInvalidParameter;
    // Reads through PlugNumber at the plug's own attribute and element.
    out = mayaimpl::PlugNumber(*Access::node(p), Access::attr(p), Access::element(p));
    return MStatus::kSuccess;
}

// Reads a number into any scalar type: integers truncate, booleans are "not zero".
template <typename T>
MStatus ReadAs(const MPlug& p, T& value) {
    // Worked case: 2.7 read into an int gives 2 and -2.7 gives -2, both through long long; 0.5
    // read into a bool gives true.
    double d = 0.0;
    MStatus s = ReadNumber(p, d);
    if (!s)
        return s;
    if constexpr (std::is_same_v<T, bool>)
        value = d != 0.0;
    else if constexpr (std::is_integral_v<T>)
        value = static_cast<T>(static_cast<long long>(d));
    else
        value = static_cast<T>(d);
    return s;
}

MStatus WriteNumber(const MPlug& p, double value) {
    // The value is coerced to what the attribute kind holds before it is stored, so a later read
    // sees the stored form.
    const AttrSpec* spec = ScalarPlug(p);
    if (!spec)
        return MStatus::kInvalidParameter;
    switch (spec->kind) {
    case AttrKind::Bool:
        // Any non-zero value is stored as 1.0; for example 0.3 becomes 1.0.
        value = value != 0.0 ? 1.0 : 0.0;
        break;
    case AttrKind::Short:
        // Truncates through long long to a 16-bit integer, so 3.9 is stored as 3.0.
        value = static_cast<double>(static_cast<std::int16_t>(static_cast<long long>(value)));
        break;
    case AttrKind::Long:
        value = static_cast<double>(static_cast<std::int32_t>(static_cast<long long>(value)));
        break;
    case AttrKind::Float:
        // Rounds to float precision and then widens back to double for storage.
        value = static_cast<double>(static_cast<float>(value));
        break;
    case AttrKind::Double:
    case AttrKind::Float2:
    case AttrKind::Float3:
    case AttrKind::Double3:
    case AttrKind::String:
    case AttrKind::Message:
    case AttrKind::Geometry:
    case AttrKind::Compound:
        break;
    }
    // The number always goes into component 0 of the plug's value.
    mayaimpl::SetPlugNumber(*Access::node(p), Access::attr(p), Access::element(p), 0, value);
    return MStatus::kSuccess;
}

MFnNumericData::Type NumericTypeOf(AttrKind kind) {
    // Double3 is the only kind that maps to a double type. Any other kind with two or three
    // numbers maps to the float type of that count, and every other kind gives kInvalid.
    if (kind == AttrKind::Double3)
        return MFnNumericData::k3Double;
    int count = mayaimpl::NumberCount(kind);
    return count == 2 ? MFnNumericData::k2Float : count == 3 ? MFnNumericData::k3Float : MFnNumericData::kInvalid;
}

int NumericCount(MFnNumericData::Type t) {
    // Scalar types and kInvalid count as 1, so they never match a request for 2 or 3 numbers; 0
    // comes back only for a value outside the enum.
    switch (t) {
    case MFnNumericData::k2Float:
    case MFnNumericData::k2Double:
        return 2;
    case MFnNumericData::k3Float:
    case MFnNumericData::k3Double:
        return 3;
    case MFnNumericData::kInvalid:
    case MFnNumericData::kBoolean:
    case MFnNumericData::kShort:
    case MFnNumericData::kInt:
    case MFnNumericData::kFloat:
    case MFnNumericData::kDouble:
        return 1;
    }
    return 0;
}

std::shared_ptr<mayaimpl::NumericBody> NumericOf(const MObject& o) {
    // Gives nullptr for any body that is not numeric data, which is how every MFnNumericData
    // method detects a wrong object.
    const auto& body = Access::body(o);
    if (!body || body->kind != mayaimpl::BodyKind::NumericData)
        return nullptr;
    return std::static_pointer_cast<mayaimpl::NumericBody>(body);
}

PlugRef RefOf(const MPlug& p) {
    // Builds the node, attribute and element triple that connections are compared by.
    return {Access::node(p), Access::attr(p), Access::element(p)};
}

}  // namespace

// ---- MPlug -------------------------------------------------------------------------------------

bool MPlug::isNull(MStatus* status) const {
    // The status is always kSuccess; the answer comes from SpecOf alone.
    Report(status, MStatus::kSuccess);
    return SpecOf(node_, attr_) == nullptr;
}

MObject MPlug::node(MStatus* status) const {
    bool ok = SpecOf(node_, attr_) != nullptr;
    Report(status, ok ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return ok ? Access::object(node_) : MObject();
}

MObject MPlug::attribute(MStatus* status) const {
    if (!SpecOf(node_, attr_)) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    Report(status, MStatus::kSuccess);
    return mayaimpl::AttributeObject(node_->type, attr_);
}

MString MPlug::name(MStatus* status) const {
    if (!SpecOf(node_, attr_)) {
        Report(status, MStatus::kInvalidParameter);
        return MString();
    }
    Report(status, MStatus::kSuccess);
    // The full name is the node name, a dot, then the partial name that PlugPartialName builds
    // from the attribute and element.
    return MString(node_->name + "." + mayaimpl::PlugPartialName(*node_, attr_, element_));
}

MString MPlug::partialName(MStatus* status) const {
    if (!SpecOf(node_, attr_)) {
        Report(status, MStatus::kInvalidParameter);
        return MString();
    }
    Report(status, MStatus::kSuccess);
    return MString(mayaimpl::PlugPartialName(*node_, attr_, element_));
}

bool MPlug::isArray(MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    Report(status, spec ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // For an array attribute, exactly one of isArray and isElement holds, depending on whether an
    // element is set.
    return spec && spec->array && element_ < 0;
}

bool MPlug::isElement(MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    Report(status, spec ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return spec && spec->array && element_ >= 0;
}

bool MPlug::isCompound(MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    Report(status, spec ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Either a real compound or a kind holding several numbers counts, but never a whole array
    // plug without an element.
    return spec && (spec->kind == AttrKind::Compound || mayaimpl::NumberCount(spec->kind) > 0) &&
           !(spec->array && element_ < 0);
}

bool MPlug::isChild(MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    Report(status, spec ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return spec && spec->parent >= 0;
}

unsigned int MPlug::logicalIndex(MStatus* status) const {
    // Without an element this gives 0 with kFailure, so a result of 0 means nothing without
    // checking the status.
    Report(status, element_ >= 0 ? MStatus::kSuccess : MStatus::kFailure);
    return element_ >= 0 ? static_cast<unsigned int>(element_) : 0;
}

MPlug MPlug::elementByLogicalIndex(unsigned int index, MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    // Only a whole array plug can pick an element. The index must fit in an int because the
    // element is stored as an int, with -1 reserved for no element.
    if (!spec || !spec->array || element_ >= 0 || index > 0x7fffffffu) {
        Report(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    Report(status, MStatus::kSuccess);
    return Access::plug(node_, attr_, static_cast<int>(index));
}

unsigned int MPlug::numChildren(MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    Report(status, spec ? MStatus::kSuccess : MStatus::kInvalidParameter);
    unsigned int n = 0;
    // Counts the attributes in the type's list whose parent is this one; unlike child, this also
    // answers for a whole array plug.
    if (spec)
        for (const AttrSpec& a : node_->type->attrs)
            if (a.parent == attr_)
                ++n;
    return n;
}

MPlug MPlug::child(unsigned int index, MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    if (spec && !(spec->array && element_ < 0)) {
        unsigned int n = 0;
        for (std::size_t i = 0; i < node_->type->attrs.size(); ++i)
            if (node_->type->attrs[i].parent == attr_ && n++ == index) {
                Report(status, MStatus::kSuccess);
                return Access::plug(node_, static_cast<int>(i), element_);
            }
    }
    Report(status, MStatus::kInvalidParameter);
    return MPlug();
}

MPlug MPlug::parent(MStatus* status) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    if (!spec || spec->parent < 0) {
        Report(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    Report(status, MStatus::kSuccess);
    // The parent keeps this plug's element, so the child of element 2 goes back to element 2 of
    // the compound.
    return Access::plug(node_, spec->parent, element_);
}

bool MPlug::isConnected(MStatus* status) const {
    Report(status, SpecOf(node_, attr_) ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // The status is set from SpecOf, but the scan over every scene connection runs either way.
    PlugRef self = RefOf(*this);
    for (const mayaimpl::Connection& c : mayaimpl::TheScene().connections)
        if (c.src == self || c.dst == self)
            return true;
    return false;
}

bool MPlug::connectedTo(MPlugArray& plugs, bool asDst, bool asSrc, MStatus* status) const {
    plugs.clear();
    if (!SpecOf(node_, attr_)) {
        Report(status, MStatus::kInvalidParameter);
        return false;
    }
    Report(status, MStatus::kSuccess);
    PlugRef self = RefOf(*this);
    // IncomingOf gives at most one connection, so at most one source is appended. Sources always
    // come before destinations in the array.
    if (asDst)
        if (const mayaimpl::Connection* c = mayaimpl::IncomingOf(self))
            plugs.append(Access::plug(c->src.node, c->src.attr, c->src.element));
    if (asSrc)
        for (const PlugRef& d : mayaimpl::OutgoingOf(self))
            plugs.append(Access::plug(d.node, d.attr, d.element));
    // True when at least one plug was gathered in either direction.
    return plugs.length() > 0;
}

// Each of these goes through ReadAs, so the stored number is converted to the requested type.
MStatus MPlug::getValue(bool& value, MDGContext&) const { return ReadAs(*this, value); }
MStatus MPlug::getValue(short& value, MDGContext&) const { return ReadAs(*this, value); }
MStatus MPlug::getValue(int& value, MDGContext&) const { return ReadAs(*this, value); }
MStatus MPlug::getValue(float& value, MDGContext&) const { return ReadAs(*this, value); }
MStatus MPlug::getValue(double& value, MDGContext&) const {
    // A double is read straight from the store, with no conversion.
    return ReadNumber(*this, value);
}

MStatus MPlug::getValue(MString& value, MDGContext&) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    // Only String attributes qualify; the element is passed through, so an element of a string
    // array can be read.
    if (!spec || spec->kind != AttrKind::String)
        return MStatus::kInvalidParameter;
    value = MString(mayaimpl::StoredValue(*node_, attr_, element_).text);
    return MStatus::kSuccess;
}

MStatus MPlug::getValue(MObject& data, MDGContext&) const {
    const AttrSpec* spec = SpecOf(node_, attr_);
    // The attribute must hold two or three numbers, and a whole array plug is refused.
    if (!spec || NumericTypeOf(spec->kind) == MFnNumericData::kInvalid || (spec->array && element_ < 0))
        return MStatus::kInvalidParameter;
    auto body = std::make_shared<mayaimpl::NumericBody>();
    body->type = NumericTypeOf(spec->kind);
    mayaimpl::Value v = mayaimpl::StoredValue(*node_, attr_, element_);
    // All three components are copied, even for a two-number kind.
    for (int i = 0; i < 3; ++i)
        body->v[i] = v.n[i];
    data = Access::object(body);
    return MStatus::kSuccess;
}

// The boolean goes in as 1.0 or 0.0, and WriteNumber then coerces it to the attribute's kind.
MStatus MPlug::setValue(bool value) { return WriteNumber(*this, value ? 1.0 : 0.0); }
MStatus MPlug::setValue(short value) { return WriteNumber(*this, value); }
MStatus MPlug::setValue(int value) { return WriteNumber(*this, value); }
MStatus MPlug::setValue(float value) { return WriteNumber(*this, value); }
MStatus MPlug::setValue(double value) { return WriteNumber(*this, value); }

MStatus MPlug::setValue(const MString& value) {
    const AttrSpec* spec = SpecOf(node_, attr_);
    // Only String attributes take text; the value is written at the plug's own element.
    if (!spec || spec->kind != AttrKind::String)
        return MStatus::kInvalidParameter;
    mayaimpl::Value v;
    v.text = value.str();
    mayaimpl::StoreValue(*node_, attr_, element_, v);
    return MStatus::kSuccess;
}

MStatus MPlug::setValue(const char* value) {
    return setValue(MString(value));
}

MStatus MPlug::setValue(const MObject& data) {
    const AttrSpec* spec = SpecOf(node_, attr_);
    auto body = NumericOf(data);
    // The counts must match: for example, k3Double data into a Float3 attribute is accepted, while
    // k2Float data into Float3 is refused.
    if (!spec || !body || (spec->array && element_ < 0) || mayaimpl::NumberCount(spec->kind) == 0 ||
        NumericCount(body->type) != mayaimpl::NumberCount(spec->kind))
        return MStatus::kInvalidParameter;
    mayaimpl::Value v;
    for (int i = 0; i < 3; ++i)
        v.n[i] = spec->kind == AttrKind::Double3 ? body->v[i] : static_cast<double>(static_cast<float>(body->v[i]));
    mayaimpl::StoreValue(*node_, attr_, element_, v);
    return MStatus::kSuccess;
}

// ---- MFnNumericData ----------------------------------------------------------------------------

MFnNumericData::MFnNumericData(const MObject& data, MStatus* status) {
    // The status comes from setObject, which takes only numeric-data objects.
    Report(status, setObject(data));
}

bool MFnNumericData::accepts(const MObject& object) const {
    return NumericOf(object) != nullptr;
}

MObject MFnNumericData::create(Type kind, MStatus* status) {
    // kInvalid is refused and the held object is left unchanged.
    if (kind == kInvalid) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    auto body = std::make_shared<mayaimpl::NumericBody>();
    body->type = kind;
    // The new body replaces the held object; its numbers keep NumericBody's defaults until setData
    // is called.
    object_ = Access::object(body);
    Report(status, MStatus::kSuccess);
    return object_;
}

MFnNumericData::Type MFnNumericData::numericType(MStatus* status) const {
    auto body = NumericOf(object_);
    Report(status, body ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return body ? body->type : kInvalid;
}

namespace {

template <typename T>
MStatus GetNumbers(const MObject& o, int count, T* out[]) {
    // The data's count must equal the requested count, so getData with two outputs fails on
    // k3Float data. Values are narrowed with a plain cast when T is float.
    auto body = NumericOf(o);
    if (!body || NumericCount(body->type) != count)
        return MStatus::kInvalidParameter;
    for (int i = 0; i < count; ++i)
        *out[i] = static_cast<T>(body->v[i]);
    return MStatus::kSuccess;
}

MStatus SetNumbers(const MObject& o, int count, const double* in) {
    auto body = NumericOf(o);
    // As with GetNumbers, the counts must match; values given as floats are widened to double with
    // no loss.
    if (!body || NumericCount(body->type) != count)
        return MStatus::kInvalidParameter;
    for (int i = 0; i < count; ++i)
        body->v[i] = in[i];
    return MStatus::kSuccess;
}

}  // namespace

MStatus MFnNumericData::getData(float& a, float& b) const {
    float* out[] = {&a, &b};
    return GetNumbers(object_, 2, out);
}

MStatus MFnNumericData::getData(float& a, float& b, float& c) const {
    float* out[] = {&a, &b, &c};
    return GetNumbers(object_, 3, out);
}

MStatus MFnNumericData::getData(double& a, double& b) const {
    double* out[] = {&a, &b};
    return GetNumbers(object_, 2, out);
}

MStatus MFnNumericData::getData(double& a, double& b, double& c) const {
    double* out[] = {&a, &b, &c};
    return GetNumbers(object_, 3, out);
}

MStatus MFnNumericData::setData(float a, float b) {
    const double in[] = {a, b};
    return SetNumbers(object_, 2, in);
}

MStatus MFnNumericData::setData(float a, float b, float c) {
    const double in[] = {a, b, c};
    return SetNumbers(object_, 3, in);
}

MStatus MFnNumericData::setData(double a, double b) {
    const double in[] = {a, b};
    return SetNumbers(object_, 2, in);
}

MStatus MFnNumericData::setData(double a, double b, double c) {
    const double in[] = {a, b, c};
    return SetNumbers(object_, 3, in);
}

// ---- MDGModifier -------------------------------------------------------------------------------

MStatus MDGModifier::connect(const MPlug& source, const MPlug& destination) {
    const AttrSpec* s = SpecOf(Access::node(source), Access::attr(source));
    const AttrSpec* d = SpecOf(Access::node(destination), Access::attr(destination));
    // The plugs and their kinds are checked now, but nothing changes in the scene until doIt runs
    // the queued connect.
    if (!s || !d || !mayaimpl::CanConnect(s->kind, d->kind))
        return MStatus::kInvalidParameter;
    ops_.push_back({Operation::kConnect, source, destination, MObject(), MString()});
    return MStatus::kSuccess;
}

MStatus MDGModifier::connect(const MObject& sourceNode, const MObject& sourceAttribute, const MObject& destNode,
                             const MObject& destAttribute) {
    // The attribute object must come from the same node type as the node; otherwise a null plug is
    // made, and connect then refuses it.
    auto plugOf = [](const MObject& node, const MObject& attribute) {
        auto n = Access::node(node);
        const auto& body = Access::body(attribute);
        if (!n || !body || body->kind != mayaimpl::BodyKind::Attribute)
            return MPlug();
        const auto& a = static_cast<const mayaimpl::AttributeBody&>(*body);
        if (a.type != n->type)
            return MPlug();
        return Access::plug(n, a.attr, -1);
    };
    return connect(plugOf(sourceNode, sourceAttribute), plugOf(destNode, destAttribute));
}

MStatus MDGModifier::disconnect(const MPlug& source, const MPlug& destination) {
    // Only null plugs are refused here; whether the connection exists is found out when doIt runs
    // it.
    if (source.isNull() || destination.isNull())
        return MStatus::kInvalidParameter;
    ops_.push_back({Operation::kDisconnect, source, destination, MObject(), MString()});
    return MStatus::kSuccess;
}

MStatus MDGModifier::renameNode(const MObject& node, const MString& newName) {
    // The world-root check is deferred to doIt, which refuses to rename the root.
    if (!Access::node(node) || newName.isEmpty())
        return MStatus::kInvalidParameter;
    ops_.push_back({Operation::kRename, MPlug(), MPlug(), node, newName});
    return MStatus::kSuccess;
}

MStatus MDGModifier::deleteNode(const MObject& node) {
    // The node only has to be live when queued; doIt checks again when it runs the delete.
    if (!Access::node(node))
        return MStatus::kInvalidParameter;
    ops_.push_back({Operation::kDelete, MPlug(), MPlug(), node, MString()});
    return MStatus::kSuccess;
}

MStatus MDGModifier::doIt() {
    MStatus result;
    std::vector<Operation> ops;
    // Swapping empties the queue before any operation runs, so a second doIt does nothing and
    // operations are not replayed.
    ops.swap(ops_);
    for (const Operation& op : ops) {
        MStatus s;
        std::string error;
        switch (op.kind) {
        case Operation::kConnect:
            if (!mayaimpl::ConnectPlugs(RefOf(op.source), RefOf(op.destination), false, error))
                s = MStatus(MStatus::kFailure, error);
            break;
        case Operation::kDisconnect:
            if (!mayaimpl::DisconnectPlugs(RefOf(op.source), RefOf(op.destination)))
                s = MStatus::kFailure;
            break;
        case Operation::kRename:
            // A node deleted between queuing and doIt, or the world root, fails this operation
            // with kInvalidParameter.
            if (auto n = Access::node(op.node); n && n != mayaimpl::TheScene().world)
                mayaimpl::RenameNode(*n, op.name.str());
            else
                s = MStatus::kInvalidParameter;
            break;
        case Operation::kDelete:
            if (auto n = Access::node(op.node))
                mayaimpl::DeleteNode(n);
            else
                s = MStatus::kInvalidParameter;
            break;
        }
        // Later operations still run after a failure, but only the first failing status is kept
        // and returned.
        if (!s && result)
            result = s;
    }
    return result;
}
