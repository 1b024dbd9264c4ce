// Text with the built-in bitmap face: metrics, TextOut, extents and DrawText.
#include "gdi_internal.h"

#include <cstring>

#include "font_internal.h"
#include "text_internal.h"

namespace win32 {

// Every metric is the unscaled cell constant times the font's integer scale. Bold adds one scaled
// pixel to the advance to make room for the doubled stroke, so scale 2 gives an advance of
// kCellAdvance*2 + 2.
FontMetrics MetricsOf(const FontData& f) {
    int s = f.scale;
    return FontMetrics{kCellHeight * s, kCellAscent * s, (kCellHeight - kCellAscent) * s,
                       kCellAdvance * s + (f.bold ? s : 0), kInternalLeading * s};
}

// The width depends only on the character count, because every character of this face has the same
// advance. Tabs count as one advance here, unlike in LineWidth.
int TextWidth(const FontData& f, const char16_t* text, size_t n) {
    (void)text;
    return static_cast<int>(n) * MetricsOf(f).advance;
}

// Falls back to the stock SYSTEM_FONT when the DC's font handle does not name a font object, so
// callers always get a face to measure. It reads the object table, and every caller in this file
// holds the UI lock.
const FontData& FontOfDcLocked(const Dc& dc) {
    if (GdiObject* o = FindGdiLocked(dc.font); o && o->type == OBJ_FONT)
        return o->font;
    return FindGdiLocked(StockObjectLocked(SYSTEM_FONT))->font;
}

// Fills a w-by-h box pixel by pixel and drops each pixel outside the target's clip, so callers may
// pass boxes that run off the clip. A zero or negative w or h draws nothing.
static void Block(const Target& t, int x, int y, int w, int h, uint32_t rgb) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            if (t.clip.Contains(xx, yy))
                t.canvas.Put(xx, yy, rgb);
}

// x and y are the device top-left of the cell, not the baseline. Each glyph row is a bitmask, and
// each set bit becomes an s-by-s block. underline_at is an index into text, or -1 for none, and
// marks the character that gets a mnemonic underline.
void DrawTextRunLocked(const Target& t, const FontData& f, int x, int y, const char16_t* text, size_t n,
                       uint32_t rgb, int underline_at) {
    FontMetrics m = MetricsOf(f);
    int s = f.scale;
    for (size_t i = 0; i < n; ++i) {
        const Glyph& g = GlyphFor(text[i]);
        // Character i starts i advances after x, so an advance of 10 puts i = 2 at x + 20.
        int cx = x + static_cast<int>(i) * m.advance;
        for (int row = 0; row < kGlyphRows; ++row)
            for (int col = 0; col < kGlyphWidth; ++col) {
                // Column 0 tests bit 0x10, and each later column tests the next lower bit.
                if (!(g.rows[static_cast<size_t>(row)] & (0x10 >> col)))
                    continue;
                // Rows are shifted down by kGlyphTop inside the cell, and both offsets are
                // multiplied by the scale.
                int px = cx + col * s, py = y + (kGlyphTop + row) * s;
                Block(t, px, py, s, s, rgb);
                // Bold repeats each block one scaled pixel to the right, which matches the extra s
                // in the advance.
                if (f.bold)
                    Block(t, px + s, py, s, s, rgb);
            }
        // The mnemonic underline covers the full advance of that one character, at the same height
        // as the font underline below.
        if (static_cast<int>(i) == underline_at)
            Block(t, cx, y + (kCellAscent + 1) * s, m.advance, s, rgb);
    }
    // Underline and strikeout span all n characters of the run.
    int width = static_cast<int>(n) * m.advance;
    if (f.log.lfUnderline)
        Block(t, x, y + (kCellAscent + 1) * s, width, s, rgb);
    if (f.log.lfStrikeOut)
        Block(t, x, y + (kCellAscent - 3) * s, width, s, rgb);
    // Passes the whole run's unclipped cell box, from x to x plus n advances and one cell height
    // down.
    NoteDrawnLocked(t, RECT{x, y, x + width, y + m.height});
}

// ---- DrawText ------------------------------------------------------------------------------------

namespace {

// One line of DrawText after prefix handling; underline stays -1 when the line has no visible
// mnemonic.
struct Line {
    std::u16string text;  // prefix marks removed
    int underline = -1;   // index of the prefixed character
};

// Splits at CR, LF and CR LF (unless single-line) and resolves '&' prefixes.
std::vector<Line> SplitLines(const std::u16string& text, UINT format) {
    // Starts with one empty line, so text without breaks yields exactly one line.
    std::vector<Line> lines(1);
    bool prefix = !(format & DT_NOPREFIX);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (!(format & DT_SINGLELINE) && (c == u'\r' || c == u'\n')) {
            // CR LF counts as a single break, while a lone CR or LF each start a line: "a\r\n\nb"
            // gives "a", "" and "b".
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            lines.emplace_back();
            continue;
        }
        // "&&" yields a literal '&'. "&x" drops the '&' and records x's index in the line. A
        // trailing '&' is simply dropped. When a line has several prefixes, the last one recorded
        // wins.
        if (prefix && c == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                lines.back().text += u'&';
                ++i;
            } else if (i + 1 < text.size()) {
                // DT_HIDEPREFIX still removes the '&' but records no underline.
                if (!(format & DT_HIDEPREFIX))
                    lines.back().underline = static_cast<int>(lines.back().text.size());
            }
            continue;
        }
        lines.back().text += c;
    }
    return lines;
}

// Width of a line, tabs going to the next multiple of eight character widths when expanded.
int LineWidth(const FontData& f, const std::u16string& text, UINT format) {
    FontMetrics m = MetricsOf(f);
    // Tab stops fall every 8 advances. With advance 10, "ab\t" reaches 20 and then 80, and a tab
    // at exactly 80 jumps to 160.
    int x = 0, stop = 8 * m.advance;
    for (char16_t c : text)
        x = (c == u'\t' && (format & DT_EXPANDTABS)) ? (x / stop + 1) * stop : x + m.advance;
    return x;
}

// Greedy word wrapping at spaces; a word wider than the line is broken only for DT_EDITCONTROL.
std::vector<Line> Wrap(const FontData& f, const std::vector<Line>& in, int width, UINT format) {
    // Each input line becomes one or more pieces. end grows while the prefix through s[end] fits
    // the width, and the last space seen is remembered as a break point.
    std::vector<Line> out;
    for (const Line& line : in) {
        size_t start = 0;
        const std::u16string& s = line.text;
        // An empty line passes through unchanged, so blank lines keep their height.
        if (s.empty())
            out.push_back(line);
        while (start < s.size()) {
            size_t end = start, last_break = std::u16string::npos;
            // Example with width 35 and advance 10 on "ab cd": prefixes of 10, 20 and 30 fit,
            // recording the space at 2, and 40 stops the loop at end 3. The break at 2 gives the
            // piece "ab", and the next piece is "cd".
            while (end < s.size() && LineWidth(f, s.substr(start, end - start + 1), format) <= width) {
                if (s[end] == u' ')
                    last_break = end;
                ++end;
            }
            if (end < s.size()) {
                // Breaks at the last space unless that space is at the piece's start. The space
                // itself is left out of the piece.
                if (last_break != std::u16string::npos && last_break > start) {
                    end = last_break;
                } else if (!(format & DT_EDITCONTROL) || end == start) {
                    end = std::max(end, start + 1);
                    while (end < s.size() && s[end] != u' ' && !(format & DT_EDITCONTROL))
                        ++end;
                }
            }
            Line piece{s.substr(start, end - start), -1};
            // The underline moves into the piece that holds it, made relative to the piece's
            // start; every other piece gets -1.
            if (line.underline >= static_cast<int>(start) && line.underline < static_cast<int>(end))
                piece.underline = line.underline - static_cast<int>(start);
            out.push_back(piece);
            start = end;
            // Skips the spaces at the start of the next piece, but only when the piece just taken
            // ended before the end of the line.
            while (start < s.size() && s[start] == u' ' && end < s.size())
                ++start;
        }
    }
    return out;
}

// Draws one line, drawing runs between tabs at their tab stops.
void DrawLine(const Target& t, const FontData& f, int x, int y, const Line& line, UINT format, uint32_t rgb) {
    // Splits the line at expanded tabs. Each run is drawn at the pen, and after a tab the pen
    // jumps to the next multiple of 8 advances, as in LineWidth, so the alignment computed from
    // LineWidth matches.
    FontMetrics m = MetricsOf(f);
    int stop = 8 * m.advance, pos = 0;
    size_t run = 0;
    const std::u16string& s = line.text;
    // Runs one step past the end so the final run, even an empty one, is drawn when i == s.size().
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && !(s[i] == u'\t' && (format & DT_EXPANDTABS)))
            continue;
        // Translates the underline index into the current run; characters outside it get -1.
        int under = (line.underline >= static_cast<int>(run) && line.underline < static_cast<int>(i))
                        ? line.underline - static_cast<int>(run)
                        : -1;
        DrawTextRunLocked(t, f, x + pos, y, s.data() + run, i - run, rgb, under);
        pos += static_cast<int>(i - run) * m.advance;
        if (i < s.size())
            pos = (pos / stop + 1) * stop;
        run = i + 1;
    }
}

}  // namespace

// Returns the height of the laid-out lines. For a single line that is centred or bottom-aligned,
// the return value also includes the offset of the line from the box top.
int DrawTextLocked(Dc& dc, const std::u16string& text, RECT* rect, UINT format) {
    const FontData& f = FontOfDcLocked(dc);
    FontMetrics m = MetricsOf(f);
    std::vector<Line> lines = SplitLines(text, format);
    // Empty text yields no lines, so both its height and width are zero rather than one blank
    // line.
    if (text.empty())
        lines.clear();
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE))
        lines = Wrap(f, lines, std::max<LONG>(rect->right - rect->left, m.advance), format);
    int widest = 0;
    for (const Line& l : lines)
        widest = std::max(widest, LineWidth(f, l.text, format));
    int height = static_cast<int>(lines.size()) * m.height;
    // DT_CALCRECT draws nothing. It only sets the rect's right and bottom from its top-left, using
    // the widest line and the total height.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    Target t;
    if (!ResolveTargetLocked(dc, t))
        return 0;
    // Only the box is mapped to device space. Line offsets and sizes below are font pixels used
    // directly.
    POINT tl = ToDevice(dc, rect->left, rect->top), br = ToDevice(dc, rect->right, rect->bottom);
    RECT box{tl.x, tl.y, br.x, br.y};
    // Unless DT_NOCLIP is set, the target clip is narrowed to the box.
    if (!(format & DT_NOCLIP))
        t.clip.Intersect(box);
    int y = box.top;
    // Vertical placement applies only to DT_SINGLELINE; multi-line text always starts at the top.
    // A box 100 tall with a cell 16 tall puts a DT_VCENTER line at top + 42.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = box.top + (box.bottom - box.top - m.height) / 2;
        else if (format & DT_BOTTOM)
            y = box.bottom - m.height;
    }
    uint32_t ink = RgbFromColorref(dc.text_color), paper = RgbFromColorref(dc.bk_color);
    for (size_t i = 0; i < lines.size(); ++i) {
        int ly = y + static_cast<int>(i) * m.height;
        // The first line is drawn even when it does not fit.
        if ((format & DT_EDITCONTROL) && i > 0 && ly + m.height > box.bottom)
            break;  // an edit control shows no partly visible last line
        int w = LineWidth(f, lines[i].text, format);
        int x = box.left;
        // Each line is aligned by its own width. A centred line wider than the box gets a negative
        // offset and starts left of the box.
        if (format & DT_CENTER)
            x = box.left + (box.right - box.left - w) / 2;
        else if (format & DT_RIGHT)
            x = box.right - w;
        // In OPAQUE mode the background fills only each line's own width and height, not the whole
        // box.
        if (dc.bk_mode == OPAQUE)
            Block(t, x, ly, w, m.height, paper);
        DrawLine(t, f, x, ly, lines[i], format, ink);
    }
    // In the centred example this returns 42 + 16 = 58.
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
        return (y - box.top) + height;
    return height;
}

}  // namespace win32

using namespace win32;

// ResolveDcLocked supplies both the DC and its drawing target and fails for an unusable hdc. With
// TA_UPDATECP set, the DC's current position replaces x and y.
static BOOL TextOutAny(HDC hdc, int x, int y, const std::u16string& text) {
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return FALSE;
    const FontData& f = FontOfDcLocked(*dc);
    FontMetrics m = MetricsOf(f);
    int width = TextWidth(f, text.data(), text.size());
    POINT at = (dc->text_align & TA_UPDATECP) ? dc->pos : POINT{x, y};
    POINT p = ToDevice(*dc, at.x, at.y);
    // Each mask covers both bits of its group, so the equality tests tell left, centre and right
    // apart, and likewise top, baseline and bottom.
    UINT horizontal = dc->text_align & (TA_CENTER | TA_RIGHT), vertical = dc->text_align & TA_BASELINE;
    if (horizontal == TA_CENTER)
        p.x -= width / 2;
    else if (horizontal == TA_RIGHT)
        p.x -= width;
    // Baseline alignment raises the cell by the ascent so the baseline sits at y; TA_BOTTOM raises
    // it by the full height.
    if (vertical == TA_BASELINE)
        p.y -= m.ascent;
    else if (vertical == TA_BOTTOM)
        p.y -= m.height;
    if (dc->bk_mode == OPAQUE)
        Block(t, p.x, p.y, width, m.height, RgbFromColorref(dc->bk_color));
    DrawTextRunLocked(t, f, p.x, p.y, text.data(), text.size(), RgbFromColorref(dc->text_color), -1);
    // Only left-aligned text moves the current position, by the text width.
    if ((dc->text_align & TA_UPDATECP) && horizontal == TA_LEFT)
        dc->pos.x += width;
    return TRUE;
}

// length counts UTF-8 bytes before conversion. A negative length fails here, whereas DrawTextA
// treats it as a terminated string.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
    if (!text || length < 0)
        return FALSE;
    return TextOutAny(hdc, x, y, Utf8ToUtf16(std::string(text, static_cast<size_t>(length))));
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int length) {
    if (!text || length < 0)
        return FALSE;
    return TextOutAny(hdc, x, y, std::u16string(text, static_cast<size_t>(length)));
}

// Needs no drawing target, only the DC's font. Height is always the full cell height.
static BOOL ExtentAny(HDC hdc, const std::u16string& text, LPSIZE size) {
    if (!size)
        return FALSE;
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return FALSE;
    const FontData& f = FontOfDcLocked(*dc);
    *size = SIZE{TextWidth(f, text.data(), text.size()), MetricsOf(f).height};
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
    if (!text || length < 0)
        return FALSE;
    return ExtentAny(hdc, Utf8ToUtf16(std::string(text, static_cast<size_t>(length))), size);
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int length, LPSIZE size) {
    if (!text || length < 0)
        return FALSE;
    return ExtentAny(hdc, std::u16string(text, static_cast<size_t>(length)), size);
}

// One template serves both A and W because the fields set here have the same names in both
// structs. Zeroing the struct first leaves every unset field 0.
template <typename Metrics>
static BOOL MetricsAny(HDC hdc, Metrics* out) {
    if (!out)
        return FALSE;
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return FALSE;
    const FontData& f = FontOfDcLocked(*dc);
    FontMetrics m = MetricsOf(f);
    *out = Metrics{};
    out->tmHeight = m.height;
    out->tmAscent = m.ascent;
    out->tmDescent = m.descent;
    out->tmInternalLeading = m.internal_leading;
    out->tmAveCharWidth = m.advance;
    out->tmMaxCharWidth = m.advance;
    out->tmWeight = f.bold ? FW_BOLD : FW_NORMAL;
    out->tmDigitizedAspectX = out->tmDigitizedAspectY = 96;
    // Reports the printable range 0x20 through 0x7E as the face's characters.
    out->tmFirstChar = 0x20;
    out->tmLastChar = 0x7E;
    out->tmDefaultChar = 0x7F;
    out->tmBreakChar = 0x20;
    out->tmItalic = f.log.lfItalic;
    out->tmUnderlined = f.log.lfUnderline;
    out->tmStruckOut = f.log.lfStrikeOut;
    out->tmPitchAndFamily = FF_MODERN;  // bit 0 clear: every character has the same width
    out->tmCharSet = f.log.lfCharSet;
    return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
    return MetricsAny(hdc, metrics);
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) {
    return MetricsAny(hdc, metrics);
}

// A null rect returns 0 before the lock is taken, and an unknown hdc also yields 0.
static int DrawTextAny(HDC hdc, const std::u16string& text, LPRECT rect, UINT format) {
    if (!rect)
        return 0;
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    return dc ? DrawTextLocked(*dc, text, rect, format) : 0;
}

int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
    if (!text)
        return 0;
    // A negative length means a terminated string here.
    std::string s = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    return DrawTextAny(hdc, Utf8ToUtf16(s), rect, format);
}

int DrawTextW(HDC hdc, LPCWSTR text, int length, LPRECT rect, UINT format) {
    if (!text)
        return 0;
    std::u16string s = length < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(length));
    return DrawTextAny(hdc, s, rect, format);
}
