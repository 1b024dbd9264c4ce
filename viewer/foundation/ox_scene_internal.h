// Helpers shared by the scene document's source files.
#pragma once

#include <initializer_list>
#include <string>

#include "ox_engine.h"
#include "ox_list.h"
#include "ox_object.h"
#include "ox_text.h"

namespace oxscene {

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

/// Takes node out of its parent's child chain (the parent link stays).
inline void LeaveChildChain(ox_NODE* parent, ox_NODE* node) {
    if (parent->FirstChild() == node) {
        parent->SetFirstChild(node->NextSibling());
    } else {
        for (ox_NODE* c = parent->FirstChild(); c; c = c->NextSibling())
            if (c->NextSibling() == node) {
                c->SetNextSibling(node->NextSibling());
                break;
            }
    }
    node->SetNextSibling(nullptr);
}

}  // namespace oxscene
