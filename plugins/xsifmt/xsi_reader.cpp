#include "xsi_reader.h"

#include <cstring>
#include <string_view>

#include "ox_api.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

// The header's four little-endian words.
constexpr int32_t kSignature = 0x20697378;    // "xsi "
constexpr int32_t kTextFormat = 0x20747874;   // "txt "
constexpr int32_t kFloats32 = 0x32333030;     // "0032"
constexpr int32_t kFloats64 = 0x34363030;     // "0064"
constexpr int kNewestVersion = 400;
constexpr char kReadInPart[] =
    "The file was read only in part: the scene keeps what was read before the error, the rest of the file is left out";
constexpr char kEndsEarly[] =
    "The file ends early, right after a closing brace: it was cut there, and the scene keeps what was read before the "
    "cut";
constexpr char kNoSceneObjects[] = "the file holds no scene objects; it may have been cut";

}  // namespace

int TXSIReader::StreamSource::Read(void* buffer, int count) {
    const int n = stream_ ? stream_->Read(buffer, count) : 0;
    return n < 0 ? 0 : n;
}

int64_t TXSIReader::StreamSource::Remaining() {
    if (!stream_)
        return 0;
    const int64_t left = static_cast<int64_t>(stream_->GetSize()) - stream_->Tell();
    return left > 0 ? left : 0;
}

TXSIReader::TXSIReader(ox_SCENE* scene, ox_IOSTREAM* stream)
    : XsiLexer(&source_), source_(stream), scene_(scene), stream_(stream) {}

TXSIReader::~TXSIReader() {
    CompleteAnimation();
    KeepSceneRange();
}

void TXSIReader::Comment(const char* text) {
    if (scene_)
        scene_->SetInfo(12, reinterpret_cast<intptr_t>(text));
}

void TXSIReader::Report(int kind, const char* text) { Message(text, kind); }

int TXSIReader::Message(const char* text, int kind) {
    if (text && XsiApi())
        XsiApi()->AddMessageA(kind, text);
    return 0;
}

float TXSIReader::AngleToRadians(float angle) const {
    return radians_ ? angle : static_cast<float>(angle / kXsiDegreesPerRadian);
}

void TXSIReader::ApplyParent(ox_NODE* node, ox_NODE* parent) {
    if (!node || !parent)
        return;
    node->SetParent(parent);
    ox_MATRIX own;
    ox_MATRIX frame;
    node->GetMatrix(&own);
    parent->GetMatrix(&frame);
    XsiApi()->MatrixPostMultiply(&own, &frame);
    node->SetMatrix(&own);
}

namespace {

bool IsSingleToken(std::string_view token) {
    return token.size() == 1 && std::strchr(",;<>[]{}", token[0]) != nullptr;
}

// The token without a leading and a trailing double quote.
std::string_view Unquoted(std::string_view text) {
    if (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    if (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string TXSIReader::TakeName() {
    const std::string_view token = WholeToken();
    if (IsSingleToken(token))
        return {};
    std::string name(Unquoted(token));
    if (!token.empty() && token.front() == '"')
        return name;
    while (WordFollows() && NextToken()) {
        name += ' ';
        name.append(WholeToken());
    }
    return name;
}

bool TXSIReader::ReadName(std::string* out) {
    if (!NextTokenSkipComments())
        return false;
    *out = TakeName();
    return true;
}

// Reads tokens up to the closing character; the words among them, without their quotes, make
// one name joined by blanks.
static int ReadNameTo(TXSIReader* reader, const char* close, std::string* name) {
    if (name)
        name->clear();
    while (reader->NextTokenSkipComments()) {
        const std::string_view token = reader->WholeToken();
        if (token == close)
            return 1;
        if (!name || IsSingleToken(token))
            continue;
        if (!name->empty())
            *name += ' ';
        name->append(Unquoted(token));
    }
    return 0;
}

int TXSIReader::ReadNameToBrace(std::string* name) { return ReadNameTo(this, "{", name); }

int TXSIReader::ReadReference(std::string* name) { return ReadNameTo(this, "}", name); }

int TXSIReader::ExpectOpenBrace(ox_NAMED* node) {
    std::string name;
    if (!ReadNameToBrace(node ? &name : nullptr))
        return 0;
    if (node && !name.empty())
        node->SetName(name.c_str());
    return 1;
}

int TXSIReader::ReadColor(float* rgb) {
    for (int i = 0; i < 3; ++i) {
        rgb[i] = ReadFloat();
        if (!ExpectSeparator("ReadColor: ; - expected [001]"))
            return 0;
    }
    // Many files close a colour with a second separator.
    AcceptChar(Token()[0]);
    return 1;
}

int TXSIReader::ReadHeader() {
    if (stream_->ReadInt32() != kSignature)
        return Message("XSI signature not found", 1);
    const int32_t versionWord = stream_->ReadInt32();
    version_ = 0;
    for (int i = 0; i < 4; ++i)
        version_ = version_ * 10 + (static_cast<int>((versionWord >> (8 * i)) & 0xFF) - 48);
    if (version_ > kNewestVersion) {
        scene_->SetInfo(8, reinterpret_cast<intptr_t>("Incorrect XSI file format version"));
        return Message("Incorrect XSI file format version", 1);
    }
    if (stream_->ReadInt32() != kTextFormat)
        return Message("ASCII XSI files only", 1);
    const int32_t floats = stream_->ReadInt32();
    if (floats != kFloats32 && floats != kFloats64)
        return Message("Unsupported float format", 1);
    return 1;
}

// One template at the top level; the token names it. 1 read, 0 failed; -1 a "}" that ends the file.
int TXSIReader::ReadTemplate() {
    if (TokenIs("Frame") || TokenIs("SI_Model"))
        return ReadFrame(nullptr, nullptr);
    if (TokenIs("Mesh"))
        return ReadMesh(nullptr);
    if (TokenIs("SI_Material"))
        return ReadMaterial(nullptr);
    if (TokenIs("AnimationSet"))
        return ReadAnimationSet();
    if (TokenIs("SI_MaterialLibrary"))
        return ReadMList();
    if (TokenIs("SI_Ambience"))
        return ReadAmbience();
    if (TokenIs("SI_Light"))
        return ReadLight(nullptr);
    if (TokenIs("SI_Null"))
        return ReadNull(nullptr);
    if (TokenIs("SI_Camera"))
        return ReadCamera(nullptr);
    if (TokenIs("SI_Mesh"))
        return ReadSIMesh(nullptr);
    if (TokenIs("SI_Angle"))
        return ReadAngle();
    if (TokenIs("SI_FileInfo"))
        return ReadFileInfo();
    if (TokenIs("SI_Scene"))
        return ReadScene();
    if (TokenIs("SI_EnvelopeList"))
        return ReadEnvelopeList();
    if (TokenIs("SI_IKJoint") && joints_)
        return ReadJoint(nullptr);
    if (TokenIs("XSI_Material"))
        return ReadXsiMaterial(nullptr);
    if (TokenIs("}"))
        return -1;
    return SkipTemplate(0);
}

int TXSIReader::Read() {
    const int result = ReadAll();
    DropJoinedFrames();
    return result;
}

int TXSIReader::ReadAll() {
    if (!scene_ || !stream_ || !XsiApi())
        return 0;
    if (ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes))
        for (int i = 0, n = nodes->GetCount(); i < n; ++i)
            earlierNodes_.insert(static_cast<const ox_NODE*>(nodes->Get(i)));
    targetCameras_ = XsiApi()->GetOptionInt(&kXsiTypeId, "TargetCamera", 0);
    joints_ = XsiApi()->GetOptionInt(&kXsiTypeId, "Joints", 0);
    if (!ReadHeader())
        return 0;
    StartBody();
    bool anyTemplate = false;
    while (NextTokenSkipComments()) {
        anyTemplate = true;
        int result = ReadTemplate();
        if (result < 0)
            return 1;
        // A template the data ended inside was cut, whatever its reader made of the rest.
        if (AtEnd())
            result = 0;
        if (result == 0) {
            Message("Read Error (see next line)", 3);
            Message(Token(), 3);
            Message(kReadInPart, 1);
            return 0;
        }
    }
    // Every line of our own exporter's files ends with a line end, the last one's too: one that
    // stops on the brace closing a template was cut there, though each template read whole. What
    // was read opens: the cut may as well have taken no more than the last line end.
    if (JoinsModels() && LastByteRead() == '}')
        Message(kEndsEarly, 2);
    // One cut before its first model reads whole and leaves nothing to show (as does a save of an
    // empty scene), and so does any file cut right after its header.
    ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes);
    const bool noNodes = !nodes || static_cast<size_t>(nodes->GetCount()) <= earlierNodes_.size();
    if (noNodes && (JoinsModels() || !anyTemplate))
        Message(kNoSceneObjects, 2);
    return 1;
}
