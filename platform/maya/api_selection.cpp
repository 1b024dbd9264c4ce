// Selection lists, the active selection, sets and face components.
#include "maya/MFnSet.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya/MGlobal.h"
#include "maya/MIntArray.h"
#include "maya/MItSelectionList.h"
#include "maya/MSelectionList.h"
#include "maya/MStringArray.h"

#include <algorithm>
#include <charconv>

#include "scene_internal.h"

using mayaimpl::Access;
using mayaimpl::Report;
using Item = MSelectionList::Item;

namespace mayaimpl {

namespace {

// Succeeds only when the whole text is a non-negative decimal integer; an empty string, "3x", "-1"
// or a value that overflows int all fail.
bool ParseIndex(std::string_view text, int& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty() && out >= 0;
}

// "f[3]", "f[1:4]" or "f[*]" after the object name; the faces, 0 when malformed or outside the
// mesh.
int ParseFaces(std::string_view spec, int faceCount, std::vector<int>& faces) {
    // The shortest accepted spec is four characters, such as "f[3]", so "f[]" and anything not
    // wrapped in "f[" and "]" is rejected before any parsing.
    if (spec.size() < 4 || spec.substr(0, 2) != "f[" || spec.back() != ']')
        return 0;
    std::string_view range = spec.substr(2, spec.size() - 3);
    // The defaults cover every face, which is what "f[*]" keeps; on a mesh with 0 faces last is
    // -1, so even "f[*]" fails the range check below.
    int first = 0, last = faceCount - 1;
    if (range != "*") {
        std::size_t colon = range.find(':');
        if (colon == std::string_view::npos) {
            if (!ParseIndex(range, first))
                return 0;
            last = first;
        } else if (!ParseIndex(range.substr(0, colon), first) || !ParseIndex(range.substr(colon + 1), last)) {
            return 0;
        }
    }
    // With 6 faces, "f[2:5]" gives faces 2, 3, 4 and 5, while "f[4:2]" and "f[6]" yield nothing
    // and leave the vector untouched.
    if (first > last || last >= faceCount)
        return 0;
    for (int f = first; f <= last; ++f)
        faces.push_back(f);
    return 1;
}

// Two items are equal only for the same node and either no component on both or the same face set
// regardless of order, so {3,1} matches {1,3}.
bool SameItem(const Item& a, const Item& b) {
    if (a.node != b.node)
        return false;
    auto ca = ComponentOf(a.component), cb = ComponentOf(b.component);
    if (!ca || !cb)
        return !ca && !cb;
    std::vector<int> ea = ca->elements, eb = cb->elements;
    std::sort(ea.begin(), ea.end());
    std::sort(eb.begin(), eb.end());
    return ea == eb;
}

}  // namespace

// Only the first '.' splits the name, so "pCube1.f[2]" gives the node pattern "pCube1" and the
// component "f[2]".
int ResolveSelectionItems(std::string_view name, std::vector<Item>& items) {
    std::string_view nodePart = name, componentPart;
    std::size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
        nodePart = name.substr(0, dot);
        componentPart = name.substr(dot + 1);
    }
    // Every node the pattern matches is tried, and an unmatched pattern appends nothing and
    // reports failure.
    std::vector<std::shared_ptr<Node>> nodes = MatchNodes(nodePart);
    if (nodes.empty())
        return 0;
    std::size_t before = items.size();
    for (const auto& n : nodes) {
        if (componentPart.empty()) {
            items.push_back({n, MObject()});
            continue;
        }
        // A face component is attached to the node's shape, not to the matched node, and nodes
        // without a mesh shape or with an out-of-range spec are skipped without failing the call.
        auto shape = ShapeOf(n);
        std::vector<int> faces;
        if (!shape || !shape->mesh || !ParseFaces(componentPart, shape->mesh->faceCount(), faces))
            continue;
        items.push_back({shape, MakeFaceComponent(std::move(faces))});
    }
    // Reports success when at least one item was appended; items are appended as they are, without
    // merging against entries already in the list.
    return items.size() > before;
}

// Only entries on the same node interact: a whole-node item already present makes a second one a
// no-op, and face items are unioned into the first face entry for that node.
void MergeSelectionItem(std::vector<Item>& list, const Item& item) {
    auto faces = ComponentOf(item.component);
    for (Item& existing : list) {
        if (existing.node != item.node)
            continue;
        auto have = ComponentOf(existing.component);
        if (!have && !faces)
            return;
        // Keeps the existing face order and appends only new faces, so {1,2} merged with {2,5}
        // becomes {1,2,5}.
        if (have && faces) {
            std::vector<int> merged = have->elements;
            for (int f : faces->elements)
                if (std::find(merged.begin(), merged.end(), f) == merged.end())
                    merged.push_back(f);
            existing.component = MakeFaceComponent(std::move(merged));
            return;
        }
    }
    // Reached when no entry shares the node, or when the only entries for it differ in kind, so a
    // whole node and some of its faces can sit side by side.
    list.push_back(item);
}

void ApplySelection(const std::vector<Item>& items, int adjustment) {
    auto& selection = TheScene().selection;
    switch (adjustment) {
    case MGlobal::kReplaceList:
        selection.clear();
        for (const Item& i : items)
            MergeSelectionItem(selection, i);
        break;
    case MGlobal::kAddToList:
        for (const Item& i : items)
            MergeSelectionItem(selection, i);
        break;
    // Removal needs an exact match from SameItem, so removing faces {2} leaves an entry holding
    // {1,2} untouched.
    case MGlobal::kRemoveFromList:
        for (const Item& i : items)
            std::erase_if(selection, [&](const Item& s) { return SameItem(s, i); });
        break;
    // An item that removed nothing is added instead, so applying the same item twice returns the
    // selection to where it started.
    case MGlobal::kXORWithList:
        for (const Item& i : items) {
            if (std::erase_if(selection, [&](const Item& s) { return SameItem(s, i); }) == 0)
                MergeSelectionItem(selection, i);
        }
        break;
    // Any other adjustment value leaves the selection unchanged.
    default:
        break;
    }
}

std::vector<std::string> SelectionStrings(const Item& item) {
    std::vector<std::string> out;
    // A dead or missing node yields no strings at all, which getSelectionStrings turns into
    // nothing appended for that item.
    if (!item.node || !item.node->alive)
        return out;
    auto c = ComponentOf(item.component);
    if (!c) {
        out.push_back(item.node->name);
        return out;
    }
    std::vector<int> faces = c->elements;
    std::sort(faces.begin(), faces.end());
    // Sorted faces are grouped into runs of consecutive indices: {5,1,2,3} on "pCube1" gives
    // "pCube1.f[1:3]" and "pCube1.f[5]".
    for (std::size_t i = 0; i < faces.size();) {
        std::size_t j = i;
        while (j + 1 < faces.size() && faces[j + 1] == faces[j] + 1)
            ++j;
        std::string range = faces[i] == faces[j] ? std::to_string(faces[i])
                                                 : std::to_string(faces[i]) + ":" + std::to_string(faces[j]);
        out.push_back(item.node->name + ".f[" + range + "]");
        i = j + 1;
    }
    return out;
}

}  // namespace mayaimpl

// ---- MSelectionList ----------------------------------------------------------------------------

unsigned int MSelectionList::length(MStatus* status) const {
    Report(status, MStatus::kSuccess);
    return static_cast<unsigned int>(items_.size());
}

MStatus MSelectionList::clear() {
    items_.clear();
    return MStatus::kSuccess;
}

MStatus MSelectionList::add(const MString& pattern) {
    return mayaimpl::ResolveSelectionItems(pattern.str(), items_) ? MStatus::kSuccess : MStatus::kInvalidParameter;
}

MStatus MSelectionList::add(const MObject& node, bool mergeWithExisting) {
    auto n = Access::node(node);
    if (!n)
        return MStatus::kInvalidParameter;
    if (mergeWithExisting)
        mayaimpl::MergeSelectionItem(items_, {n, MObject()});
    else
        items_.push_back({n, MObject()});
    return MStatus::kSuccess;
}

MStatus MSelectionList::add(const MDagPath& path, const MObject& component, bool mergeWithExisting) {
    const auto& n = Access::node(path);
    if (!n || !n->alive)
        return MStatus::kInvalidParameter;
    // A non-null component must be one ComponentOf recognizes, while a null component means the
    // whole node.
    if (!component.isNull() && !mayaimpl::ComponentOf(component))
        return MStatus::kInvalidParameter;
    if (mergeWithExisting)
        mayaimpl::MergeSelectionItem(items_, {n, component});
    else
        items_.push_back({n, component});
    return MStatus::kSuccess;
}

MStatus MSelectionList::remove(unsigned int index) {
    if (index >= items_.size())
        return MStatus::kInvalidParameter;
    items_.erase(items_.begin() + index);
    return MStatus::kSuccess;
}

MStatus MSelectionList::getDependNode(unsigned int index, MObject& node) const {
    // The bounds test runs first so the node is only dereferenced for a valid index; a deleted
    // node is reported as an invalid parameter.
    if (index >= items_.size() || !items_[index].node->alive)
        return MStatus::kInvalidParameter;
    node = Access::object(items_[index].node);
    return MStatus::kSuccess;
}

MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& path) const {
    MObject component;
    return getDagPath(index, path, component);
}

MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& path, MObject& component) const {
    // Dependency nodes outside the DAG are refused here even though getDependNode accepts them.
    if (index >= items_.size() || !items_[index].node->alive || !items_[index].node->isDag())
        return MStatus::kInvalidParameter;
    path = Access::path(items_[index].node);
    component = items_[index].component;
    return MStatus::kSuccess;
}

MStatus MSelectionList::getSelectionStrings(MStringArray& strings) const {
    strings.clear();
    for (const Item& i : items_)
        for (const std::string& s : mayaimpl::SelectionStrings(i))
            strings.append(MString(s));
    return MStatus::kSuccess;
}

// ---- MItSelectionList --------------------------------------------------------------------------

MItSelectionList::MItSelectionList(const MSelectionList& list, MFn::Type filter, MStatus* status)
    : list_(list), filter_(filter) {
    // Runs once up front so that, before any next(), the position already rests on the first live
    // item that passes the filter and isDone is accurate.
    skipFiltered();
    Report(status, MStatus::kSuccess);
}

void MItSelectionList::skipFiltered() {
    const auto& items = Access::items(list_);
    while (pos_ < items.size()) {
        const Item& i = items[pos_];
        bool alive = i.node && i.node->alive;
        // kInvalid lets every live item through; otherwise the node's function set or the item's
        // component type must match, so a polygon-component filter can select face items.
        bool wanted = filter_ == MFn::kInvalid || (alive && i.node->hasFn(filter_)) || i.component.hasFn(filter_);
        // Dead items are skipped whatever the filter says.
        if (alive && wanted)
            return;
        ++pos_;
    }
}

bool MItSelectionList::isDone(MStatus* status) const {
    Report(status, MStatus::kSuccess);
    return pos_ >= Access::items(list_).size();
}

MStatus MItSelectionList::next() {
    // Stepping past the end is refused rather than moving the position further.
    if (isDone())
        return MStatus::kFailure;
    ++pos_;
    skipFiltered();
    return MStatus::kSuccess;
}

MStatus MItSelectionList::reset() {
    pos_ = 0;
    skipFiltered();
    return MStatus::kSuccess;
}

MStatus MItSelectionList::getDagPath(MDagPath& path) const {
    // The position is an index into the list, so these accessors inherit the list's checks for
    // dead or non-DAG items.
    return list_.getDagPath(pos_, path);
}

MStatus MItSelectionList::getDagPath(MDagPath& path, MObject& component) const {
    return list_.getDagPath(pos_, path, component);
}

MStatus MItSelectionList::getDependNode(MObject& node) const {
    return list_.getDependNode(pos_, node);
}

// ---- MGlobal: selection and deletion -----------------------------------------------------------

MStatus MGlobal::getActiveSelectionList(MSelectionList& list) {
    if (!mayaimpl::OnMainThread())
        return MStatus::kFailure;
    auto& items = Access::items(list);
    // The output list is replaced, not appended to, and deleted nodes left in the scene selection
    // are filtered out.
    items.clear();
    for (const Item& i : mayaimpl::TheScene().selection)
        if (i.node && i.node->alive)
            items.push_back(i);
    return MStatus::kSuccess;
}

MStatus MGlobal::setActiveSelectionList(const MSelectionList& list, ListAdjustment mode) {
    if (!mayaimpl::OnMainThread())
        return MStatus::kFailure;
    // Dead items are dropped before the adjustment is applied, so they are neither added nor used
    // to remove entries.
    std::vector<Item> live;
    for (const Item& i : Access::items(list))
        if (i.node && i.node->alive)
            live.push_back(i);
    mayaimpl::ApplySelection(live, mode);
    return MStatus::kSuccess;
}

MStatus MGlobal::clearSelectionList() {
    if (!mayaimpl::OnMainThread())
        return MStatus::kFailure;
    mayaimpl::TheScene().selection.clear();
    return MStatus::kSuccess;
}

MStatus MGlobal::selectByName(const MString& name, ListAdjustment mode) {
    if (!mayaimpl::OnMainThread())
        return MStatus::kFailure;
    std::vector<Item> items;
    // When the name matches nothing, the active selection is left as it was and the call fails.
    if (!mayaimpl::ResolveSelectionItems(name.str(), items))
        return MStatus::kInvalidParameter;
    mayaimpl::ApplySelection(items, mode);
    return MStatus::kSuccess;
}

MStatus MGlobal::getSelectionListByName(const MString& name, MSelectionList& list) {
    // Appends to whatever the list already holds, since add does not clear it first.
    return list.add(name);
}

MStatus MGlobal::removeFromModel(const MObject& object) {
    if (!mayaimpl::OnMainThread())
        return MStatus::kFailure;
    auto n = Access::node(object);
    // The world root can never be deleted this way.
    if (!n || n == mayaimpl::TheScene().world)
        return MStatus::kInvalidParameter;
    mayaimpl::DeleteNode(n);
    return MStatus::kSuccess;
}

// ---- MFnSet ------------------------------------------------------------------------------------

MFnSet::MFnSet(const MObject& set, MStatus* status) {
    Report(status, setObject(set));
}

bool MFnSet::accepts(const MObject& object) const {
    auto n = Access::node(object);
    return n && n->hasFn(MFn::kSet);
}

MStatus MFnSet::getMembers(MSelectionList& members, bool) const {
    // The list is cleared even when the set turns out to be invalid; the second argument is not
    // used.
    members.clear();
    auto n = Access::node(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    for (const mayaimpl::SetMember& m : n->members) {
        if (m.whole)
            members.add(Access::path(m.node));
        else
            members.add(Access::path(m.node), mayaimpl::MakeFaceComponent(m.faces));
    }
    return MStatus::kSuccess;
}

namespace {

// What a path and a component name as a set member.
struct MemberArg {
    // The resolved node, whether the whole node is meant, and the face indices when it is not.
    std::shared_ptr<mayaimpl::Node> node;
    bool whole = true;
    std::vector<int> faces;
};

// 0 for a dead path or a component that is not faces.
int MemberOf(const MDagPath& path, const MObject& component, MemberArg& out) {
    out.node = Access::node(path);
    if (!out.node || !out.node->alive)
        return 0;
    // A null component means the whole node; any other component must be a mesh polygon component,
    // so vertex or edge components make the call fail.
    out.whole = component.isNull();
    if (out.whole)
        return 1;
    auto c = mayaimpl::ComponentOf(component);
    if (!c || c->type != MFn::kMeshPolygonComponent)
        return 0;
    out.faces = c->elements;
    return 1;
}

}  // namespace

MStatus MFnSet::addMember(const MDagPath& path, const MObject& component) {
    auto set = Access::node(object_);
    MemberArg m;
    if (!set || !MemberOf(path, component, m))
        return MStatus::kInvalidParameter;
    std::string error;
    // Adding is not forced, and the reason AddSetMember reports on refusal is carried in the
    // returned status.
    if (!mayaimpl::AddSetMember(*set, m.node, m.whole, m.faces, /*force=*/false, error))
        return MStatus(MStatus::kFailure, error);
    return MStatus::kSuccess;
}

MStatus MFnSet::removeMember(const MDagPath& path, const MObject& component) {
    auto set = Access::node(object_);
    MemberArg m;
    if (!set || !MemberOf(path, component, m))
        return MStatus::kInvalidParameter;
    mayaimpl::RemoveSetMember(*set, *m.node, m.whole, m.faces);
    return MStatus::kSuccess;
}

bool MFnSet::isMember(const MDagPath& path, const MObject& component, MStatus* status) const {
    auto set = Access::node(object_);
    MemberArg m;
    if (!set || !MemberOf(path, component, m)) {
        Report(status, MStatus::kInvalidParameter);
        return false;
    }
    Report(status, MStatus::kSuccess);
    // Only the first member entry for the node decides the answer, and a whole-node member
    // contains any query on that node.
    for (const mayaimpl::SetMember& member : set->members) {
        if (member.node != m.node)
            continue;
        if (member.whole)
            return true;
        if (m.whole)
            return false;
        // Every queried face must be found, and binary_search requires member.faces in ascending
        // order: members {1,2,3} contain {2,3} but not {2,4}, and an empty face query is always
        // contained.
        return std::all_of(m.faces.begin(), m.faces.end(),
                           [&](int f) { return std::binary_search(member.faces.begin(), member.faces.end(), f); });
    }
    return false;
}

MStatus MFnSet::clear() {
    auto set = Access::node(object_);
    if (!set)
        return MStatus::kInvalidParameter;
    // Only the member list is emptied; the set node itself stays.
    set->members.clear();
    return MStatus::kSuccess;
}

// ---- MFnSingleIndexedComponent -----------------------------------------------------------------

MFnSingleIndexedComponent::MFnSingleIndexedComponent(const MObject& component, MStatus* status) {
    Report(status, setObject(component));
}

bool MFnSingleIndexedComponent::accepts(const MObject& object) const {
    // Any component ComponentOf recognizes is accepted, regardless of its component type.
    return mayaimpl::ComponentOf(object) != nullptr;
}

MObject MFnSingleIndexedComponent::create(MFn::Type componentType, MStatus* status) {
    // Only face components can be created; any other type returns a null object and leaves the
    // function set's object unchanged.
    if (componentType != MFn::kMeshPolygonComponent) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    // The new component starts with no faces and becomes the object the element methods below act
    // on.
    object_ = mayaimpl::MakeFaceComponent({});
    Report(status, MStatus::kSuccess);
    return object_;
}

MStatus MFnSingleIndexedComponent::addElement(int index) {
    auto c = mayaimpl::ComponentOf(object_);
    if (!c || index < 0)
        return MStatus::kInvalidParameter;
    // Duplicates are ignored and insertion order is kept, so adding 4, 2, 4 leaves {4,2}.
    if (std::find(c->elements.begin(), c->elements.end(), index) == c->elements.end())
        c->elements.push_back(index);
    return MStatus::kSuccess;
}

MStatus MFnSingleIndexedComponent::addElements(const MIntArray& indices) {
    // All indices are checked before any is added, so {1,-2} adds nothing rather than only 1.
    for (unsigned int i = 0; i < indices.length(); ++i)
        if (indices[i] < 0)
            return MStatus::kInvalidParameter;
    for (unsigned int i = 0; i < indices.length(); ++i) {
        MStatus s = addElement(indices[i]);
        if (!s)
            return s;
    }
    return MStatus::kSuccess;
}

int MFnSingleIndexedComponent::elementCount(MStatus* status) const {
    auto c = mayaimpl::ComponentOf(object_);
    Report(status, c ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return c ? static_cast<int>(c->elements.size()) : 0;
}

int MFnSingleIndexedComponent::element(int position, MStatus* status) const {
    auto c = mayaimpl::ComponentOf(object_);
    // Positions follow insertion order, not sorted order; an out-of-range position or a missing
    // component returns -1.
    if (!c || position < 0 || position >= static_cast<int>(c->elements.size())) {
        Report(status, MStatus::kInvalidParameter);
        return -1;
    }
    Report(status, MStatus::kSuccess);
    return c->elements[static_cast<std::size_t>(position)];
}

MStatus MFnSingleIndexedComponent::getElements(MIntArray& indices) const {
    // The output is cleared first, so an invalid component leaves it empty.
    indices.clear();
    auto c = mayaimpl::ComponentOf(object_);
    if (!c)
        return MStatus::kInvalidParameter;
    for (int e : c->elements)
        indices.append(e);
    return MStatus::kSuccess;
}
