// The writer object: its options, the line writer, the collector set-up and the file's fixed
// leading blocks. The model hierarchy is in xsi_write_models.cpp.
#include "xsi_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "kept_range.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "stream_blocks.h"
#include "xsi_module.h"

namespace {

// Write passes this name to CreateExtension to get the collector; when that returns null,
// kNoCollector is the message it logs before returning 0.
constexpr char kCollectorName[] = "KFSAVE";
constexpr char kNoCollector[] = "api->CreateExtension(\"KFSAVE\") - failed";
// XsiExport reports this at level 1 when it catches bad_alloc, and the export then returns 0.
constexpr char kOutOfMemory[] = "dotXSI export: out of memory, the file is not written";
// Write shows this when SwapYZ and sample animation are both set, then clears sampleAnimation, so
// the axis swap is kept and sampling is dropped.
constexpr char16_t kSwapAndSample[] =
    u"You cannot Switch Axes and Sample Animation in the same Export. Sample Animation has been disabled for "
    u"this export";

// The collector's configuration for this writer.
constexpr uint32_t kCollectorFlags = 0x302C002E | 0x1000 | kOxKfModelShape | 0x200;
// Configure ORs these bits in after collector_->ReadOptions, so they are set whatever the stored
// collector options hold.
constexpr uint32_t kCollectorOptions2 = 0x1 | 0x2;
// Configure copies these into config.settings[0..2] after ReadOptions, replacing any values it
// loaded.
constexpr int32_t kCollectorSettings[3] = {0, 255, 128};
// Added to config.flags only when options_.swapYZ is set; because Configure first assigns
// kCollectorFlags, the bit cannot survive from an earlier configuration.
constexpr uint32_t kSwapFlag = 0x4;

// The fixed blocks, each written as one line that carries its own inner line ends.
constexpr char kFileInfo[] =
    "SI_FileInfo{\r\n"
    "  \"\",\r\n"
    "  \"\",\r\n"
    "  \"\",\r\n"
    "  \"Vistara (www.corvane.com) - XSI plugin version 2.23\",\r\n"
    "}\r\n";
// Like kFileInfo, this block goes out in a single WriteLine call, so any indent goes only before
// its first line and the inner lines keep their own blanks.
constexpr char kCoordinateSystem[] =
    "SI_CoordinateSystem coord {\r\n"
    "  1;\r\n"
    "  0;\r\n"
    "  1;\r\n"
    "  0;\r\n"
    "  2;\r\n"
    "  5;\r\n"
    "}\r\n";
constexpr char kAngle[] =
    "SI_Angle {\r\n"
    "\t0,\r\n"
    "}\r\n";

}  // namespace

// ---- XsiLine -------------------------------------------------------------------------------------

XsiLine& XsiLine::Int(long long value) {
    // A long long in decimal needs at most 20 characters (19 digits and a sign), so to_chars
    // cannot run out of room here and its ptr is always a valid end.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
}

// If to_chars fails, nothing is appended and the line stays as it was; the widest finite double in
// fixed form is 311 characters, so any precision up to 89 fits in these 400 bytes.
XsiLine& XsiLine::Fixed(double value, int precision) {
    // The widest fixed form of a double: 309 digits, a sign, a point and the decimals.
    char digits[400];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    if (result.ec == std::errc())
        text_.append(digits, result.ptr);
    return *this;
}

// A non-finite value is written as zero at the asked precision and sets lost_, so the caller can
// tell the text no longer matches the data; a finite value is written, read back as a float, and
// rewritten only if the read-back differs.
XsiLine& XsiLine::Float(float value, int precision) {
    if (!std::isfinite(value)) {
        lost_ = true;
        return Fixed(0, precision);
    }
    // Marks where this number starts, so the first attempt can be cut off if it does not
    // round-trip.
    const size_t at = text_.size();
    Fixed(value, precision);
    float back = 0;
    const char* first = text_.data() + at;
    const auto read = std::from_chars(first, text_.data() + text_.size(), back);
    if (read.ec == std::errc() && back == value)
        return *this;
    // The shortest fixed form that reads back as the value has more decimals than asked for.
    char digits[64];
    // With no precision, to_chars gives the shortest fixed form that reads back exactly; 1e-7f at
    // precision 6 first gives "0.000000", which reads back as 0, so it is replaced by "0.0000001";
    // if this to_chars fails, the first attempt stays.
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (result.ec == std::errc()) {
        text_.resize(at);
        text_.append(digits, result.ptr);
    }
    return *this;
}

// Every value is followed by a comma, the last one included, and spaced puts a blank before every
// value except the first, so {1,2,3} gives "1.x, 2.x, 3.x," with each number as Float writes it.
XsiLine& XsiLine::Floats(const float* values, int count, bool spaced) {
    for (int i = 0; i < count; ++i) {
        if (i > 0 && spaced)
            text_ += ' ';
        Float(values[i]);
        text_ += ',';
    }
    return *this;
}

// ---- TXSIWriter ----------------------------------------------------------------------------------

int XsiExport(ox_IOSTREAM* stream, ox_SCENE* scene) {
    // A null stream or scene, or no API, returns 0 before any writer exists, so nothing is
    // written.
    if (!stream || !scene || !XsiApi())
        return 0;
    // Running out of memory ends the export; nothing but the answer goes back to the engine.
    try {
        // The writer is destroyed when the try block is left, including by bad_alloc, so its
        // destructor still flushes pending text and releases textures.
        auto writer = std::make_unique<TXSIWriter>(stream, scene);
        return writer->Write();
    } catch (const std::bad_alloc&) {
        XsiApi()->AddMessageA(1, kOutOfMemory);
        return 0;
    }
}

// Options are read at construction, so Write sees them before any collector exists.
TXSIWriter::TXSIWriter(ox_IOSTREAM* stream, ox_SCENE* scene) : stream_(stream), scene_(scene) { ReadOptions(); }

// Write normally destroys the collector and sets collector_ to null; the check here covers a
// writer left through an exception while the collector was still alive.
TXSIWriter::~TXSIWriter() {
    Flush();
    ReleaseTextures();
    if (collector_)
        collector_->Destroy();
}

void TXSIWriter::ReadOptions() {
    OX_API* api = XsiApi();
    if (!api)
        return;
    // The option's current value is passed as the default, so a key that is not stored leaves the
    // field at its initial value.
    const auto read = [api](const char* key, int* value) { *value = api->GetOptionInt(&kXsiTypeId, key, *value); };
    read("Materials", &options_.materials);
    read("Normals", &options_.normals);
    read("Color", &options_.color);
    read("FlipNormal", &options_.flipNormal);
    read("Textures", &options_.textures);
    read("TxtMaps", &options_.txtMaps);
    read("TopFrame", &options_.topFrame);
    read("Indent", &options_.indent);
    read("SaveAsVersion", &options_.saveAsVersion);
    read("TextureTransformations", &options_.textureTransformations);
    read("SwapYZ", &options_.swapYZ);
    read("MakeCompatibleWithXSI2", &options_.compatibleWithXsi2);
    read("anim\\enable", &options_.animEnable);
    read("anim\\sampleanimation", &options_.sampleAnimation);
    read("anim\\samplerate", &options_.sampleRate);
    read("Rescale2d", &options_.rescale2d);
    read("MaxDimension", &options_.maxDimension);
}

// failed_ never resets: once the stream reports an error above zero, every later line and flush is
// skipped.
bool TXSIWriter::StreamGood() {
    if (!failed_ && stream_->GetError() > 0)
        failed_ = true;
    return !failed_;
}

void TXSIWriter::WriteRawLine(std::string_view text) {
    if (failed_)
        return;
    // Lines build up in pending_, each ending in CR LF, and reach the stream in blocks once
    // kFlushBytes is reached.
    pending_.append(text);
    pending_.append("\r\n");
    if (pending_.size() >= kFlushBytes)
        Flush();
}

// pending_ is cleared even when writing fails, so text that fails is dropped, never retried.
bool TXSIWriter::Flush() {
    if (!failed_ && !FlushToStream(stream_, pending_, kFlushBytes))
        failed_ = true;
    pending_.clear();
    return !failed_;
}

void TXSIWriter::WriteLine(std::string_view text) {
    if (failed_)
        return;
    // Two blanks per level, capped at kMaxIndentBlanks; lines sent straight to WriteRawLine get no
    // indent.
    if (options_.indent && indent_ > 0)
        pending_.append(static_cast<size_t>(std::min(indent_ * 2, kMaxIndentBlanks)), ' ');
    WriteRawLine(text);
}

// EndBlock runs before the brace is written, so the closing brace sits at the outer block's
// indent.
void TXSIWriter::CloseBlock() {
    EndBlock();
    WriteLine("}");
}

// A linear scan over every record; the first record whose node matches wins.
ox_KFNODE* TXSIWriter::FindRecordOfNode(ox_NODE* node) const {
    if (!collector_ || !node)
        return nullptr;
    for (int i = 0, n = collector_->GetRecordCount(); i < n; ++i) {
        ox_KFNODE* record = collector_->GetRecord(i);
        if (record && record->node == node)
            return record;
    }
    return nullptr;
}

ox_KFMATERIAL* TXSIWriter::FindMaterialRecord(MATERIAL3D* material) const {
    if (!collector_)
        return nullptr;
    for (int i = 0, n = collector_->GetMaterialCount(); i < n; ++i) {
        ox_KFMATERIAL* record = collector_->GetMaterial(i);
        if (record && record->material == material)
            return record;
    }
    return nullptr;
}

// Blanks, line ends, commas, semicolons, brackets, braces and quotes become '_'; the c test is
// needed because strchr also matches the string's terminator, so an embedded NUL is left alone; "a
// b" gives "a_b", and "//x" gives "_/x".
void TXSIWriter::CleanName(std::string& text) {
    for (char& c : text)
        if (std::strchr(" \t\r\n,;<>[]{}\"", c) && c)
            c = '_';
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/')
        text[0] = '_';
}

// ---- XsiNames ------------------------------------------------------------------------------------

namespace {

// A name is clean when CleanName leaves it unchanged.
bool IsClean(std::string_view name) {
    std::string cleaned(name);
    TXSIWriter::CleanName(cleaned);
    return cleaned == name;
}

}  // namespace

void XsiNames::Clear() {
    given_.clear();
    taken_.clear();
}

// Only clean names are reserved, each mapped to itself and marked taken; a repeated reservation
// changes nothing.
void XsiNames::Reserve(std::string_view name) {
    if (!IsClean(name))
        return;
    const std::string key(name);
    if (given_.emplace(key, key).second)
        taken_.insert(key);
}

// Tries the candidate, then candidate_2, _3 and so on until one is free; with "box" and "box_2"
// taken, the result is "box_3", and whatever is returned is then marked taken.
std::string XsiNames::Unique(std::string candidate) {
    if (taken_.insert(candidate).second)
        return candidate;
    for (long long n = 2;; ++n) {
        std::string numbered = XsiLine().Text(candidate).Text("_").Int(n).Str();
        if (taken_.insert(numbered).second)
            return numbered;
    }
}

// given_ makes the same original always yield the same name, whether it was reserved or met for
// the first time here.
const std::string& XsiNames::Of(std::string_view original) {
    const std::string key(original);
    if (const auto it = given_.find(key); it != given_.end())
        return it->second;
    std::string cleaned = key;
    TXSIWriter::CleanName(cleaned);
    // A clean name met only now (a record the writer was handed directly) keeps itself unless
    // a cleaned name took it.
    return given_.emplace(key, Unique(std::move(cleaned))).first->second;
}

std::string XsiNames::Fresh(std::string candidate) { return Unique(std::move(candidate)); }

// A null record and a null name both map as the empty string, so all such records share one name.
const std::string& TXSIWriter::RecordName(const ox_KFNODE* record) {
    return recordNames_.Of(record && record->name ? record->name : "");
}

// Names are cached per record pointer; an unnamed record gets "MAT" plus its index, made unique,
// so index 3 gives "MAT3", or "MAT3_2" if "MAT3" is taken.
const std::string& TXSIWriter::MaterialName(const ox_KFMATERIAL* record, int index) {
    if (const auto it = materialNameOf_.find(record); it != materialNameOf_.end())
        return it->second;
    std::string name;
    if (record && record->name && record->name[0]) {
        name = materialNames_.Of(record->name);
    } else {
        for (int i = 0, n = collector_ ? collector_->GetMaterialCount() : 0; i < n && index < 0; ++i)
            if (collector_->GetMaterial(i) == record)
                index = i;
        name = materialNames_.Fresh(XsiLine().Text("MAT").Int(index).Str());
    }
    return materialNameOf_.emplace(record, std::move(name)).first->second;
}

// Reserving every clean name first lets a clean original keep its own name: with records "a b" and
// "a_b", "a_b" is reserved, so "a b" is cleaned and becomes "a_b_2".
void TXSIWriter::ReserveNames() {
    recordNames_.Clear();
    materialNames_.Clear();
    materialNameOf_.clear();
    for (int i = 0, n = collector_->GetRecordCount(); i < n; ++i)
        if (const ox_KFNODE* record = collector_->GetRecord(i); record && record->name)
            recordNames_.Reserve(record->name);
    for (int i = 0, n = collector_->GetMaterialCount(); i < n; ++i)
        if (const ox_KFMATERIAL* record = collector_->GetMaterial(i); record && record->name)
            materialNames_.Reserve(record->name);
}

std::string TXSIWriter::FormatVector(float x, float y, float z) {
    const float v[3] = {x, y, z};
    return XsiLine().Floats(v, 3).Str();
}

// Order matters: the flags are assigned, then the stored collector options are read, then
// options2, pivot folding and settings are forced, and the swap, top-group and no-keys bits are
// added last.
void TXSIWriter::Configure() {
    ox_KFCONFIG& config = collector_->config;
    config.scene = scene_;
    config.flags = kCollectorFlags;
    collector_->ReadOptions(&kXsiTypeId);
    config.options2 |= kCollectorOptions2;
    // dotXSI transforms have no pivot: the collector folds each into its node's translation keys.
    config.options3 |= kOxKfFoldPivots;
    for (int i = 0; i < 3; ++i)
        config.settings[i] = kCollectorSettings[i];
    if (options_.swapYZ)
        config.flags |= kSwapFlag;
    if (options_.topFrame)
        config.flags |= kOxKfTopGroup;
    if (!options_.animEnable)
        config.flags |= kOxKfNoKeys;
}

// The version line depends only on whether saveAsVersion is 2; when the scene keeps no range,
// start stays 0 and end is EndFrame().
void TXSIWriter::WriteFixedBlocks() {
    WriteRawLine(options_.saveAsVersion == 2 ? "xsi 0300txt 0032" : "xsi 0350txt 0032");
    WriteRawLine("");
    WriteLine(kFileInfo);
    WriteLine(kCoordinateSystem);

    // The file's own range as it was read, where the scene keeps one; else the frames a sampled
    // save samples, in every save.
    int start = 0, end = 0;
    if (!WrittenFrameRange(scene_, collector_, &start, &end))
        end = EndFrame();
    // The rate the key frames were counted at, whole or not: a rate cut to a whole number would
    // play the animation at another speed.
    WriteRawLine("SI_Scene scene {");
    WriteRawLine("\"FRAMES\",");
    WriteRawLine(XsiLine().Int(start).Text(",").Int(end).Text(",").Str());
    // Written at 5 decimals, and Float keeps more decimals if 5 would not read back as the same
    // rate.
    WriteRawLine(XsiLine().Float(collector_->FrameRate(), 5).Text(",").Str());
    WriteRawLine("}");
    WriteRawLine("");

    WriteLine(kAngle);

    float ambient[3] = {};
    scene_->GetInfo(7, ambient);
    WriteLine("SI_Ambience {");
    BeginBlock();
    for (float c : ambient)
        WriteLine(XsiLine().Float(c).Text(","));
    CloseBlock();
}

// Option conflicts are settled first, then textures are exported, then the collector is made; each
// per-save cache is then cleared so a second Write starts from nothing, and the collector is
// configured before Collect.
int TXSIWriter::Write() {
    OX_API* api = XsiApi();
    if (options_.swapYZ && options_.sampleAnimation) {
        api->MessageF(kSwapAndSample);
        options_.sampleAnimation = 0;
    }
    if (!options_.animEnable)
        options_.sampleAnimation = 0;

    // Without materials nothing refers to the pictures: none is written beside the file.
    if (options_.materials)
        ExportTextures();
    if (texturesFailed_)
        return 0;

    collector_ = static_cast<ox_KFSAVE*>(api->CreateExtension(kCollectorName));
    if (!collector_) {
        api->AddMessageA(1, kNoCollector);
        return 0;
    }
    // The scene's animation as it is: the export makes none.
    animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(0));
    pose_ = ScenePose(api, animation_, kWorldKeeping);
    thinned_.clear();
    turned_.clear();
    lostRolls_.clear();
    lostKeys_.clear();
    sheared_.clear();
    blind_.clear();
    flat_.clear();
    upless_.clear();
    collapsed_.clear();
    offPlane_.clear();
    offLook_.clear();
    lostKeysNamed_.clear();
    fileWorlds_.clear();
    chainFrames_.clear();
    gauges_.clear();
    chains_.clear();
    targetsFrom_.clear();
    chainTurns_.clear();
    worldEvaluations_ = 0;
    endFrameKnown_ = false;
    Configure();
    int result = 0;
    // If Collect fails, result stays 0 and nothing is written, but the collector is still
    // destroyed.
    if (collector_->Collect()) {
        ReserveNames();
        FindShapeOnlyNodes();
        WriteFixedBlocks();
        if (StreamGood() && options_.materials)
            WriteMaterialLibrary();
        for (int i = 0, n = collector_->GetTopLevelCount(); i < n && StreamGood(); ++i) {
            if (ox_KFNODE* record = collector_->GetTopLevel(i))
                WriteModel(record);
            // Indent is reset after each top-level model, so one model's indent level does not
            // carry into the next.
            indent_ = 0;
        }
        if (StreamGood())
            WriteEnvelopes();
        // The result is 1 only if the final flush and every earlier write succeeded; cameras are
        // warned about only on success.
        result = Flush() ? 1 : 0;
        if (result)
            WarnCameras();
    }
    collector_->Destroy();
    collector_ = nullptr;
    return result;
}
