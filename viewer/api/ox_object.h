// The objects that cross the plug-in boundary: the reference-counted root, the named object and
// the scene node. Each class's virtual functions are its table of operations, in table order;
// later kinds only append. Fields keep their order with natural alignment, pointer-sized slots
// for pointers and for values that may hold pointers. Plug-ins use the operations, not offsets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ox_math.h"
#include "ox_string.h"

class ox_SCENE;
class ox_NODE;
struct ox_CONVERT;
struct ox_PICK;

/// Six floats: minimum x, y, z then maximum x, y, z. Unset: 1e38 minima, -1e38 maxima. Corner i
/// takes the maximum x with bit 0x1, y with 0x2, z with 0x4, else the minimum.
struct ox_BOX {
    float min[3];
    float max[3];

    void SetUnset() {
        for (int k = 0; k < 3; ++k) {
            min[k] = 1e38f;
            max[k] = -1e38f;
        }
    }
    [[nodiscard]] bool IsEmpty() const { return max[0] < min[0]; }
    void AddPoint(const ox_VECTOR& p) {
        const float v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            min[k] = v[k] < min[k] ? v[k] : min[k];
            max[k] = v[k] > max[k] ? v[k] : max[k];
        }
    }
    void AddBox(const ox_BOX& b) {
        for (int k = 0; k < 3; ++k) {
            min[k] = b.min[k] < min[k] ? b.min[k] : min[k];
            max[k] = b.max[k] > max[k] ? b.max[k] : max[k];
        }
    }
    /// Zero for an empty box.
    [[nodiscard]] ox_VECTOR GetSize() const {
        return IsEmpty() ? ox_VECTOR{0, 0, 0} : ox_VECTOR{max[0] - min[0], max[1] - min[1], max[2] - min[2]};
    }
    [[nodiscard]] ox_VECTOR GetCenter() const {
        return IsEmpty() ? ox_VECTOR{0, 0, 0}
                         : ox_VECTOR{(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2};
    }
    /// Each side moves out by d.
    void Grow(float d) {
        for (int k = 0; k < 3; ++k) {
            min[k] -= d;
            max[k] += d;
        }
    }
    /// Rescales the box about its centre.
    void Scale(float factor) {
        for (int k = 0; k < 3; ++k) {
            const float c = (min[k] + max[k]) / 2, h = (max[k] - min[k]) / 2 * factor;
            min[k] = c - h;
            max[k] = c + h;
        }
    }
    [[nodiscard]] int IsDifferent(const ox_BOX& o) const {
        for (int k = 0; k < 3; ++k)
            if (min[k] != o.min[k] || max[k] != o.max[k])
                return 1;
        return 0;
    }
    [[nodiscard]] ox_VECTOR GetCorner(int i) const {
        return {(i & 1) ? max[0] : min[0], (i & 2) ? max[1] : min[1], (i & 4) ? max[2] : min[2]};
    }
};
static_assert(sizeof(ox_BOX) == 24);

/// Node kinds (the 16-bit node type of ox_NAMED).
enum OxNodeType : int16_t {
    kOxNodeMesh = 1,
    kOxNodeMaterial = 2,
    kOxNodeLight = 3,
    kOxNodeCamera = 4,
    kOxNodeDummy = 5,
    kOxNodeBone = 6,
    kOxNodeSprite = 7,
    kOxNodeProcedural = 8,
};

/// Node flags (the flags word of ox_NAMED).
enum : uint32_t {
    kOxNodeHidden = 0x1,
    kOxNodeHasChildren = 0x2,
    kOxNodeNoSceneCommands = 0x4,
    kOxNodeCastsShadows = 0x8,
    kOxNodeReceivesShadows = 0x10,
    kOxNodeIsTarget = 0x20,
    kOxNodeSaveChosen = 0x100,
    kOxNodeSelected = 0x200,
    kOxNodeAxisFlip = 0x400,
    kOxNodeOutsideScene = 0x800,
    kOxNodeUsedAsBone = 0x1000,
    kOxNodeLocked = 0x2000,
    kOxNodeChangeBits = 0x7F000000,
    kOxNodeSaveMark = 0x80000000,
};

/// Valid-flag bits of the node base.
enum : uint32_t {
    kOxValidViewMatrix = 0x40,
    kOxValidCachedBounds = 0x400,
};

/// The reference-counted root. The engine makes every object with count 1; Release destroys it
/// when the count reaches exactly 0.
class ox_OBJECT {
public:
    /// 1. Removes and frees the object. The root's entry only logs "ABSTRACT method invoked".
    virtual int Destroy();
    /// 2. 1 when the object may be destroyed now.
    virtual int CanDestroy();
    /// 3. Increments the count; returns the new count.
    virtual int AddRef();
    /// 4. Decrements the count; at exactly 0 calls Destroy and returns 0, else the new count.
    virtual int Release();

    [[nodiscard]] int RefCount() const { return refCount_; }

protected:
    ox_OBJECT() = default;
    ~ox_OBJECT() = default;
    ox_OBJECT(const ox_OBJECT&) = delete;
    ox_OBJECT& operator=(const ox_OBJECT&) = delete;

    int32_t refCount_ = 1;
};

/// An object with a name, a description, numbered properties and a change hook.
class ox_NAMED : public ox_OBJECT {
public:
    /// 5. Frees the texts and the object's user data in its scene; bit 0 of flags frees the
    /// object's memory too. Kinds free their own parts first and then call their base.
    virtual void Delete(int flags);
    /// 6, 7. Stores the name (null or "" empties it) and reports change 0x40000000; returns 1.
    virtual int SetName(const char* name);
    virtual int SetNameW(const char16_t* name);
    /// 8, 9. Copies the stored name (no generated one) into size units; returns its length.
    virtual int GetName(char* buffer, int size);
    virtual int GetNameW(char16_t* buffer, int size);
    /// 10. ids 1 to 4: the description from ANSI / wide text, or appended; 1 when handled, else 0.
    /// Integers come directly in value, floats, colours and texts through a pointer in it.
    virtual int SetProperty(int id, intptr_t value);
    /// 11. Integers and flags are the result; floats, colours and texts are written to out.
    virtual intptr_t GetProperty(int id, void* out);
    /// 12. Hook for a change of the object's parameters (512 on commit, 4 after Transform).
    virtual int OnChanged(int what);
    /// 13, 14. The name as shown to the user: the stored one, else one made from the kind and
    /// the position in the scene. Returns the length; 0 for a null buffer.
    virtual int GetDisplayName(char* buffer, int size);
    virtual int GetDisplayNameW(char16_t* buffer, int size);
    /// 15. A new object of the same kind filled from this one; null where the kind has none.
    virtual ox_NAMED* Clone(intptr_t reserved);

    [[nodiscard]] ox_SCENE* OwnerScene() const { return ownerScene_; }
    [[nodiscard]] int16_t NodeType() const { return nodeType_; }
    [[nodiscard]] uint32_t Flags() const { return flags_; }
    [[nodiscard]] bool IsCommitted() const { return committed_ != 0; }
    [[nodiscard]] const ox_STRING& Name() const { return name_; }
    [[nodiscard]] const ox_STRING& Description() const { return description_; }
    /// One pointer for the plug-in that made or reads the object, to keep a record of its own
    /// there for a while (an import's per-node data). Null when the object is made; the engine
    /// neither reads, frees nor copies it (a clone starts with null).
    [[nodiscard]] void* PluginData() const { return pluginData_; }
    void SetPluginData(void* data) { pluginData_ = data; }

    // Engine side: the scene sets these while it takes objects in and does its housekeeping.
    void SetOwnerScene(ox_SCENE* scene) { ownerScene_ = scene; }
    void SetCommitted(bool committed);
    void SetFlags(uint32_t flags) { flags_ = flags; }
    /// Work word of the scene's housekeeping (used materials, replacements of merged ones).
    int32_t& Mark() { return mark_; }
    /// The animation links nodes to their tracks through it for a while.
    intptr_t& Scratch() { return scratch_; }

protected:
    explicit ox_NAMED(int16_t type, ox_SCENE* owner = nullptr) : nodeType_(type), ownerScene_(owner) {}
    ~ox_NAMED() = default;
    /// Frees the memory of an object whose parts Delete has already freed.
    void FreeMemory() { ::operator delete(static_cast<void*>(this)); }

    ox_STRING name_;
    int32_t reserved0_ = 0;
    uint32_t flags_ = kOxNodeCastsShadows | kOxNodeReceivesShadows;
    intptr_t scratch_ = 0;
    int16_t nodeType_;
    uint8_t committed_ = 0;
    int32_t reserved1_ = 0;
    int32_t mark_ = 0;
    int32_t reserved2_ = 0;
    void* pluginData_ = nullptr;
    ox_STRING description_;
    ox_SCENE* ownerScene_;

private:
    friend struct ox_LayoutCheck;
};

/// The engine's copy of the links of a scene's nodes (parent, first child, next sibling, committed,
/// kind), one entry per node number in one array, so that a walk reads them without touching the
/// node records. The node's setters keep an entry in step with its record; a link to a node without
/// a number here reads kElsewhere, and the record holds the truth for it. Engine side only.
class ox_NODELINKS {
public:
    static constexpr int32_t kNone = -1;       // no node
    static constexpr int32_t kElsewhere = -2;  // a node without a live number here: read the record
    struct Entry {
        ox_NODE* node;  // null once the node went (its number is retired)
        int32_t parent;
        int32_t firstChild;
        int32_t nextSibling;
        int16_t type;
        uint8_t committed;
    };

    ox_NODELINKS() : serial_(++s_serials) {}
    ox_NODELINKS(const ox_NODELINKS&) = delete;
    ox_NODELINKS& operator=(const ox_NODELINKS&) = delete;
    /// Nodes that still have a number here forget the table.
    ~ox_NODELINKS();

    /// Gives node a number here, its entry filled from its record; a node numbered in a table already
    /// keeps that number.
    void Join(ox_NODE* node);
    /// Retires node's number (the node is going); links to it read kElsewhere from now on.
    void Leave(ox_NODE* node);
    /// The number of node here; kNone for null, kElsewhere for a node without a number here.
    [[nodiscard]] int32_t NumberOf(const ox_NODE* node) const;
    /// The entry of a live number.
    [[nodiscard]] const Entry& At(int32_t number) const { return entries_[static_cast<size_t>(number)]; }
    /// How many numbers there are, retired ones included (numbers are [0, Count())).
    [[nodiscard]] int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    /// A link's number as a walk may follow it: kElsewhere for a number retired since.
    [[nodiscard]] int32_t Live(int32_t number) const {
        return number >= 0 && !entries_[static_cast<size_t>(number)].node ? kElsewhere : number;
    }
    /// While one is held the numbers stay as they are (a walk holds them); retired numbers are
    /// given back only when none is held.
    void Hold() { ++holds_; }
    void Unhold() { --holds_; }
    /// Tells this table from every other one, even one made later at the same address.
    [[nodiscard]] uint64_t Serial() const { return serial_; }
    /// Parent links set on numbered nodes so far.
    [[nodiscard]] uint64_t ParentEdits() const { return parentEdits_; }

private:
    friend class ox_NODE;
    friend class ox_NAMED;
    Entry& EntryOf(int32_t number) { return entries_[static_cast<size_t>(number)]; }
    // Renumbers the live entries in order once half the numbers are retired.
    void Compact();

    std::vector<Entry> entries_;
    size_t retired_ = 0;
    int holds_ = 0;
    uint64_t serial_;
    uint64_t parentEdits_ = 0;
    static inline std::atomic<uint64_t> s_serials{0};
};

/// A scene node: an absolute placement matrix (object to world, never multiplied by the
/// parent's), parent and child links, an optional pivot, bounds and cached values.
class ox_NODE : public ox_NAMED {
public:
    void Delete(int flags) override;
    int SetProperty(int id, intptr_t value) override;
    intptr_t GetProperty(int id, void* out) override;

    /// 16, 17. Copies the matrix in or out; nothing is invalidated. Return 1.
    virtual int SetMatrix(const ox_MATRIX* matrix);
    virtual int GetMatrix(ox_MATRIX* out);
    /// 18. Each point through the node matrix, translation applied.
    virtual void TransformPoints(const ox_VECTOR* in, ox_VECTOR* out, int count);
    /// 19. Node matrix = node matrix × t (t acts in world space), OnChanged(4), then the same
    /// for its children: a committed node's from its child chain and, among the nodes added since
    /// the commit, those whose parent link names it; an uncommitted one's from the scene's parent
    /// links. A committed node given another committed parent with SetParent is carried by it only
    /// from the next Commit on (until then by neither). Returns 1.
    virtual int Transform(const ox_MATRIX* t);
    /// 20-22. Bounds of the node's meshes (recursive: and of its descendants'), in world space,
    /// in the node's own frame, or in the frame whose frame-to-world matrix is given. 1 when any
    /// point was found, else 0 with a zero box.
    virtual int GetBounds(ox_BOX* out, int recursive);
    virtual int GetLocalBounds(ox_BOX* out, int recursive);
    virtual int GetBoundsTransformed(ox_BOX* out, const ox_MATRIX* frame, int recursive);
    /// 23. Brings the cached values of flags up to date (0x40 view matrix, 0x400 cached bounds).
    virtual int Update(int flags);
    /// 24. Clears the bits from the valid flags (after telling deformers a bone moved); returns 0.
    virtual int Invalidate(int flags);
    /// 25. Clears the bits from the valid flags; returns 0.
    virtual int ClearValid(int flags);
    /// 26. Render-state bits the node needs for a display mode; 0 in the base.
    virtual int GetDrawFlags(int mode, int flags);
    /// 27. Tests the node against a pick record; 0 in the base.
    virtual int Pick(ox_PICK* pick);
    /// 28, 29. Conversion into meshes and its release; 0 in the base.
    virtual int Convert(ox_CONVERT* request);
    virtual int ReleaseConversion(ox_CONVERT* request);
    /// 30. Copies the matrix into the pivot block (made on first use); null frees it. Returns 1.
    virtual int SetPivotMatrix(const ox_MATRIX* pivot);

    [[nodiscard]] ox_NODE* Parent() const { return parent_; }
    [[nodiscard]] ox_NODE* FirstChild() const { return firstChild_; }
    [[nodiscard]] ox_NODE* NextSibling() const { return nextSibling_; }
    [[nodiscard]] const ox_MATRIX& Matrix() const { return matrix_; }
    [[nodiscard]] const ox_MATRIX& ViewMatrix() const { return viewMatrix_; }
    [[nodiscard]] const ox_MATRIX* PivotMatrix() const { return pivot_; }
    [[nodiscard]] const ox_BOX& ObjectBounds() const { return objectBounds_; }
    [[nodiscard]] const ox_BOX& CachedBounds() const { return cachedBounds_; }
    [[nodiscard]] uint32_t ValidFlags() const { return validFlags_; }
    [[nodiscard]] const ox_STRING& LinkText() const { return linkText_; }

    // Engine side: the scene links nodes while it commits and detaches them.
    /// Stores the parent link and nothing else. For a committed node the scene's child chains
    /// still hold it under its old parent: walks and moves of the old parent stop taking it at once,
    /// but a committed new parent takes it (its moves, EnumNodes below it) only once the next
    /// Commit has chained it there; an uncommitted one, or none (the roots), at once.
    void SetParent(ox_NODE* parent) {
        parent_ = parent;
        if (links_) {
            links_->EntryOf(linkNumber_).parent = links_->NumberOf(parent);
            ++links_->parentEdits_;
        }
    }
    void SetFirstChild(ox_NODE* child) {
        firstChild_ = child;
        if (links_)
            links_->EntryOf(linkNumber_).firstChild = links_->NumberOf(child);
    }
    void SetNextSibling(ox_NODE* next) {
        nextSibling_ = next;
        if (links_)
            links_->EntryOf(linkNumber_).nextSibling = links_->NumberOf(next);
    }
    /// The table that numbers the node and its number there; null and kNone while none does.
    [[nodiscard]] const ox_NODELINKS* LinkTable() const { return links_; }
    [[nodiscard]] int32_t LinkNumber() const { return linkNumber_; }
    /// Keeps only the valid bits of mask (the bounds notice of a changed descendant).
    void KeepValid(uint32_t mask) { validFlags_ &= mask; }

protected:
    explicit ox_NODE(int16_t type, ox_SCENE* owner = nullptr);
    ~ox_NODE() = default;

    ox_NODE* parent_ = nullptr;
    ox_MATRIX matrix_;
    ox_MATRIX viewMatrix_;
    ox_NODE* firstChild_ = nullptr;
    ox_NODE* nextSibling_ = nullptr;
    ox_STRING linkText_;
    ox_NODELINKS* links_ = nullptr;  // within the engine's reserved bytes
    int32_t linkNumber_ = ox_NODELINKS::kNone;
    uint8_t reserved3_[108] = {};
    ox_MATRIX* pivot_ = nullptr;
    ox_BOX objectBounds_ = {};
    ox_BOX cachedBounds_ = {};
    uint32_t validFlags_ = 0;

private:
    friend struct ox_LayoutCheck;
    friend class ox_NODELINKS;
    friend class ox_NAMED;
};

inline int32_t ox_NODELINKS::NumberOf(const ox_NODE* node) const {
    if (!node)
        return kNone;
    return node->links_ == this ? node->linkNumber_ : kElsewhere;
}

inline void ox_NAMED::SetCommitted(bool committed) {
    committed_ = committed ? 1 : 0;
    if (nodeType_ == kOxNodeMaterial)
        return;
    auto* node = static_cast<ox_NODE*>(this);
    if (node->links_)
        node->links_->EntryOf(node->linkNumber_).committed = committed_;
}

/// The pick record (natural layout, fields in order): the screen point and options in, what was
/// hit out. The nearest depth starts at 1e38 and only nearer hits lower it.
struct ox_PICK {
    float x, y;          // pick point in pixels
    uint8_t options;     // 0x1 refresh lighting first, 0x2 lights, 0x4 cameras, 0x8 bones, 0x10 sprites
    uint8_t options2;    // 0x1 world point of the hit, 0x2 linked nodes only
    int32_t index;       // element hit (vertex, render triangle, polyline), -1 for none
    int16_t kind;        // 0 box, 1 vertex, 299 triangle or edge, 201 polyline
    ox_NODE* node;       // the node hit
    ox_VECTOR world;     // world point of the hit
    float depth;         // nearest depth so far
    int32_t renderMode;  // render mode of the node being tested
};

// The layout plug-ins were built against; a change here is a change of the plug-in interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct ox_LayoutCheck {
    static constexpr bool k64 = sizeof(void*) == 8;
    static void Node() {
        static_assert(!k64 || sizeof(ox_OBJECT) == 16);
        static_assert(!k64 || (offsetof(ox_NAMED, name_) == 16 && offsetof(ox_NAMED, flags_) == 28 &&
                               offsetof(ox_NAMED, scratch_) == 32 && offsetof(ox_NAMED, nodeType_) == 40 &&
                               offsetof(ox_NAMED, mark_) == 48 && offsetof(ox_NAMED, pluginData_) == 56 &&
                               offsetof(ox_NAMED, description_) == 64 &&
                               offsetof(ox_NAMED, ownerScene_) == 72 && sizeof(ox_NAMED) == 80));
        static_assert(!k64 || (offsetof(ox_NODE, parent_) == 80 && offsetof(ox_NODE, matrix_) == 88 &&
                               offsetof(ox_NODE, viewMatrix_) == 216 && offsetof(ox_NODE, firstChild_) == 344 &&
                               offsetof(ox_NODE, linkText_) == 360 && offsetof(ox_NODE, pivot_) == 488 &&
                               offsetof(ox_NODE, objectBounds_) == 496 && offsetof(ox_NODE, cachedBounds_) == 520 &&
                               offsetof(ox_NODE, validFlags_) == 544 && sizeof(ox_NODE) == 552));
    }
};
#pragma GCC diagnostic pop
