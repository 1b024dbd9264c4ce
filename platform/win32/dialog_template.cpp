// Dialog templates: the standard form (a DLGTEMPLATE head) and the extended one (version 1,
// signature 0xFFFF), each followed by the menu, class and title fields, the font when DS_SETFONT
// is set, and the items, each starting on a 4-byte boundary of the template.
#include "dialog_internal.h"

#include <cstring>

namespace win32 {

namespace {

/// Little-endian fields from a bounded byte range; every read fails once past the end.
class Reader {
public:
    // Starts at offset 0; at_ never passes size_, so size_ - at_ is the bytes left and cannot
    // underflow.
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    [[nodiscard]] bool U8(BYTE& v) {
        if (size_ - at_ < 1)
            return false;
        v = data_[at_++];
        return true;
    }
    [[nodiscard]] bool U16(WORD& v) {
        if (size_ - at_ < 2)
            return false;
        // Low byte first: bytes 0x34 0x12 read as 0x1234.
        v = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    [[nodiscard]] bool U32(DWORD& v) {
        WORD lo, hi;
        if (!U16(lo) || !U16(hi))
            return false;
        // Low word first; a failure after the first word still leaves it consumed, and callers
        // abandon the parse on any failure.
        v = static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
        return true;
    }
    [[nodiscard]] bool S16(short& v) {
        WORD w;
        if (!U16(w))
            return false;
        v = static_cast<short>(w);
        return true;
    }
    /// A terminated UTF-16 text.
    [[nodiscard]] bool Text(std::u16string& out) {
        out.clear();
        // Reads until a zero unit; text with no terminator before the end fails.
        for (;;) {
            WORD c;
            if (!U16(c))
                return false;
            if (c == 0)
                return true;
            out.push_back(static_cast<char16_t>(c));
        }
    }
    /// 0x0000 (none), 0xFFFF and an ordinal, or a text.
    [[nodiscard]] bool Field(NameOrId& out) {
        out = NameOrId{};
        WORD first;
        // Peeks at the first word without consuming it: 0 and 0xFFFF are markers and skipped,
        // while any other value is the text's first character.
        if (size_ - at_ < 2)
            return false;
        first = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
        if (first == 0) {
            at_ += 2;
            return true;
        }
        out.present = true;
        if (first == 0xFFFF) {
            at_ += 2;
            out.is_id = true;
            return U16(out.id);
        }
        return Text(out.text);
    }
    [[nodiscard]] bool Bytes(size_t n, std::vector<uint8_t>& out) {
        if (size_ - at_ < n)
            return false;
        out.assign(data_ + at_, data_ + at_ + n);
        at_ += n;
        return true;
    }
    /// Moves to the next 4-byte boundary (of the template's start); false past the end.
    [[nodiscard]] bool AlignTo4() {
        // Rounds relative to the template's start, not the memory address: offset 22 becomes 24,
        // 24 stays 24.
        size_t next = (at_ + 3) & ~size_t{3};
        // A boundary exactly at the end is allowed; only one beyond it fails.
        if (next > size_)
            return false;
        at_ = next;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

bool ReadItem(Reader& in, bool extended, DialogItem& item) {
    if (!in.AlignTo4())
        return false;
    // Extended items carry a help ID and put the extended style before the style; standard items
    // put style first.
    if (extended) {
        if (!in.U32(item.help_id) || !in.U32(item.ex_style) || !in.U32(item.style))
            return false;
    } else if (!in.U32(item.style) || !in.U32(item.ex_style)) {
        return false;
    }
    if (!in.S16(item.x) || !in.S16(item.y) || !in.S16(item.cx) || !in.S16(item.cy))
        return false;
    // The control ID is 32 bits in extended items, 16 in standard ones.
    if (extended) {
        if (!in.U32(item.id))
            return false;
    } else {
        WORD id;
        if (!in.U16(id))
            return false;
        item.id = id;
    }
    NameOrId cls;
    // The class must be present, while the title may be absent, an ordinal or text.
    if (!in.Field(cls) || !cls.present || !in.Field(item.title))
        return false;
    // A class ordinal must be one of the predefined ones, or the whole template is refused.
    if (cls.is_id) {
        item.class_name = PredefinedClassName(cls.id);
        if (item.class_name.empty())
            return false;
    } else {
        item.class_name = cls.text;
    }
    WORD extra;
    if (!in.U16(extra))
        return false;
    // Without creation data, creation_data stays empty.
    if (extra == 0)
        return true;
    std::vector<uint8_t> data;
    if (!in.Bytes(extra, data))
        return false;
    // The size is put back in front, little-endian: three bytes of data become five bytes starting
    // 0x03 0x00.
    item.creation_data.resize(2 + data.size());
    item.creation_data[0] = static_cast<uint8_t>(extra & 0xFF);
    item.creation_data[1] = static_cast<uint8_t>(extra >> 8);
    std::memcpy(item.creation_data.data() + 2, data.data(), data.size());
    return true;
}

}  // namespace

std::u16string PredefinedClassName(WORD ordinal) {
    switch (ordinal) {
        case 0x0080: return u"Button";
        case 0x0081: return u"Edit";
        case 0x0082: return u"Static";
        case 0x0083: return u"ListBox";
        case 0x0084: return u"ScrollBar";
        case 0x0085: return u"ComboBox";
        default: return {};
    }
}

bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate& out) {
    if (!data)
        return false;
    Reader in(static_cast<const uint8_t*>(data), size);
    out = DialogTemplate{};
    WORD version, signature;
    {
        // A separate reader peeks at the first two words, so the main reader still starts at
        // offset 0, where the standard form has its style.
        Reader probe(static_cast<const uint8_t*>(data), size);
        if (!probe.U16(version) || !probe.U16(signature))
            return false;
    }
    out.extended = version == 1 && signature == 0xFFFF;
    WORD count;
    if (out.extended) {
        if (!in.U16(version) || !in.U16(signature) || !in.U32(out.help_id) || !in.U32(out.ex_style) ||
            !in.U32(out.style))
            return false;
    } else if (!in.U32(out.style) || !in.U32(out.ex_style)) {
        return false;
    }
    if (!in.U16(count) || !in.S16(out.x) || !in.S16(out.y) || !in.S16(out.cx) || !in.S16(out.cy))
        return false;
    NameOrId title;
    if (!in.Field(out.menu) || !in.Field(out.class_name) || !in.Field(title))
        return false;
    // A title given as an ordinal is kept as empty text.
    out.title = title.is_id ? std::u16string() : title.text;
    if (out.style & DS_SETFONT) {
        out.has_font = true;
        if (!in.U16(out.point_size))
            return false;
        // Only the extended form has weight, italic and charset between the point size and the
        // face.
        if (out.extended) {
            BYTE italic;
            if (!in.U16(out.weight) || !in.U8(italic) || !in.U8(out.charset))
                return false;
            out.italic = italic != 0;
        }
        if (!in.Text(out.face))
            return false;
    }
    // Each item takes at least its fixed head, so a count beyond what the bytes can hold is refused
    // before anything is reserved.
    if (count > size / 18)
        return false;
    // Resized only after the count check; a failing item leaves the items partly filled.
    out.items.resize(count);
    for (DialogItem& item : out.items)
        if (!ReadItem(in, out.extended, item))
            return false;
    return true;
}

}  // namespace win32
