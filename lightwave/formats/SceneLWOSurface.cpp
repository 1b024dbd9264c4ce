// Reading LightWave objects: polygon tags, surface names, image clips and surfaces with their
// texture blocks. Surfaces become model shaders; only image textures become shader nodes.
#include "CvModel.h"
#include "SceneLWO_internal.h"
#include "Shader.h"
#include "UIString.h"

namespace {

// The shader attribute a texture block's channel feeds.
const char* AttributeOfChannel(const std::string& channel) {
    // Any channel not listed here, such as COLR, feeds the diffuse colour.
    if (channel == "SPEC")
        return "SpecularColor";
    if (channel == "TRAN" || channel == "TRNL")
        return "Opacity";
    if (channel == "BUMP")
        return "Bump";
    return "DiffuseColor";
}

bool IsOldTexture(uint32_t id) {
    // The texture sub-chunks of an LWOB surface, each starting with the name of its texture type.
    switch (id) {
    case LWId("CTEX"):
    case LWId("DTEX"):
    case LWId("STEX"):
    case LWId("RTEX"):
    case LWId("TTEX"):
    case LWId("LTEX"):
    case LWId("BTEX"):
    case LWId("TALP"):
        return true;
    default:
        return false;
    }
}

void ReadVector(LWCursor& c, float (&out)[3]) {
    c.F32(out[0]);
    c.F32(out[1]);
    c.F32(out[2]);
}

// Calls fn(id, contents) for every sub-chunk (four-character id, 16-bit size) of c; bytes too few
// for a header are skipped.
template <class Fn>
void ForEachSubChunk(LWCursor& c, Fn&& fn) {
    // Six bytes make a sub-chunk header: a four-character id and a 16-bit size. Sub clamps the
    // contents to what remains, so a size running past the end gives a shorter sub-cursor.
    while (c.Left() >= 6) {
        uint32_t id = 0;
        uint16_t size = 0;
        c.Id(id);
        c.U16(size);
        LWCursor sub = c.Sub(size);
        // Odd sizes are padded to an even length, as chunks are.
        if (size % 2 != 0)
            c.Skip(1);
        fn(id, sub);
    }
    // Leftover bytes too few for a header are consumed, so the caller's cursor ends at its end.
    c.Skip(c.Left());
}

}  // namespace

void LWOReader::ReadTags(LWCursor& c) {
    // Tags are numbered by their order in this list, which is the index that PTAG entries use.
    tags_.clear();
    while (!c.AtEnd()) {
        std::string tag;
        c.S0(tag);
        tags_.push_back(std::move(tag));
    }
}

void LWOReader::ReadSurfaceNames(LWCursor& c) {
    surfaceNames_.clear();
    while (!c.AtEnd()) {
        std::string name;
        c.S0(name);
        // Each surface's shader is created as its name is read, so a surface with no SURF chunk
        // still has one.
        ShaderNamed(name);
        surfaceNames_.push_back(std::move(name));
    }
}

void LWOReader::ReadClip(LWCursor& c) {
    uint32_t index = 0;
    c.U32(index);
    // The clip's entry is made before its sub-chunks are read, so a clip without STIL maps its
    // index to an empty path.
    std::string& path = clips_[index];
    ForEachSubChunk(c, [&](uint32_t id, LWCursor& sub) {
        if (id != LWId("STIL"))
            return;
        std::string name;
        sub.S0(name);
        path = LWPathFromFile(name);
    });
}

LWOSurfaceRecord* LWOReader::FindRecord(const std::string& name) {
    const size_t* found = recordIndex_.Find(name);
    // The map holds an index into records_, not a pointer. Reserve sizes records_ for every SURF
    // chunk, so it does not reallocate while surfaces are read.
    return found ? &records_[*found] : nullptr;
}

Shader* LWOReader::DefaultShader() {
    // Made once, then reused.
    if (defaultShader_)
        return defaultShader_;
    ScopedPointerArray<Shader>& list = model_->GetShaderList();
    // Slot 0 counts as newly made if the list was empty or held nothing at 0; only then is it
    // noted, together with whether it filled a hole.
    const bool hole = list.Count() > 0 && !list.Get(0);
    const bool made = list.Count() == 0 || hole;
    defaultShader_ = model_->GetShader(0, 1);
    if (defaultShader_ && made)
        shaders_.Note(defaultShader_, hole);
    return defaultShader_;
}

void LWOReader::ReadSurface(LWCursor& c) {
    std::string name;
    c.S0(name);
    // The surface's shader becomes current, so sub-chunks that add image nodes add them to it.
    shader_ = ShaderNamed(name);
    // A repeated surface name reuses its record, and later sub-chunks overwrite its settings.
    if (!FindRecord(name)) {
        recordIndex_.Insert(name, records_.size());
        records_.emplace_back();
        records_.back().name = name;
    }
    // In LWO2, the surface name is followed by a source surface name; a non-empty one makes that
    // surface's shader current instead.
    if (version_ == 2) {
        std::string source;
        c.S0(source);
        if (!source.empty())
            shader_ = ShaderNamed(source);
    }
    LWOSurfaceRecord* record = FindRecord(name);
    ForEachSubChunk(c, [&](uint32_t id, LWCursor& sub) { SurfaceSubChunk(id, sub, record); });
}

void LWOReader::SurfaceSubChunk(uint32_t id, LWCursor& c, LWOSurfaceRecord* record) {
    if (!record)
        return;
    if (IsOldTexture(id)) {
        c.S0(record->textureType);
        // Only the planar image map is applied, and its texture id is kept; other types are logged
        // as ignored.
        const bool planar = record->textureType == "Planar Image Map";
        if (planar)
            record->textureKind = id;
        LWDebugLine(std::string("![lwo{r}]  ") + (planar ? "supported" : "ignored") + " image map '" + LWIdText(id) +
                    "', of type '" + record->textureType + "'");
        return;
    }
    switch (id) {
    case LWId("TFLG"): {
        uint16_t flags = 0;
        c.U16(flags);
        // Bits 0 to 2 select the X, Y or Z axis; when several are set the highest wins, e.g. flags
        // 0b101 give axis 2.
        for (int bit = 0; bit < 3; ++bit) {
            if (flags & (1u << bit))
                record->axis = bit;
        }
        return;
    }
    case LWId("TSIZ"):
        ReadVector(c, record->size);
        return;
    case LWId("TCTR"):
        ReadVector(c, record->centre);
        return;
    case LWId("TIMG"): {
        // TIMG applies only to LWOB surfaces that have a current shader.
        if (version_ != 1 || !shader_)
            return;
        std::string image;
        c.S0(image);
        // An old texture's image joins the shader without feeding an attribute.
        ShaderNode* node = shader_->AddNode();
        node->SetString("BaseType", "Image");
        node->SetUIString("FileName", UIString(LWPathFromFile(image).c_str()));
        shader_->Touch();
        return;
    }
    case LWId("BLOK"):
        // An LWO2 block goes to the record named like the current shader; after a source name,
        // that is the source's record.
        if (version_ == 2)
            Block(c, FindRecord(shader_ ? shader_->GetNameText() : ""));
        return;
    default:
        return;     // colours and factors are not applied
    }
}

void LWOReader::Block(LWCursor& c, LWOSurfaceRecord* record) {
    ForEachSubChunk(c, [&](uint32_t id, LWCursor& sub) {
        // All four block header kinds share one reader, which sets the channel the block's image
        // will feed.
        switch (id) {
        case LWId("IMAP"):
        case LWId("PROC"):
        case LWId("GRAD"):
        case LWId("SHDR"):
            BlockHeader(sub, record);
            return;
        case LWId("TMAP"):
            TextureMapping(sub, record);
            return;
        case LWId("PROJ"): {
            uint16_t projection = 0;
            sub.U16(projection);
            // Without a record, the value is read and dropped.
            if (record)
                record->projection = projection;
            return;
        }
        case LWId("AXIS"): {
            uint16_t axis = 0;
            sub.U16(axis);
            if (record)
                record->axis = axis;
            return;
        }
        case LWId("VMAP"): {
            std::string map;
            sub.S0(map);
            if (record)
                record->uvMapName = map;
            return;
        }
        case LWId("WRPW"):
        case LWId("WRPH"): {
            float amount = 0.0f;
            sub.F32(amount);
            if (record)
                (id == LWId("WRPW") ? record->wrapWidth : record->wrapHeight) = amount;
            return;
        }
        case LWId("FUNC"): {
            std::string name;
            sub.S0(name);
            LWDebugLine("<" + name + "> ");
            return;
        }
        case LWId("IMAG"): {
            uint32_t clip = 0;
            sub.VX(clip);
            // IMAG names a clip by index. The image node feeds the attribute of the channel the
            // block header last set, so the header must come before IMAG.
            auto found = clips_.find(clip);
            if (found == clips_.end() || !shader_)
                return;
            LWAddImageNode(shader_, AttributeOfChannel(channel_), found->second);
            return;
        }
        default:
            return;
        }
    });
}

void LWOReader::BlockHeader(LWCursor& c, LWOSurfaceRecord* record) {
    std::string ordinal;
    // The ordinal string is read and skipped.
    c.S0(ordinal);
    ForEachSubChunk(c, [&](uint32_t id, LWCursor& sub) {
        if (id == LWId("CHAN")) {
            uint32_t channel = 0;
            sub.Id(channel);
            // Kept on the reader, not the record, for the IMAG sub-chunk that follows in the same
            // block.
            channel_ = LWIdText(channel);
            LWDebugLine("![lwo{r}] surface shaders channel '" + channel_ + "'");
        } else if (id == LWId("AXIS") && record) {
            uint16_t axis = 0;
            sub.U16(axis);
            record->axis = axis;
        }
    });
}

void LWOReader::TextureMapping(LWCursor& c, LWOSurfaceRecord* record) {
    ForEachSubChunk(c, [&](uint32_t id, LWCursor& sub) {
        // With no record, the sub-chunks are still walked and their contents dropped.
        if (!record)
            return;
        if (id == LWId("CNTR"))
            ReadVector(sub, record->centre);
        else if (id == LWId("SIZE"))
            ReadVector(sub, record->size);
        else if (id == LWId("ROTA"))
            ReadVector(sub, record->rotation);
    });
}
