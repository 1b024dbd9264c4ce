/*
 * Converts animation times between seconds and the texts of four display modes, in both
 * directions. Formatting splits a time into minutes, whole seconds and rounded hundredths, or into
 * a frame count at a given rate, and writes numbers with to_chars so the locale never changes
 * them. Parsing mirrors each mode with from_chars-based scanners. The wide forms pass through a
 * narrow buffer and the ANSI/UTF-16 converters. The scene's methods read the display-mode setting
 * and the frame rate on every call, so a changed setting shows on the next call.
 */
#include "ox_timetext.h"

#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

int OxTimeDisplayMode() { return SettingsReadInt("Animate", "DisplayTime", 0); }

// Computed in double so the ×100 step adds no float rounding. Example: 1.234 gives 123.4 + 0.5 =
// 123.9, truncated to 123, so 1.23; -1.234 gives -122.9, truncated to -122, so -1.22.
float RoundToHundredths(float x) { return static_cast<float>(std::trunc(static_cast<double>(x) * 100.0 + 0.5) * 0.01); }

static std::string General(double v) {
    char buffer[64];
    // Uses six significant digits in general format, so 1.5 gives "1.5" and 1234567 gives
    // "1.23457e+06". A failed conversion gives an empty text.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
    return std::string(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// A float converted to int the way a frame number is: clamped first, NaN as 0.
static int ClampToInt(double v) {
    // NaN is the only value that compares unequal to itself.
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

int FormatTimeText(float t, char* buffer, int size, int mode, float fps) {
    if (!buffer || size <= 0)
        return 0;
    // The constant is 1/60 in float. Example: t = 125.37 gives minutes 2, rest about 5.37, seconds
    // 5 and hundredths 37, so mode 2 writes "2:5,37". Seconds are not zero-padded.
    const float minutes = std::floor(t * 0.016666668f);
    const float rest = t - 60.0f * minutes;
    const float fraction = std::fmod(rest, 1.0f);
    const float seconds = rest - fraction;
    const float hundredths = RoundToHundredths(fraction) * 100.0f;
    // Example: t = 2 at 24 fps gives frame 48.
    const int frames = ClampToInt(std::trunc(static_cast<double>(RoundToHundredths(t * fps))));
    std::string text;
    switch (mode) {
    case 1: text = General(RoundToHundredths(t)); break;
    case 2:
        text = General(minutes) + ":" + General(seconds);
        if (hundredths != 0)
            text += "," + General(hundredths);
        break;
    case 3: {
        // A rate below one frame per second has no frame within the second.
        const int whole = ClampToInt(std::trunc(static_cast<double>(fps)));
        // Taken in long long so that INT_MIN % -1 cannot overflow. Example: 53 frames at 24 fps
        // leaves frame 5 within its second.
        const int frame = whole == 0 ? 0 : static_cast<int>(static_cast<long long>(frames) % whole);
        text = General(minutes) + ":" + General(seconds) + ":" + std::to_string(frame);
        break;
    }
    default: text = std::to_string(frames); break;
    }
    // Keeps one byte for the terminator. The generated text is ASCII, so cutting by bytes splits
    // no character.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int FormatTimeTextW(float seconds, char16_t* buffer, int size, int mode, float fps) {
    if (!buffer || size <= 0)
        return 0;
    char narrow[128];
    FormatTimeText(seconds, narrow, sizeof narrow, mode, fps);
    AnsiToWideN(narrow, buffer, static_cast<size_t>(size));
    // Counts the units up to the terminator that AnsiToWideN wrote, so a cut text reports its cut
    // length.
    return static_cast<int>(std::char_traits<char16_t>::length(buffer));
}

// scanf's "%g": blanks skipped, an optional sign, then the number.
static bool ScanFloat(const char*& p, double* out) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    const char* start = p;
    // from_chars rejects a leading '+', so it is skipped here. The check for a following '-' makes
    // "+-5" still fail.
    if (*start == '+' && start[1] != '-')
        ++start;
    auto r = std::from_chars(start, start + std::strlen(start), *out, std::chars_format::general);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    return true;
}

static bool ScanInt(const char*& p, int* out) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    const char* start = p;
    if (*start == '+' && start[1] != '-')
        ++start;
    auto r = std::from_chars(start, start + std::strlen(start), *out);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    return true;
}

static bool Expect(const char*& p, char c) {
    if (*p != c)
        return false;
    ++p;
    return true;
}

int ParseTimeText(const char* text, int mode, float fps, double* seconds) {
    if (!text || !seconds)
        return 0;
    const char* p = text;
    double a = 0, b = 0;
    switch (mode) {
    case 0:
        if (fps <= 0 || !ScanFloat(p, &a))
            return 0;
        *seconds = a / fps;
        return 1;
    case 1:
        if (!ScanFloat(p, &a))
            return 0;
        *seconds = a;
        return 1;
    case 2: {
        if (!ScanFloat(p, &a) || !Expect(p, ':') || !ScanFloat(p, &b))
            return 0;
        double hundredths = 0;
        // Hundredths come from after the last comma anywhere in the text. An unreadable part there
        // counts as 0 and does not fail the parse. Example: "2:5,37" gives 0.37 + 120 + 5 =
        // 125.37.
        if (const char* comma = std::strrchr(text, ',')) {
            const char* q = comma + 1;
            if (!ScanFloat(q, &hundredths))
                hundredths = 0;
        }
        *seconds = hundredths * 0.01 + a * 60 + b;
        return 1;
    }
    case 3: {
        int frame = 0;
        if (fps <= 0 || !ScanFloat(p, &a) || !Expect(p, ':') || !ScanFloat(p, &b) || !Expect(p, ':') ||
            !ScanInt(p, &frame))
            return 0;
        *seconds = frame / static_cast<double>(fps) + a * 60 + b;
        return 1;
    }
    default: return 0;
    }
}

// ---- The scene's time texts ---------------------------------------------------------------------

int ox_SCENE::FormatTime(double time, char* buffer, int size) {
    return FormatTimeText(static_cast<float>(time), buffer, size, OxTimeDisplayMode(), GetFramesPerSecond());
}

int ox_SCENE::ParseTime(const char* text, double* time) {
    return ParseTimeText(text, OxTimeDisplayMode(), GetFramesPerSecond(), time);
}

int ox_SCENE::FormatTimeW(double time, char16_t* buffer, int size) {
    return FormatTimeTextW(static_cast<float>(time), buffer, size, OxTimeDisplayMode(), GetFramesPerSecond());
}

int ox_SCENE::ParseTimeW(const char16_t* text, double* time) {
    if (!text)
        return 0;
    char narrow[256];
    // WideToAnsiN bounds the conversion by the buffer, so a longer text is cut before it is
    // parsed.
    WideToAnsiN(text, narrow, sizeof narrow);
    return ParseTime(narrow, time);
}
