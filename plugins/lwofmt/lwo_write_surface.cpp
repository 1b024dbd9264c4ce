// Surfaces and image clips of the object writers: how the viewer's material values become
// LightWave surface values, and how a texture channel becomes an image-map block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lwo_module.h"
#include "lwo_writer.h"
#include "ox_api.h"
#include "ox_material.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "ox_texexport.h"

namespace {

// A channel's properties sit at kChannelProperty + kChannelStep * channel + an offset. Channel 2's
// flags, for example, are 0x4000 + 512 + 1 = 0x4201.
constexpr int kChannelProperty = 0x4000;
constexpr int kChannelFlags = 1;
constexpr int kChannelUVSet = 0x10;
constexpr int kChannelStep = 256;
constexpr int kChannelFile = 8;
constexpr int kFileChars = 260;  // the engine answers a channel's file name into this many bytes
// The surface block each texture channel is written as; null: none.
constexpr const char* kBlockIds[10] = {"COLR", "BUMP", "TRAN", "REFL", "RIND", "SPEC", nullptr, "LUMI", nullptr, "GLOS"};
// Flag bit read in WriteImageBlock for NEGA.
constexpr int kNegative = 0x20;
constexpr float kDefaultSmoothing = 0.6195919f;  // radians

// An RGB triple. Largest returns the greatest component, so (0.2, 0.8, 0.5) gives 0.8.
struct Vec {
    float r, g, b;
    [[nodiscard]] bool Black() const { return r == 0 && g == 0 && b == 0; }
    [[nodiscard]] float Mean() const { return (r + g + b) / 3; }
    [[nodiscard]] float Largest() const { return r > g ? (r > b ? r : b) : (g > b ? g : b); }
};

// The buffer starts at zero, so a property that is not answered reads as black.
Vec Colour(MATERIAL3D* material, int id) {
    float v[3] = {0, 0, 0};
    material->GetProperty(id, v);
    return {v[0], v[1], v[2]};
}

// The material's float property, or fallback when it does not answer.
float Value(MATERIAL3D* material, int id, float fallback) {
    float v = fallback;
    // The fallback is restored after a failed call, in case the call wrote into v anyway.
    if (!material->GetProperty(id, &v))
        v = fallback;
    return v;
}

// The flags are the call's return value; no buffer is filled.
int ChannelFlags(MATERIAL3D* material, int channel) {
    return static_cast<int>(material->GetProperty(kChannelProperty + kChannelStep * channel + kChannelFlags, nullptr));
}

// Rounds halves away from zero: 127.5 gives 128.
int RoundToInt(float v) { return static_cast<int>(std::lround(v)); }

// The factor c nearest value / level with value == c * level in float, as a surface's colour
// times a level is read back; the quotient when none lies within a few steps of it.
float FactorOf(float value, float level) {
    const float quotient = value / level;
    // A level that is zero, negative or NaN returns the plain quotient without searching.
    if (!(level > 0) || !std::isfinite(quotient) || quotient * level == value)
        return quotient;
    float below = quotient, above = quotient;
    // Up to four float steps on each side of the quotient are tried for one whose product with
    // level is exactly value.
    for (int step = 0; step < 4; ++step) {
        below = std::nextafter(below, -1.0f);
        above = std::nextafter(above, 2.0f);
        if (below * level == value)
            return below;
        if (above * level == value)
            return above;
    }
    return quotient;
}

// A level as the format's two-byte fixed point, 256 for 100 %; NaN and below 0 give 0.
uint32_t FixedLevel(float v) { return v > 0 ? static_cast<uint32_t>(std::lround(std::min(v * 256, 65535.0f))) : 0; }

}  // namespace

// Turns a path into clip text: backslashes become slashes, and the slash after a drive colon is
// removed. "C:\maps\a.png" becomes "C:maps/a.png", and null gives an empty string.
std::string LwoClipText(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\\')
            c = '/';
    if (s.size() >= 3 && s[1] == ':' && s[2] == '/')
        s.erase(2, 1);
    return s;
}

struct TLWOWriter::Colours {
    Vec C;   // the surface colour, its largest component 1
    Vec Dc;  // diffuse, white for a textured surface
    Vec SX;  // specular colour times level
    Vec EA;  // emissive plus ambient
    // Mean of C, the divisor that turns a colour's mean into a level; 1 when that mean is not
    // above 0.
    float k;
    // Property 210 of the material, 0 when it is not answered; transparency is written as 1 minus
    // this.
    float opacity;
    // Property 224, the source of the GLOS values.
    float power;
    // The scene's smoothing angle when it answers with a value of 0 or more, otherwise
    // kDefaultSmoothing.
    float smoothing;
    // 1 when property 223 answers non-zero.
    int twoSided;

    // The level v is C times: the mean over k, at most 1; when v is exactly C times a level of at
    // most 1 (as the reader makes it), that level, so the colour read back is v bit for bit.
    [[nodiscard]] float Level(const Vec& v) const {
        // The component of v where C is 1 is the candidate level. With C = (0.5, 1, 0.25) and v =
        // (0.4, 0.8, 0.2), 0.8 passes the exact check and is returned.
        const float level = C.r == 1 ? v.r : C.g == 1 ? v.g : v.b;
        if (level >= 0 && level <= 1 && C.r * level == v.r && C.g * level == v.g && C.b * level == v.b)
            return level;
        // Otherwise the mean rule applies: C = (1, 1, 1) with k = 1 and v = (0.2, 0.4, 0.6) tries
        // 0.2, fails the check, and gives 0.4.
        return Min(v.Mean() / k, 1);
    }
};

// C is the first non-black of Dc, SX and EA, or white if all are black. It is then divided by its
// largest component. Diffuse (0.4, 0.8, 0.2) gives C = (0.5, 1, 0.25) and k = 0.5833.
TLWOWriter::Colours TLWOWriter::SurfaceColours(MATERIAL3D* material, int textured, int ambientTwice) const {
    Colours c{};
    const Vec A = Colour(material, 200), D = Colour(material, 201), S = Colour(material, 202),
              E = Colour(material, 215);
    const float X = Value(material, 220, 0);
    float ambient[3] = {0, 0, 0};
    scene_->GetInfo(7, ambient);
    const Vec G = {ambient[0], ambient[1], ambient[2]};
    // Doubles the ambient term in EA; WriteSurface passes 1 and WriteLwobSurface passes 0.
    const float twice = ambientTwice ? 2.0f : 1.0f;
    c.SX = {S.r * X, S.g * X, S.b * X};
    c.EA = {E.r + twice * A.r * G.r, E.g + twice * A.g * G.g, E.b + twice * A.b * G.b};
    c.Dc = textured ? Vec{1, 1, 1} : D;
    c.C = !c.Dc.Black() ? c.Dc : !c.SX.Black() ? c.SX : c.EA;
    if (c.C.Black())
        c.C = {1, 1, 1};
    const float largest = c.C.Largest();
    if (largest > 0)
        c.C = {FactorOf(c.C.r, largest), FactorOf(c.C.g, largest), FactorOf(c.C.b, largest)};
    c.k = c.C.Mean();
    if (c.k <= 0)
        c.k = 1;
    c.opacity = Value(material, 210, 0);
    c.power = Value(material, 224, 0);
    float smoothing = -1;
    c.smoothing = scene_->GetInfo(21, &smoothing) && smoothing >= 0 ? smoothing : kDefaultSmoothing;
    c.twoSided = material->GetProperty(223, nullptr) ? 1 : 0;
    return c;
}

// Gives the file name of a channel whose picture did not load. The result is empty when textures
// are off, when the picture is loaded or when no name is set. The folder is cut unless fullPaths_
// is set.
std::string TLWOWriter::UnloadedTextureName(MATERIAL3D* material, int channel) const {
    if (!texturesEnabled_ || !material || material->GetChannelPicture(channel))
        return {};
    char file[kFileChars] = {};
    if (!material->GetProperty(kChannelProperty + kChannelStep * channel + kChannelFile, file))
        return {};
    // Forces a terminator in case the answer filled the buffer.
    file[kFileChars - 1] = 0;
    const std::string_view text(file);
    const size_t slash = text.find_last_of("/\\");
    return std::string(fullPaths_ || slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// Clip numbers count from 1 across both loops: exported pictures first, then each distinct
// unloaded file name. clipIndex_ and unloadedClipIndex_ record the numbers for the IMAG sub-chunk
// in WriteImageBlock.
void TLWOWriter::WriteClips() {
    int index = 1;
    auto clip = [&](const std::string& text) {
        LwoChunkRecord chunk;
        out_.BeginChunk(&chunk, "CLIP");
        out_.WriteU4(static_cast<uint32_t>(index));
        ++index;
        LwoChunkRecord still;
        out_.BeginSubChunk(&still, "STIL");
        out_.WriteS0(LwoClipText(text.c_str()).c_str());
        out_.EndSubChunk(still);
        out_.EndChunk(chunk);
    };
    for (int i = 0; textures_ && i < textures_->GetCount(); ++i) {
        auto* picture = static_cast<TPicture*>(textures_->Get(i));
        const ox_TEXEXPORTENTRY* entry = EntryOf(picture);
        if (!entry)
            continue;
        clipIndex_[picture] = index;
        clip(ExportedText(entry));
    }
    // A file whose picture did not load has nothing to copy; the object still names it.
    for (int i = 0; tags_ && i < tags_->GetCount(); ++i) {
        MATERIAL3D* material = static_cast<LwoWriteTag*>(tags_->Get(i))->material;
        for (int channel = 0; channel < 10; ++channel) {
            // The same channel filter as in WriteSurface, so every image block written there has a
            // clip here.
            if (!kBlockIds[channel] || (channel > 0 && !extraMaps_))
                continue;
            const std::string name = UnloadedTextureName(material, channel);
            if (name.empty() || unloadedClipIndex_.count(name))
                continue;
            unloadedClipIndex_[name] = index;
            clip(name);
        }
    }
}

// Writes an LWO2 surface body for material. It holds the tag name, an empty second name, colour,
// levels, smoothing and sidedness, then one image block for each channel that has a picture or a
// file.
void TLWOWriter::WriteSurface(MATERIAL3D* material) {
    auto* tag = static_cast<const LwoWriteTag*>(material->ExportLink());
    const Colours c = SurfaceColours(material, tag && tag->textured, /*ambientTwice=*/1);
    out_.WriteS0(tag ? tag->name : "");
    out_.WriteS0("");
    // Writes a float followed by a zero envelope index.
    auto value = [&](const char* id, float v) {
        LwoChunkRecord sub;
        out_.BeginSubChunk(&sub, id);
        out_.WriteF4(v);
        out_.WriteVX(0);
        out_.EndSubChunk(sub);
    };
    LwoChunkRecord sub;
    out_.BeginSubChunk(&sub, "COLR");
    out_.WriteVEC12(c.C.r, c.C.g, c.C.b);
    out_.WriteVX(0);
    out_.EndSubChunk(sub);
    // Levels are taken through Level relative to C, so C times each level gives back EA, Dc and SX
    // wherever that can be exact.
    value("LUMI", c.Level(c.EA));
    value("DIFF", c.Level(c.Dc));
    value("SPEC", c.Level(c.SX));
    value("REFL", 0);
    value("TRAN", 1 - c.opacity);
    out_.BeginSubChunk(&sub, "SMAN");
    out_.WriteF4(c.smoothing);
    out_.EndSubChunk(sub);
    if (c.twoSided) {
        out_.BeginSubChunk(&sub, "SIDE");
        out_.WriteU2(3);
        out_.EndSubChunk(sub);
    }
    // Gloss comes from the power's log: if LogBase(1024, 2) is 10, a power of 1024 gives (10 - 2)
    // * 0.1 = 0.8.
    value("GLOS", static_cast<float>((LogBase(c.power, 2) - 2) * 0.1));
    if (c.opacity < 1)
        value("TRAN", 1 - c.opacity);
    // A bump picture adds a BUMP level of 1 whether or not it was exported.
    if (material->GetChannelPicture(1))
        value("BUMP", 1);

    for (int channel = 0; channel < 10; ++channel) {
        if (!kBlockIds[channel] || (channel > 0 && !extraMaps_))
            continue;
        // Blocks are written for the two cases WriteClips numbered: an exported picture or an
        // unloaded file name.
        if (EntryOf(material->GetChannelPicture(channel)) || !UnloadedTextureName(material, channel).empty())
            WriteImageBlock(material, channel, kBlockIds[channel]);
    }
}

// Writes one BLOK for channel. It contains an IMAP header naming the block id, and a TMAP with
// zero centre and rotation and unit size. Projection, axis, clip, wrap and, when UVs are saved,
// the UV map name follow.
void TLWOWriter::WriteImageBlock(MATERIAL3D* material, int channel, const char* id) {
    const int flags = ChannelFlags(material, channel);
    TPicture* picture = material->GetChannelPicture(channel);
    int clipIndex = 0;
    // The clip number comes from the loaded picture, else from the unloaded file name, and is 0
    // when neither has one.
    if (const auto clip = clipIndex_.find(picture); picture && clip != clipIndex_.end())
        clipIndex = clip->second;
    else if (const auto named = unloadedClipIndex_.find(UnloadedTextureName(material, channel));
             named != unloadedClipIndex_.end())
        clipIndex = named->second;
    LwoChunkRecord block, sub, inner;
    out_.BeginSubChunk(&block, "BLOK");

    out_.BeginSubChunk(&sub, "IMAP");
    out_.WriteS0(channel == 1 ? "\x80" : "a");
    out_.BeginSubChunk(&inner, "CHAN");
    out_.WriteID(id);
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "OPAC");
    out_.WriteU2(0);
    out_.WriteF4(1);
    out_.WriteU2(0);
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "ENAB");
    out_.WriteU2(1);
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "NEGA");
    const int negative = (flags & kNegative) ? 1 : 0;
    // Channel 2, the TRAN block, has its flag inverted: a set bit writes 0 and a clear one writes
    // 1.
    out_.WriteU2(static_cast<uint32_t>(channel == 2 ? 1 - negative : negative));
    out_.EndSubChunk(inner);
    out_.EndSubChunk(sub);

    out_.BeginSubChunk(&sub, "TMAP");
    out_.BeginSubChunk(&inner, "CNTR");
    out_.WriteVEC12(0, 0, 0);
    out_.WriteU2(0);
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "SIZE");
    out_.WriteVEC12(1, 1, 1);
    out_.WriteU2(0);
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "ROTA");
    out_.WriteVEC12(0, 0, 0);
    out_.WriteU2(0);
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "FALL");
    out_.WriteU2(0);
    out_.WriteVEC12(0, 0, 0);
    out_.WriteU2(0);
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "OREF");
    out_.WriteS0("");  // no reference object
    out_.EndSubChunk(inner);
    out_.BeginSubChunk(&inner, "CSYS");
    // 0 for the bump channel, 1 for all others.
    out_.WriteU2(channel == 1 ? 0 : 1);
    out_.EndSubChunk(inner);
    out_.EndSubChunk(sub);

    if (saveUV_) {
        out_.BeginSubChunk(&sub, "PROJ");
        out_.WriteU2(5);
        out_.EndSubChunk(sub);
    }
    out_.BeginSubChunk(&sub, "AXIS");
    out_.WriteU2(2);
    out_.EndSubChunk(sub);
    out_.BeginSubChunk(&sub, "IMAG");
    out_.WriteVX(static_cast<uint32_t>(clipIndex));
    out_.EndSubChunk(sub);
    out_.BeginSubChunk(&sub, "WRAP");
    // A set wrap flag writes 0 and a clear one writes 1, for U and V separately.
    out_.WriteU2((flags & kOxChanWrapU) ? 0 : 1);
    out_.WriteU2((flags & kOxChanWrapV) ? 0 : 1);
    out_.EndSubChunk(sub);
    out_.BeginSubChunk(&sub, "WRPW");
    out_.WriteF4(1);
    out_.WriteU2(0);
    out_.EndSubChunk(sub);
    out_.BeginSubChunk(&sub, "WRPH");
    out_.WriteF4(1);
    out_.WriteU2(0);
    out_.EndSubChunk(sub);
    if (saveUV_) {
        // A channel that names no UV set (-1) reads its coordinates from the first map.
        int set = 0;
        if (saveVMAD_) {
            // The set is the low 16 bits of the property's answer, read as signed, so -1 stays
            // negative and is clamped to 0. Set 2 names "Cv_UV_MAP2"; without saveVMAD_ every
            // channel uses "Cv_UV_MAP0".
            set = static_cast<int16_t>(
                material->GetProperty(kChannelProperty + kChannelStep * channel + kChannelUVSet, nullptr));
            if (set < 0)
                set = 0;
        }
        char name[32];
        std::snprintf(name, sizeof name, "Cv_UV_MAP%d", set);
        out_.BeginSubChunk(&sub, "VMAP");
        out_.WriteS0(name);
        out_.EndSubChunk(sub);
        out_.BeginSubChunk(&sub, "AAST");
        out_.WriteU2(1);
        out_.WriteF4(1);
        out_.EndSubChunk(sub);
        out_.BeginSubChunk(&sub, "PIXB");
        out_.WriteU2(1);
        out_.EndSubChunk(sub);
        if (channel == 1) {
            out_.BeginSubChunk(&sub, "TAMP");
            out_.WriteF4(1);
            out_.WriteU2(0);
            out_.EndSubChunk(sub);
        }
    }
    out_.EndSubChunk(block);
}

// Writes an LWOB SURF chunk: FLAG, an 8-bit colour, diffuse, specular and luminosity levels,
// smoothing, an integer gloss, and transparency when the surface is not fully opaque.
void TLWOWriter::WriteLwobSurface(const LwoWriteTag* tag) {
    MATERIAL3D* material = tag->material;
    const Colours c = SurfaceColours(material, tag->textured, /*ambientTwice=*/0);
    LwoChunkRecord chunk, sub;
    out_.BeginChunk(&chunk, "SURF");
    out_.WriteS0(tag->name);
    out_.BeginSubChunk(&sub, "FLAG");
    // Two-sided surfaces add 0x100 to the base flags.
    out_.WriteU2(c.twoSided ? 0x105 : 5);
    out_.EndSubChunk(sub);
    ox_VECTOR clamped = {c.C.r, c.C.g, c.C.b};
    LwoApi()->Vec3Clamp(&clamped, 0, 1);
    out_.BeginSubChunk(&sub, "COLR");
    // Each clamped component is scaled to 0-255 and rounded, so 0.5 gives 128; the fourth byte is
    // zero.
    const uint8_t rgb[4] = {static_cast<uint8_t>(RoundToInt(clamped.x * 255)),
                            static_cast<uint8_t>(RoundToInt(clamped.y * 255)),
                            static_cast<uint8_t>(RoundToInt(clamped.z * 255)), 0};
    out_.WriteBytes(rgb, sizeof rgb);
    out_.EndSubChunk(sub);
    // Each level twice: the format's two-byte form, then the float that keeps it exactly.
    auto level = [&](const char* fixedId, const char* valueId, float v) {
        // The two-byte form is the level times 256, rounded and capped by FixedLevel.
        out_.BeginSubChunk(&sub, fixedId);
        out_.WriteU2(FixedLevel(v));
        out_.EndSubChunk(sub);
        out_.BeginSubChunk(&sub, valueId);
        out_.WriteF4(v);
        out_.EndSubChunk(sub);
    };
    // Levels are means relative to k, capped at 1. Dc = (0.4, 0.8, 0.2) with k = 0.5833 gives
    // 0.4667 / 0.5833 = 0.8, written as 205 and 0.8.
    level("DIFF", "VDIF", Min(c.Dc.Mean() / c.k, 1));
    level("SPEC", "VSPC", Min(c.SX.Mean() / c.k, 1));
    level("LUMI", "VLUM", Min(c.EA.Mean() / c.k, 1));
    out_.BeginSubChunk(&sub, "SMAN");
    out_.WriteF4(c.smoothing);
    out_.EndSubChunk(sub);
    out_.BeginSubChunk(&sub, "GLOS");
    // The power is truncated toward zero to an integer.
    out_.WriteU2(static_cast<uint32_t>(static_cast<int>(c.power)));
    out_.EndSubChunk(sub);
    if (c.opacity < 1)
        level("TRAN", "VTRN", 1 - c.opacity);
    out_.EndChunk(chunk);
}
