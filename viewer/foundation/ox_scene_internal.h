// Helpers shared by the scene document's source files.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ox_engine.h"
#include "ox_list.h"
#include "ox_object.h"
#include "ox_text.h"

class ox_MESH;

namespace oxscene {

/// Tells the walks (EnumNodes) of the scene under way on this thread that the nodes leave it, before
/// any of their links change.
void TellWalks(const ox_SCENE* scene, const std::vector<ox_NODE*>& leaving);
/// Tells them that the detach under way is done (the links are mended, the nodes may be freed).
void TellWalksSettled(const ox_SCENE* scene);
/// Tells them that the entry at index left the node list; entries at several places are told from
/// the last place back.
void TellWalksRemoved(const ox_SCENE* scene, int index);

/// The language table's text, or the English one while no table answers.
inline const char16_t* Text(int id, const char16_t* english) {
    const char16_t* text = OxLanguageText(id);
    return text && *text ? text : english;
}

/// The format with its conversions ("%d", "%ld", "%s", "%%") replaced by the arguments in order;
/// a conversion without an argument is left out.
inline std::u16string Substitute(const char16_t* format, std::initializer_list<std::u16string> args) {
    std::u16string out;
    auto next = args.begin();
    for (const char16_t* p = format; p && *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        const char16_t* q = p + 1;
        if (*q == u'%') {
            out += u'%';
            p = q;
            continue;
        }
        while (*q == u'l' || *q == u'h')
            ++q;
        if (*q != u'd' && *q != u's' && *q != u'u' && *q != u'g') {
            out += *p;
            continue;
        }
        if (next != args.end())
            out += *next++;
        p = q;
    }
    return out;
}

inline std::u16string Number(long long value) { return OxToWide(std::to_string(value)); }

/// Entry i of a scene list as T.
template <typename T>
T* At(const ox_PTRLIST* list, int i) {
    return static_cast<T*>(list->Items()[i]);
}

/// Takes node out of parent's child chain (the parent link stays); false, with nothing changed,
/// when the chain does not hold it.
inline bool LeaveChildChain(ox_NODE* parent, ox_NODE* node) {
    if (parent->FirstChild() == node) {
        parent->SetFirstChild(node->NextSibling());
        node->SetNextSibling(nullptr);
        return true;
    }
    for (ox_NODE* c = parent->FirstChild(); c; c = c->NextSibling())
        if (c->NextSibling() == node) {
            c->SetNextSibling(node->NextSibling());
            node->SetNextSibling(nullptr);
            return true;
        }
    return false;
}

/// Takes out of parent's child chain, in one walk along it, every node leaves(node) answers true
/// for (each is left without a next sibling); the others keep their order. The chain's last node,
/// or null when none is left.
template <typename Leaves>
ox_NODE* CloseUpChain(ox_NODE* parent, Leaves leaves) {
    ox_NODE* tail = nullptr;
    for (ox_NODE* c = parent->FirstChild(); c;) {
        ox_NODE* next = c->NextSibling();
        if (leaves(c)) {
            c->SetNextSibling(nullptr);
        } else {
            if (tail)
                tail->SetNextSibling(c);
            else
                parent->SetFirstChild(c);
            tail = c;
        }
        c = next;
    }
    if (tail)
        tail->SetNextSibling(nullptr);
    else
        parent->SetFirstChild(nullptr);
    return tail;
}

/// Calls use(m) for every place of mesh that names a material: its material, per-face and per-line
/// materials. use answers what the place holds from now on (m to leave it); values under 0x10000
/// name no material and are offered too. A mesh whose materials change forgets its lit colours,
/// which name materials as well. true when any place changed.
bool ForEachMaterialUse(ox_MESH* mesh, const std::function<uintptr_t(uintptr_t)>& use);

/// The same for every place of scene: the material of each procedural node and the places of each
/// listed mesh, and with displays those of the display mesh drawn in a mesh's place. Display meshes
/// only copy their control meshes' materials, so they make no material in use.
void ForEachMaterialUse(ox_SCENE* scene, bool displays, const std::function<uintptr_t(uintptr_t)>& use);

}  // namespace oxscene
