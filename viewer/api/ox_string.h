// The engine's owned text, as node records and pictures hold it: one pointer wide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// One owned text that remembers whether it holds ANSI bytes or UTF-16 units. One pointer wide,
/// so it fits the pointer slot that node records reserve for it. The buffer is byte 0: width tag
/// (0 ANSI, 1 UTF-16), then the zero-terminated text; an empty text has no buffer.
class ox_STRING {
public:
    ox_STRING() = default;
    ox_STRING(const ox_STRING& other);
    ox_STRING& operator=(const ox_STRING& other);
    ~ox_STRING();

    void Free();
    void SetAnsi(const char* text);
    void SetWide(const char16_t* text);
    void CopyFrom(const ox_STRING& other);
    /// Characters (units or bytes by the width); 0 when empty.
    [[nodiscard]] int Length() const;
    [[nodiscard]] bool IsEmpty() const { return buffer_ == nullptr; }
    [[nodiscard]] bool IsWide() const { return buffer_ && buffer_[0] == 1; }
    /// Writes the text as UTF-16 into n units (truncated, terminated); returns the length written.
    int GetWide(char16_t* buffer, size_t n) const;
    /// Writes the text as ANSI into n bytes (truncated, terminated); returns the length written.
    int GetAnsi(char* buffer, size_t n) const;
    /// New UTF-16 copy owned by the caller (delete[]); null when empty.
    [[nodiscard]] char16_t* DupWide() const;
    /// The text as UTF-16 / as ANSI.
    [[nodiscard]] std::u16string Wide() const;
    [[nodiscard]] std::string Ansi() const;
    void AppendWide(const char16_t* text);
    void AppendAnsi(const char* text);
    /// Both empty: equal; ANSI pair without case; UTF-16 or mixed pair with case.
    [[nodiscard]] static bool IsEqual(const ox_STRING& a, const ox_STRING& b);

private:
    void StoreAnsi(std::string_view text);
    void StoreWide(std::u16string_view text);
    void AppendInPlace(const void* units, size_t count, size_t unitBytes);
    unsigned char* buffer_ = nullptr;
};
static_assert(sizeof(ox_STRING) == sizeof(void*), "ox_STRING fills one pointer slot of a node record");
