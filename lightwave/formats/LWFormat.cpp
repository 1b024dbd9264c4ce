// The helpers the bridge's scene formats share, and their registration.
#include "LWFormat_internal.h"
#include "LWFormats.h"

#include "CvActor.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvScene.h"
#include "ModelIO.h"
#include "ProjectFile.h"
#include "Scene3DS.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "SceneLWO.h"
#include "SceneMDL.h"
#include "SceneOBJ.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "printable.h"

#include <cstring>
#include <memory>

std::string LWIdText(uint32_t id) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(id >> (24 - 8 * i));
        text[static_cast<size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Reads from the offset to the end in 64 KiB blocks until Read returns zero or a negative count.
// The bytes gathered up to then are kept and 1 is returned, so a short read yields a shorter
// vector, not a failure.
int LWReadStream(CvIO* stream, uint64_t offset, std::vector<uint8_t>& out) {
    out.clear();
    if (!stream || !stream->IsOpen())
        return 0;
    if (!stream->Seek(static_cast<int64_t>(offset), CVIO_SEEK_ABSOLUTE))
        return 0;
    const int64_t size = stream->Size64();
    // Reserves only when the size is known and lies past the offset. For example, size 1000 and
    // offset 200 reserves 800. An unknown size (0 or less), or an offset at or past the end,
    // reserves nothing.
    if (size > 0 && static_cast<uint64_t>(size) > offset)
        out.reserve(static_cast<size_t>(static_cast<uint64_t>(size) - offset));
    uint8_t block[65536];
    for (;;) {
        const int n = stream->Read(block, sizeof block);
        if (n <= 0)
            break;
        out.insert(out.end(), block, block + n);
    }
    return 1;
}

// Without "Clump", or when the scene has no model yet, a fresh model is made and handed to the
// scene as a unique_ptr, so the scene holds it and the returned pointer refers into it.
CvModel* LWBeginModel(CvScene* scene, const char* options) {
    CvModel* model = nullptr;
    if (ModelIOUtilGetIntOption(options, "Clump", 0) != 0)
        model = scene->GetFirstModel();
    if (!model) {
        auto fresh = std::make_unique<CvModel>();
        model = fresh.get();
        scene->AddModel(std::move(fresh));
    }
    // The actor is added on the clump path too, so each call adds exactly one model actor, even
    // when the model is shared.
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model);
    scene->AddActor(std::move(actor));
    return model;
}

void LWFinishModel(CvModel* model) {
    model->MarkAllCreases(0.5, /*absolute=*/1);
    model->SmoothAllNormals(0.4);
}

// Walks the model's shader list once. Null slots are counted as holes for Named to fill later.
// Present shaders are noted without filledHole, so the hole count is not reduced.
LWShaderTable::LWShaderTable(CvModel* model) : model_(model) {
    ScopedPointerArray<Shader>& list = model_->GetShaderList();
    for (int i = 0; i < list.Count(); ++i) {
        if (Shader* shader = list.Get(i))
            Note(shader, /*filledHole=*/false);
        else
            ++holes_;
    }
}

// Insert's bool adds 1 to named_ only for a name not seen before. A duplicate keeps the earlier
// shader, so look-ups return the first in list order. A null name text is stored under the empty
// name.
void LWShaderTable::Note(Shader* shader, bool filledHole) {
    if (filledHole && holes_ > 0)
        --holes_;
    const char* name = shader->GetNameText();
    named_ += byName_.Insert(name ? name : "", shader).second;  // an earlier shader of the name stays first
}

// A hit costs one hash look-up. On a miss the shader is made, its root's "Name" is set, and it
// joins the list before its name is entered, so the table never names a shader the model lacks.
Shader* LWShaderTable::Named(const std::string& name) {
    if (Shader** found = byName_.Find(name))
        return *found;
    auto made = std::make_unique<Shader>(name.c_str());
    made->GetRootNode()->SetUIText("Name", UIString(name.c_str()));
    Shader* shader = made.get();
    ScopedPointerArray<Shader>& list = model_->GetShaderList();
    // holes_ decides between Add and Append. Add fills the first empty slot and Append puts the
    // shader last, so the count must track the list's empty slots for new shaders to land where
    // the model's own look-up would put them.
    if (holes_ > 0) {
        --holes_;
        list.Add(made.release());   // searches for the first empty slot, as the model's look-up does
    } else {
        list.Append(made.release());
    }
    named_ += byName_.Insert(name, shader).second;
    return shader;
}

// The attribute's old value is read before the node is added and the attribute is repointed. Only
// a value that reads as ARGB colour is carried over as the multiplier.
void LWAddImageNode(Shader* shader, const char* attribute, const std::string& fileName) {
    ShaderNode* root = shader->GetRootNode();
    uint32_t multiplier = 0;
    const ShaderValue* before = root->FindValue(attribute);
    const bool hasColour = before && before->GetColorARGB(&multiplier);
    ShaderNode* image = shader->AddNode();
    image->SetString("BaseType", "Image");
    image->SetUIString("FileName", UIString(fileName.c_str()));
    if (hasColour)
        image->SetColorARGB("ColorMultiplier", multiplier);
    root->SetNodeRef(attribute, image, "OutColor");
    shader->Touch();
}

// Only a colon at index 1 counts as a drive. "C:Images" becomes "C:/Images", "C:" becomes "C:/",
// and "C:\x" becomes "C:/x" with no extra slash, since a separator follows. The reserve of size +
// 1 covers the one slash that can be added.
std::string LWPathFromFile(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 1);
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        out.push_back(c);
        if (i == 1 && c == ':' && (i + 1 >= path.size() || (path[i + 1] != '/' && path[i + 1] != '\\')))
            out.push_back('/');
    }
    return out;
}

void LWDebugLine(const std::string& line) {
    CvDebugLog((printable::Line(line) + "\n").c_str());
}

// Compares strlen(signature_) bytes, two for "MM" and four for "FORM". The count Read returns is
// not checked, because a short read leaves zeros that cannot match a signature with no zero byte.
int CvLWSceneFormat::Probe() {
    CvIO* stream = GetStream();
    if (!stream || !stream->Seek(static_cast<int64_t>(GetOffset()), CVIO_SEEK_ABSOLUTE))
        return 0;
    uint8_t buffer[64] = {};
    stream->Read(buffer, 32);
    return std::memcmp(buffer, signature_, std::strlen(signature_)) == 0 ? 1 : 0;
}

// The error is cleared first, so an earlier failure does not outlive a good load. The size test
// runs before memcmp, so the comparison never reads past the loaded bytes.
int CvLWSceneFormat::LoadData(CvScene* scene, std::vector<uint8_t>& data, bool checkSignature) {
    ClearError();
    const std::string what = GetName();
    if (!scene)
        return Fail(what + ": no scene to read into");
    if (!LWReadStream(GetStream(), GetOffset(), data))
        return Fail(what + ": the stream cannot be read");
    const size_t n = std::strlen(signature_);
    if (checkSignature && (data.size() < n || std::memcmp(data.data(), signature_, n) != 0))
        return Fail(what + ": the data do not start with \"" + signature_ + "\"");
    return 1;
}

CvSceneFormat3DS::CvSceneFormat3DS() : CvLWSceneFormat("3DS", "MM") {}
CvSceneFormatLWO::CvSceneFormatLWO() : CvLWSceneFormat("LWO_DISABLED", "FORM") {}
CvSceneFormatMDL::CvSceneFormatMDL() : CvLWSceneFormat("MDL", "IDST") {}

int RegisterScene3DS() {
    return SceneIORegisterFormat(new CvSceneFormat3DS);
}
int RegisterSceneLWO() {
    return SceneIORegisterFormat(new CvSceneFormatLWO);
}
int RegisterSceneMDL() {
    return SceneIORegisterFormat(new CvSceneFormatMDL);
}

namespace {

// The bridge writes the cv3 transfer scene in its text form.
class CvSceneFormatCV3Text : public CvSceneFormatCV3 {
public:
    // Null options give "ascii=1 " alone. "ascii=0" gives "ascii=1 ascii=0", so the caller's
    // choice still applies.
    int Write(CvScene* scene, const char* options, Progress* progress) override {
        // The last "ascii" in the text wins, so the caller's own choice stays in force.
        const std::string text = std::string("ascii=1 ") + (options ? options : "");
        return CvSceneFormatCV3::Write(scene, text.c_str(), progress);
    }
};

}  // namespace

int RegisterSceneCV3Text() {
    return SceneIORegisterFormat(new CvSceneFormatCV3Text);
}

// Each format is registered before its registry's Initialize call, model formats before
// ModelIOInitialize and scene formats before SceneIOInitialize. The registration results are not
// checked.
int CvRegisterLWFormats() {
    CvRegisterProjectFileFormat();
    ModelIOInitialize();
    RegisterScene3DS();
    RegisterSceneLWO();
    RegisterSceneOBJ();
    RegisterSceneMDL();
    RegisterSceneCV3Text();
    SceneIOInitialize();
    return 1;
}
