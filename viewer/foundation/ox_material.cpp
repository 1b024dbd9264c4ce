/*
 * Holds a scene material's colours, scalar settings and per-channel texture data, and derives from
 * them the values that rendering reads. Callers read and write fields through numeric property ids
 * in SetProperty and GetProperty; ids from 0x4000 up address a channel and a sub-property.
 * OnChanged then clamps colours and computes alpha, transparency, lit ambient, specular power, the
 * picture mask and each channel's texture matrix. Channel pictures are reference-counted through
 * UsePicture and ReleaseChannelPicture. While the material is committed, changes to names,
 * pictures and opacity go through the owning scene first, and SaveCopy and RestoreCopy move
 * channel texts and pictures out to a saved copy and back through CopyData.
 */
#include "ox_material.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <string>

#include "ox_picture.h"
#include "ox_scenelink.h"
#include "ox_text.h"

namespace {

constexpr uint32_t kChangeChannelMap = 0x8000000;
constexpr int kChannelBase = 0x4000;
constexpr int kOpacityChannel = 2;

// COLORREF keeps red in the low byte, so 0x010000 gives (0, 0, 1/255).
ox_VECTOR FromColorRef(COLORREF c) {
    ox_VECTOR v;
    return v.Set((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f);
}

COLORREF ToColorRef(const ox_VECTOR& v) {
    // Clamps before scaling and adds 0.5 to round: 0.5 becomes 128 and 1.7 becomes 255.
    auto byte = [](float f) { return static_cast<COLORREF>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(v.x) | (byte(v.y) << 8) | (byte(v.z) << 16);
}

void Clamp01(ox_VECTOR& v) {
    v.x = std::clamp(v.x, 0.0f, 1.0f);
    v.y = std::clamp(v.y, 0.0f, 1.0f);
    v.z = std::clamp(v.z, 0.0f, 1.0f);
}

// Float properties arrive as the address of a float carried in the intptr_t; 0 reads as 0.0f.
float FloatAt(intptr_t value) { return value ? *reinterpret_cast<const float*>(value) : 0.0f; }

// A null address leaves the vector unchanged.
void CopyVector(ox_VECTOR& to, intptr_t value) {
    if (value)
        to = *reinterpret_cast<const ox_VECTOR*>(value);
}

// Answers 1 whether or not out was given, so a GetProperty caller can probe a property without a
// buffer.
intptr_t FloatOut(void* out, float value) {
    if (out)
        *static_cast<float*>(out) = value;
    return 1;
}

intptr_t VectorOut(void* out, const ox_VECTOR& value) {
    if (out)
        *static_cast<ox_VECTOR*>(out) = value;
    return 1;
}

uint32_t WithBit(uint32_t word, uint32_t bit, bool on) { return on ? (word | bit) : (word & ~bit); }

// "file://" prefix off, trailing blanks and tabs off, '/' as the one separator.
std::u16string NormaliseTextureName(std::u16string name) {
    static const char16_t kScheme[] = u"file://";
    if (name.size() > 7) {
        bool scheme = true;
        for (size_t i = 0; i < 7 && scheme; ++i)
            scheme = std::tolower(static_cast<unsigned char>(name[i] < 0x80 ? name[i] : 0)) == kScheme[i];
        if (scheme)
            name.erase(0, 7);
    }
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\t'))
        name.pop_back();
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

// Everything of a channel but its picture; the texts as copies.
void CopyChannelValues(ox_TEXCHANNEL& to, const ox_TEXCHANNEL& from) {
    to.flags = from.flags;
    to.value12 = from.value12;
    to.value13 = from.value13;
    to.scaleU = from.scaleU;
    to.scaleV = from.scaleV;
    to.offsetU = from.offsetU;
    to.offsetV = from.offsetV;
    to.angle = from.angle;
    to.amount = from.amount;
    to.texChannel = from.texChannel;
    std::copy(&from.texMatrix[0][0], &from.texMatrix[0][0] + 9, &to.texMatrix[0][0]);
    to.fileName.CopyFrom(from.fileName);
    to.secondText.CopyFrom(from.secondText);
}

}  // namespace

MATERIAL3D::MATERIAL3D(ox_SCENE* owner) : ox_NAMED(kOxNodeMaterial, owner) { ResetToDefaults(); }

MATERIAL3D* MATERIAL3D::Create(ox_SCENE* owner) { return new (std::nothrow) MATERIAL3D(owner); }

void MATERIAL3D::ResetToDefaults() {
    litAmbient = renderDiffuse = renderSpecular = {};
    specularPower = 0;
    diffuseColor = 0;
    pictureMask = 0;
    // The default colours and the gloss, specular level and reflection defaults are read from the
    // owning scene.
    const COLORREF* colours = OxSceneViewColors(ownerScene_);
    diffuse = FromColorRef(colours[11]);
    ambient = FromColorRef(colours[12]);
    specular = FromColorRef(colours[13]);
    emissive = FromColorRef(colours[21]);
    OxSceneMaterialDefaults(ownerScene_, &glossiness, &specularLevel, &reflection);
    value233 = 1.0f;
    refractiveIndex = 1.5f;
    rayColour = FromColorRef(0x010000);
    rayValues[0] = rayValues[1] = rayValues[2] = 0.0f;
    rayValues[3] = 1.0f;
    alpha = 255;
    transparent = 0;
    opacity = 1.0f;
    value222 = 0.1f;
    value209 = 2;
    value211 = 0.55850536f;
    // Every channel starts untransformed: scale 1, offset 0 and full amount.
    for (ox_TEXCHANNEL& c : channels) {
        c.scaleU = c.scaleV = 1.0f;
        c.offsetU = c.offsetV = 0.0f;
        c.amount = 1.0f;
        c.texChannel = 0;
    }
    channels[3].texChannel = -1;
    channels[0].flags = 0x10;
}

// ---- Lifetime ----------------------------------------------------------------------------------------

int MATERIAL3D::CanDestroy() { return OxSceneMaterialInUse(ownerScene_, this) ? 0 : 1; }

int MATERIAL3D::Destroy() {
    if (!CanDestroy())
        return 0;
    // When the scene does not delete the material itself, it is deleted here; either way the
    // answer is 1 once CanDestroy agreed.
    if (!OxSceneDeleteMaterial(ownerScene_, this))
        Delete(1);
    return 1;
}

void MATERIAL3D::Delete(int flags) {
    // The saved copy goes first; its Delete releases whatever pictures SaveCopy moved into it.
    if (savedCopy) {
        savedCopy->Delete(1);
        savedCopy = nullptr;
    }
    textureFolder.Free();
    for (int i = 0; i < kChannels; ++i)
        ReleaseChannelPicture(i);
    ClearChannelTexts();
    // Driver data is released before the base Delete runs.
    SetDriverData(nullptr);
    ox_NAMED::Delete(flags);
}

void MATERIAL3D::ClearChannelTexts() {
    for (ox_TEXCHANNEL& c : channels) {
        c.fileName.Free();
        c.secondText.Free();
    }
}

void MATERIAL3D::ReleaseChannelPicture(int channel) {
    TPicture* picture = channels[channel].picture;
    if (!picture)
        return;
    // The slot is emptied before anyone is told, so callbacks see the channel without its picture.
    // Release comes last, so the picture lives through the scene notification.
    channels[channel].picture = nullptr;
    picture->AddChannelUse(channel, -1);
    picture->RemoveUser();
    OxSceneChannelPictureReleased(ownerScene_, picture, channel);
    picture->Release();
}

// One more reference and one more use of the picture for a channel that now shows it.
void MATERIAL3D::UsePicture(int channel, TPicture* picture) {
    // The slot is set even for null; a null picture takes no references.
    channels[channel].picture = picture;
    if (!picture)
        return;
    picture->AddRef();
    picture->AddUser();
    picture->AddChannelUse(channel, 1);
}

ox_NAMED* MATERIAL3D::Clone(intptr_t) {
    MATERIAL3D* copy = OxSceneCreateMaterial(ownerScene_);
    if (!copy)
        return nullptr;
    // CopyFrom leaves the derived values, alpha and the texture folder as the new material had
    // them. That is why a committed source's copy gets OnChanged before it is marked committed.
    copy->CopyFrom(*this);
    if (IsCommitted()) {
        copy->OnChanged(0);
        copy->SetCommitted(true);
    }
    return copy;
}

int MATERIAL3D::SetDriverData(ox_OBJECT* data) {
    if (driverData) {
        // The scene hears of the old data while it is still set. The member is cleared before
        // Release so that nothing reached from Release sees the old pointer.
        OxSceneDriverNotify(ownerScene_, 11, this);
        ox_OBJECT* previous = driverData;
        driverData = nullptr;
        previous->Release();
    }
    driverData = data;
    if (data)
        data->AddRef();
    return 1;
}

// ---- Copies ------------------------------------------------------------------------------------------

void MATERIAL3D::CopyFrom(const MATERIAL3D& source) {
    // Copying onto itself returns at once; otherwise each picture would be released before being
    // taken again.
    if (&source == this)
        return;
    materialFlags = source.materialFlags;
    for (int i = 0; i < kChannels; ++i) {
        const ox_TEXCHANNEL& from = source.channels[i];
        ox_TEXCHANNEL& to = channels[i];
        CopyChannelValues(to, from);
        // An equal picture keeps its counts untouched. A different one drops the old reference and
        // takes a new one, so source and copy share the picture.
        if (to.picture != from.picture) {
            ReleaseChannelPicture(i);
            UsePicture(i, from.picture);
        }
    }
    ambient = source.ambient;
    diffuse = source.diffuse;
    specular = source.specular;
    emissive = source.emissive;
    rayColour = source.rayColour;
    std::copy(source.rayValues, source.rayValues + 4, rayValues);
    glossiness = source.glossiness;
    value222 = source.value222;
    specularLevel = source.specularLevel;
    opacity = source.opacity;
    value209 = source.value209;
    value211 = source.value211;
    reflection = source.reflection;
}

// Moves the material data (flags through the picture mask) from source: the texts and pictures
// of the channels change owner, everything else is copied.
void MATERIAL3D::CopyData(const MATERIAL3D& source) {
    materialFlags = source.materialFlags;
    textureFolder.CopyFrom(source.textureFolder);
    for (int i = 0; i < kChannels; ++i) {
        const ox_TEXCHANNEL& from = source.channels[i];
        ox_TEXCHANNEL& to = channels[i];
        CopyChannelValues(to, from);
        // The picture pointer is taken without a new reference. The callers clear the source's
        // pointers afterwards, so exactly one material ends up holding each reference; texts are
        // copied here and the callers free the source's.
        to.picture = from.picture;
    }
    ambient = source.ambient;
    diffuse = source.diffuse;
    specular = source.specular;
    emissive = source.emissive;
    litAmbient = source.litAmbient;
    renderDiffuse = source.renderDiffuse;
    renderSpecular = source.renderSpecular;
    specularPower = source.specularPower;
    diffuseColor = source.diffuseColor;
    glossiness = source.glossiness;
    specularLevel = source.specularLevel;
    value222 = source.value222;
    reflection = source.reflection;
    refractiveIndex = source.refractiveIndex;
    value209 = source.value209;
    opacity = source.opacity;
    value211 = source.value211;
    alpha = source.alpha;
    transparent = source.transparent;
    value233 = source.value233;
    rayColour = source.rayColour;
    std::copy(source.rayValues, source.rayValues + 4, rayValues);
    pictureMask = source.pictureMask;
}

void MATERIAL3D::SaveCopy(MATERIAL3D* target) {
    if (!target) {
        // Without a target the copy goes to savedCopy, made once; a second save while one exists
        // does nothing.
        if (savedCopy)
            return;
        savedCopy = new (std::nothrow) MATERIAL3D(ownerScene_);
        if (!savedCopy)
            return;
        target = savedCopy;
    }
    if (target == this)
        return;
    // The target's own pictures are released first because CopyData overwrites its pointers.
    for (int i = 0; i < kChannels; ++i)
        target->ReleaseChannelPicture(i);
    target->CopyData(*this);
    // After the move this material keeps no channel texts or pictures; they now belong to target.
    ClearChannelTexts();
    for (ox_TEXCHANNEL& c : channels)
        c.picture = nullptr;
}

void MATERIAL3D::RestoreCopy() {
    if (!savedCopy)
        return;
    for (int i = 0; i < kChannels; ++i)
        ReleaseChannelPicture(i);
    CopyData(*savedCopy);
    // The saved copy's texts and picture pointers are dropped before its Delete, which would
    // otherwise release the pictures just moved here.
    savedCopy->ClearChannelTexts();
    for (ox_TEXCHANNEL& c : savedCopy->channels)
        c.picture = nullptr;
    savedCopy->Delete(1);
    savedCopy = nullptr;
}

// ---- Derived values ----------------------------------------------------------------------------------

void MATERIAL3D::BuildTexMatrix(ox_TEXCHANNEL& c) {
    // Centred tiling shifts the offset by -0.5 and adds 0.5 back after scaling, so rotation and
    // scale act about the texture's centre rather than its corner.
    const bool centred = (c.flags & kOxChanCentredTiling) != 0;
    ox_VECTOR offset, scale;
    offset.Set(c.offsetU - (centred ? 0.5f : 0.0f), c.offsetV - (centred ? 0.5f : 0.0f), 0);
    scale.Set(c.scaleU, c.scaleV, 1);
    ox_MATRIX t, r, tr, m;
    t.SetIdentity();
    t.SetTranslation(offset);
    r.SetRotationZ(c.angle);
    ox_MATRIX::Multiply(&tr, t, r);
    m = tr;
    m.PostScale(scale);
    if (centred) {
        m.m[3][0] += 0.5;
        m.m[3][1] += 0.5;
    }
    // Only the 2D affine part is kept: rows 0 and 1 hold the linear part, row 2 holds the
    // translation read from the matrix's fourth row, and the third column is zeroed.
    c.texMatrix[0][0] = static_cast<float>(m.m[0][0]);
    c.texMatrix[0][1] = static_cast<float>(m.m[0][1]);
    c.texMatrix[1][0] = static_cast<float>(m.m[1][0]);
    c.texMatrix[1][1] = static_cast<float>(m.m[1][1]);
    c.texMatrix[2][0] = static_cast<float>(m.m[3][0]);
    c.texMatrix[2][1] = static_cast<float>(m.m[3][1]);
    c.texMatrix[0][2] = c.texMatrix[1][2] = c.texMatrix[2][2] = 0.0f;
}

int MATERIAL3D::OnChanged(int what) {
    Clamp01(ambient);
    Clamp01(diffuse);
    Clamp01(specular);
    Clamp01(emissive);

    const TPicture* diffuseMap = channels[0].picture;
    // Worked: opacity 0.5 gives 127.5, truncated to alpha 127; a negative opacity gives 0.
    if (opacity < 1.0f) {
        transparent = 1;
        // Opacity is stored as given (files hold values outside 0..1); alpha stays a byte value.
        alpha = static_cast<int32_t>(std::clamp(opacity * 255.0f, 0.0f, 255.0f));
    } else {
        alpha = 255;
        transparent = (diffuseMap && diffuseMap->HasAlpha()) ||
                      (channels[kOpacityChannel].picture && OxSceneDriverCapability(ownerScene_, 8) != 0);
    }

    renderDiffuse = diffuse;
    // A diffuse map not set to modulate shows its own colours, so the rendered diffuse becomes
    // white; diffuseColor still keeps the plain diffuse colour.
    if (diffuseMap && !(channels[0].flags & kOxChanModulate))
        renderDiffuse.Set(1, 1, 1);
    diffuseColor = ToColorRef(diffuse);

    ox_VECTOR automatic, sceneAmbient, colour32;
    OxSceneLightColours(ownerScene_, &automatic, &sceneAmbient, &colour32);
    litAmbient.Set(ambient.x * (automatic.x + sceneAmbient.x) + emissive.x + colour32.x,
                   ambient.y * (automatic.y + sceneAmbient.y) + emissive.y + colour32.y,
                   ambient.z * (automatic.z + sceneAmbient.z) + emissive.z + colour32.z);
    Clamp01(litAmbient);

    glossiness = std::clamp(glossiness, 0.0f, 1.0f);
    // Worked: glossiness 0 gives power 2, 0.5 gives 64 and 1 gives 2048. Glossiness is clamped to
    // 0..1 here, although property 221 accepts values up to 2.
    specularPower = std::max(0.0f, 2.0f * std::exp2(10.0f * glossiness));
    renderSpecular.Set(specular.x * specularLevel, specular.y * specularLevel, specular.z * specularLevel);

    pictureMask = 0;
    for (int i = 0; i < kChannels; ++i) {
        // Bit i is set for each channel holding a picture.
        if (channels[i].picture)
            pictureMask |= 1u << i;
        BuildTexMatrix(channels[i]);
    }
    if ((what & 0x600) && driverData)
        static_cast<ox_DRIVERDATA*>(driverData)->OwnerChanged(this, 0, 0);
    return 0;
}

void MATERIAL3D::RefreshChannel(int channel) {
    // Only the opacity channel affects transparency, and only a committed material is recomputed;
    // other channels return at once.
    if (channel != kOpacityChannel || !IsCommitted())
        return;
    OnChanged(0);
    OxSceneInvalidate(ownerScene_, 58);
    OxSceneRefreshMeshTransparency(ownerScene_, this);
}

// ---- Texture coordinates -----------------------------------------------------------------------------

TPicture* MATERIAL3D::GetChannelPicture(int channel) {
    return channel >= 0 && channel < kChannels ? channels[channel].picture : nullptr;
}

int MATERIAL3D::TransformTexCoord(const float uv[2], float out[2], int channel) {
    if (channel < 0 || channel >= kChannels)
        return 0;
    const float(&m)[3][3] = channels[channel].texMatrix;
    const float u = uv[0], v = uv[1];
    // Worked: with row 0 = (1, 0), row 1 = (0, 1) and row 2 = (0.25, 0), uv (0.1, 0.2) maps to
    // (0.35, 0.2).
    out[0] = u * m[0][0] + v * m[1][0] + m[2][0];
    out[1] = u * m[0][1] + v * m[1][1] + m[2][1];
    return 1;
}

int MATERIAL3D::TransformTexCoordList(const float* source, float* destination, const int32_t* index, int count,
                                      int channel, intptr_t) {
    // index[i] picks which source pair is read, while destination is written densely, pair i for
    // entry i. An out-of-range channel leaves destination as it was.
    for (int i = 0; i < count; ++i)
        TransformTexCoord(source + 2 * static_cast<ptrdiff_t>(index[i]), destination + 2 * i, channel);
    return 0;
}

int MATERIAL3D::TransformTexCoordsIndexed(const float* source, float* destination, const int32_t* index, int count,
                                          int channel) {
    return TransformTexCoordList(source, destination, index, count, channel, 0);
}

int MATERIAL3D::SplitMapColour(int channel, const ox_VECTOR* colour, ox_VECTOR* colourPart, ox_VECTOR* mapPart) {
    if (channel < 0 || channel >= kChannels)
        return 0;
    const ox_TEXCHANNEL& c = channels[channel];
    // Worked for the blend case: amount 0.25 and colour (0.8, 0.8, 0.8) give colourPart (0.6, 0.6,
    // 0.6) and mapPart (0.25, 0.25, 0.25). An amount above 1 leaves no colour part.
    if (!c.picture) {
        *colourPart = *colour;
        mapPart->Set(0, 0, 0);
    } else if (c.flags & kOxChanModulate) {
        colourPart->Set(0, 0, 0);
        mapPart->Set(c.amount * colour->x, c.amount * colour->y, c.amount * colour->z);
    } else {
        const float a = std::min(c.amount, 1.0f);
        colourPart->Set((1 - a) * colour->x, (1 - a) * colour->y, (1 - a) * colour->z);
        mapPart->Set(c.amount, c.amount, c.amount);
    }
    return 1;
}

// ---- Properties --------------------------------------------------------------------------------------

int MATERIAL3D::SetProperty(int id, intptr_t value) {
    if (id >= kChannelBase) {
        // Worked: id 0x4207 gives channel 0x207 >> 8 = 2 and sub 7, the channel's amount. Ids at
        // or above the base can only give channel 0 or more, so only the upper bound is checked.
        const int channel = (id - kChannelBase) >> 8;
        return channel < kChannels ? SetChannelProperty(channel, id & 0xFF, value) : 0;
    }
    switch (id) {
    case 200: CopyVector(ambient, value); return 1;
    case 201: CopyVector(diffuse, value); return 1;
    case 202: CopyVector(specular, value); return 1;
    case 215: CopyVector(emissive, value); return 1;
    case 203: materialFlags = static_cast<uint32_t>(value); return 1;
    // 204 and 214 set the ANSI texture names of channels 0 and 1, and 212 sets channel 0's picture
    // from a DIB.
    case 204: return SetChannelProperty(0, 8, value);
    case 214: return SetChannelProperty(1, 8, value);
    case 212: return SetChannelProperty(0, 9, value);
    case 205: channels[0].scaleU = FloatAt(value); return 1;
    case 206: channels[0].scaleV = FloatAt(value); return 1;
    case 207: channels[0].offsetU = FloatAt(value); return 1;
    case 208: channels[0].offsetV = FloatAt(value); return 1;
    case 209: value209 = static_cast<int32_t>(value); return 1;
    case 210: {
        const float o = FloatAt(value);
        // Only a real change of opacity is acted on. A committed material then recomputes alpha
        // and transparency and asks the scene to redraw and refresh mesh transparency.
        if (o != opacity) {
            opacity = o;
            if (IsCommitted()) {
                OnChanged(0);
                OxSceneInvalidate(ownerScene_, 58);
                OxSceneRefreshMeshTransparency(ownerScene_, this);
            }
        }
        return 1;
    }
    case 211: value211 = FloatAt(value); return 1;
    case 213: reflection = FloatAt(value); return 1;
    case 217: materialFlags = WithBit(materialFlags, kOxMatKeepAlpha, value != 0); return 1;
    // 218 and 219 work inverted: a zero value sets the bit, and GetProperty answers 0 while it is
    // set.
    case 218: materialFlags = WithBit(materialFlags, kOxMatFlag20, value == 0); return 1;
    case 219: materialFlags = WithBit(materialFlags, kOxMatFlag40, value == 0); return 1;
    case 220: specularLevel = std::clamp(FloatAt(value), 0.0f, 20.0f); return 1;
    case 221: glossiness = std::clamp(FloatAt(value), 0.0f, 2.0f); return 1;
    case 222: value222 = FloatAt(value); return 1;
    case 223: materialFlags = WithBit(materialFlags, kOxMatTwoSided, value != 0); return 1;
    case 224: {
        const float p = FloatAt(value);
        // This is the inverse of the power formula in OnChanged: power 64 gives 0.1 * log2(32) =
        // 0.5. Powers below 1e-10 give 0, and a power of 1 gives -0.1, which OnChanged clamps to
        // 0.
        glossiness = p >= 1e-10f ? 0.1f * std::log2(p * 0.5f) : 0.0f;
        return 1;
    }
    case 225: textureFolder.SetAnsi(reinterpret_cast<const char*>(value)); return 1;
    case 226: refractiveIndex = FloatAt(value); return 1;
    case 227: CopyVector(rayColour, value); return 1;
    case 228: case 229: case 230: case 231: rayValues[id - 228] = FloatAt(value); return 1;
    case 232: materialFlags = WithBit(materialFlags, kOxMatDriverFaceSetup, value != 0); return 1;
    case 233: value233 = FloatAt(value); return 1;
    default: return ox_NAMED::SetProperty(id, value);
    }
}

intptr_t MATERIAL3D::GetProperty(int id, void* out) {
    if (id >= kChannelBase) {
        const int channel = (id - kChannelBase) >> 8;
        return channel < kChannels ? GetChannelProperty(channel, id & 0xFF, out) : 0;
    }
    switch (id) {
    case 200: return VectorOut(out, ambient);
    case 201: return VectorOut(out, diffuse);
    case 202: return VectorOut(out, specular);
    case 215: return VectorOut(out, emissive);
    // Flag, integer and boolean properties come back as the answer itself; out is not written.
    case 203: return materialFlags;
    case 204: return GetChannelProperty(0, 8, out);
    case 214: return GetChannelProperty(1, 8, out);
    // The channel 0 DIB cannot be read back this way.
    case 212: return 0;
    case 205: return FloatOut(out, channels[0].scaleU);
    case 206: return FloatOut(out, channels[0].scaleV);
    case 207: return FloatOut(out, channels[0].offsetU);
    case 208: return FloatOut(out, channels[0].offsetV);
    case 209: return value209;
    case 210: return FloatOut(out, opacity);
    case 211: return FloatOut(out, value211);
    case 213: return FloatOut(out, reflection);
    case 217: return (materialFlags & kOxMatKeepAlpha) ? 1 : 0;
    case 218: return (materialFlags & kOxMatFlag20) ? 0 : 1;
    case 219: return (materialFlags & kOxMatFlag40) ? 0 : 1;
    case 220: return FloatOut(out, specularLevel);
    case 221: return FloatOut(out, glossiness);
    case 222: return FloatOut(out, value222);
    case 223: return (materialFlags & kOxMatTwoSided) ? 1 : 0;
    case 224:
        // The power is written to out as a float and answered as a whole number.
        FloatOut(out, specularPower);
        // Worked: a power of 64.7 answers 64.
        return static_cast<intptr_t>(specularPower);
    case 225:
        // out must hold kOxPathChars characters.
        if (out)
            textureFolder.GetAnsi(static_cast<char*>(out), kOxPathChars);
        return 1;
    case 226: return FloatOut(out, refractiveIndex);
    case 227: return VectorOut(out, rayColour);
    case 228: case 229: case 230: case 231: return FloatOut(out, rayValues[id - 228]);
    case 232: return (materialFlags & kOxMatDriverFaceSetup) ? 1 : 0;
    case 233: return FloatOut(out, value233);
    default: return ox_NAMED::GetProperty(id, out);
    }
}

int MATERIAL3D::SetChannelProperty(int channel, int sub, intptr_t value) {
    ox_TEXCHANNEL& c = channels[channel];
    switch (sub) {
    // Sub-properties 1 to 16 map onto one channel; an unknown sub is accepted with 1 and changes
    // nothing.
    case 1: c.flags = static_cast<int32_t>(value); return 1;
    case 2: c.scaleU = FloatAt(value); return 1;
    case 3: c.scaleV = FloatAt(value); return 1;
    case 4: c.offsetU = FloatAt(value); return 1;
    case 5: c.offsetV = FloatAt(value); return 1;
    case 6: c.angle = FloatAt(value); return 1;
    case 7: c.amount = FloatAt(value); return 1;
    case 8: {
        const char* text = reinterpret_cast<const char*>(value);
        // A null text counts as empty, which clears the channel's name.
        return SetTextureName(channel, OxToWide(text ? text : "").c_str());
    }
    case 9: return SetPictureFromDib(channel, reinterpret_cast<HGLOBAL>(value));
    case 10: {
        const char16_t* text = reinterpret_cast<const char16_t*>(value);
        return SetTextureName(channel, text ? text : u"");
    }
    case 11: return AttachPicture(channel, reinterpret_cast<TPicture*>(value));
    case 12: c.value12 = static_cast<int32_t>(value); return 1;
    case 13: c.value13 = static_cast<int32_t>(value); return 1;
    case 14: c.secondText.SetWide(reinterpret_cast<const char16_t*>(value)); return 1;
    case 15: c.secondText.SetAnsi(reinterpret_cast<const char*>(value)); return 1;
    case 16: c.texChannel = static_cast<int16_t>(value); return 1;
    default: return 1;
    }
}

intptr_t MATERIAL3D::GetChannelProperty(int channel, int sub, void* out) {
    const ox_TEXCHANNEL& c = channels[channel];
    switch (sub) {
    case 1: return c.flags;
    case 2: return FloatOut(out, c.scaleU);
    case 3: return FloatOut(out, c.scaleV);
    case 4: return FloatOut(out, c.offsetU);
    case 5: return FloatOut(out, c.offsetV);
    case 6: return FloatOut(out, c.angle);
    case 7: return FloatOut(out, c.amount);
    case 8:
        if (out)
            c.fileName.GetAnsi(static_cast<char*>(out), kOxPathChars);
        // The answer tells whether a name is set; out gets the converted name whenever it is
        // given.
        return c.fileName.IsEmpty() ? 0 : 1;
    case 10:
        if (out)
            c.fileName.GetWide(static_cast<char16_t*>(out), kOxPathChars);
        return c.fileName.IsEmpty() ? 0 : 1;
    case 12: return c.value12;
    case 13: return c.value13;
    case 14:
        if (out)
            c.secondText.GetWide(static_cast<char16_t*>(out), kOxPathChars);
        return c.secondText.IsEmpty() ? 0 : 1;
    case 15:
        if (out)
            c.secondText.GetAnsi(static_cast<char*>(out), kOxPathChars);
        return c.secondText.IsEmpty() ? 0 : 1;
    case 16: return c.texChannel;
    default: return 1;
    }
}

int MATERIAL3D::SetTextureName(int channel, const char16_t* text) {
    const std::u16string name = NormaliseTextureName(text);
    // An uncommitted material only stores the name. A committed one offers it to the scene first,
    // with null for an empty name, and stores it itself only when the scene answers 0.
    if (!IsCommitted()) {
        channels[channel].fileName.SetWide(name.c_str());
        return 1;
    }
    if (!OxSceneSetChannelFile(ownerScene_, this, name.empty() ? nullptr : name.c_str(), channel))
        channels[channel].fileName.SetWide(name.c_str());
    RefreshChannel(channel);
    OxNotifyChange(this, kChangeChannelMap);
    return 1;
}

int MATERIAL3D::SetPictureFromDib(int channel, HGLOBAL dib) {
    ox_TEXCHANNEL& c = channels[channel];
    // The same DIB as the current picture changes nothing.
    if (c.picture && c.picture->Dib() == dib)
        return 1;
    ReleaseChannelPicture(channel);
    // A picture the scene already lists for this DIB is shared with one more reference, and the
    // answer is 2.
    if (TPicture* listed = OxSceneFindPictureByDib(ownerScene_, dib)) {
        UsePicture(channel, listed);
        OxNotifyChange(this, kChangeChannelMap);
        return 2;
    }
    // The new picture's own reference is the channel's.
    TPicture* picture = OxPictureFromDib(dib);
    // A null picture leaves the channel empty; the refresh and change notice still follow.
    c.picture = picture;
    if (picture) {
        OxSceneAddPicture(ownerScene_, picture);
        picture->AddUser();
        picture->AddChannelUse(channel, 1);
    }
    RefreshChannel(channel);
    OxNotifyChange(this, kChangeChannelMap);
    return 1;
}

int MATERIAL3D::AttachPicture(int channel, TPicture* picture) {
    if (picture == channels[channel].picture)
        return 1;
    // The picture is added to the scene before any channel uses it.
    if (picture)
        OxSceneAddPicture(ownerScene_, picture);
    if (IsCommitted()) {
        // The scene may take over the attachment; when it answers 0, the channel is switched here.
        if (!OxSceneSetChannelPicture(ownerScene_, this, picture, channel)) {
            ReleaseChannelPicture(channel);
            UsePicture(channel, picture);
        }
        RefreshChannel(channel);
        OxNotifyChange(this, kChangeChannelMap);
        return 1;
    }
    ReleaseChannelPicture(channel);
    UsePicture(channel, picture);
    return 1;
}
