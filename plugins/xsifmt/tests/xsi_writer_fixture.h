// The fixture of the dotXSI writer tests: an engine with the plug-in and the keyframe collector in
// its plug-in folder, a scene to export, and helpers that take the written lines apart.
#pragma once

#include <clocale>
#include <cstdlib>

#include "file_text.h"
#include "ox_animation.h"
#include "ox_convert.h"
#include "ox_keys.h"
#include "ox_matrix_testing.h"
#include "ox_skin.h"
#include "ox_stubs.h"
#include "xsi_import_fixture.h"
#include "xsi_writer.h"

namespace xsitest {

inline constexpr double kPi = 3.141592653589793;

// Lines of text from the one starting with first, count of them (fewer at the end).
inline std::vector<std::string> LinesFrom(const std::vector<std::string>& lines, const std::string& first, size_t count) {
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t lead = lines[i].find_first_not_of(' ');
        if (lead != std::string::npos && lines[i].compare(lead, std::string::npos, first) == 0) {
            std::vector<std::string> block;
            for (size_t j = i; j < lines.size() && block.size() < count; ++j)
                block.push_back(lines[j].substr(std::min(lines[j].find_first_not_of(' '), lines[j].size())));
            return block;
        }
    }
    return {};
}

// The numbers of a block's lines of numbers, each line's in turn (the template's name lines left out).
inline std::vector<double> NumbersOf(const std::vector<std::string>& lines) {
    std::vector<double> numbers;
    for (const std::string& line : lines) {
        const char* p = line.c_str() + std::min(line.find_first_not_of(" \t"), line.size());
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-')
            continue;
        while (*p) {
            char* end = nullptr;
            const double value = std::strtod(p, &end);
            if (end != p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-')) {
                numbers.push_back(value);
                p = end;
            } else {
                ++p;
            }
        }
    }
    return numbers;
}

// The read node animation gives the original's matrices at the times (its own times scaled).
inline void ExpectSameMotion(ox_NODE_ANIMATION* original, ox_NODE_ANIMATION* read, std::initializer_list<float> times,
                             double tolerance, float scale = 1) {
    for (float time : times) {
        ox_MATRIX want, got;
        original->Evaluate(time, &want, nullptr);
        read->Evaluate(time * scale, &got, nullptr);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got.m[r][c], want.m[r][c], tolerance) << "time " << time << " [" << r << "][" << c << "]";
    }
}

MATCHER_P(NumbersNear, expected, "") {
    const std::vector<double> actual = NumbersOf(arg);
    if (actual.size() != expected.size())
        return false;
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::fabs(actual[i] - expected[i]) > 1e-4)
            return false;
    return true;
}

// A stream that keeps what is written and refuses every write past limit bytes; it then stays in
// error, as the engine's streams do.
class LimitedStream final : public StubStream {
public:
    explicit LimitedStream(size_t limit) : limit_(limit) {}
    int Seek(int, int) override { return static_cast<int>(bytes.size()); }
    int Tell() override { return static_cast<int>(bytes.size()); }
    int GetSize() override { return static_cast<int>(bytes.size()); }
    int GetError() override { return error_ ? 1 : 0; }
    int Write(const void* buffer, int count) override {
        if (error_ || bytes.size() + static_cast<size_t>(count) > limit_) {
            error_ = true;
            return 0;
        }
        bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
    int WriteLineA(const char* text) override {
        Write(text, static_cast<int>(std::strlen(text)));
        Write("\r\n", 2);
        return error_ ? 0 : 1;
    }

    std::string bytes;

private:
    size_t limit_;
    bool error_ = false;
};

// Lends the test's engine to the plug-in's own code linked into the test, for a writer driven
// directly; what the plug-in held before comes back at the end.
class LentApi {
public:
    explicit LentApi(OX_API* api) : api_(XsiApi()), module_(XsiModule()) { XsiSetApi(api, nullptr); }
    ~LentApi() { XsiSetApi(api_, module_); }
    LentApi(const LentApi&) = delete;
    LentApi& operator=(const LentApi&) = delete;

private:
    OX_API* api_;
    HMODULE module_;
};

// Switches LC_NUMERIC to a locale of the test's own whose decimal mark is a comma; the old setting
// and LOCPATH come back at the end. Made() is false when localedef cannot make it.
class CommaNumbers {
public:
    explicit CommaNumbers(const std::string& folder) {
        if (const char* old = std::getenv("LOCPATH"))
            oldPath_ = old, hadPath_ = true;
        oldLocale_ = std::setlocale(LC_NUMERIC, nullptr);
        const std::string locales = folder + "/locales";
        fs::create_directories(locales);
        std::string def;
        for (const char* category : {"LC_CTYPE", "LC_COLLATE", "LC_MONETARY", "LC_TIME", "LC_MESSAGES"})
            def += std::string(category) + "\ncopy \"POSIX\"\nEND " + category + "\n";
        def += "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\nEND LC_NUMERIC\n";
        std::ofstream(locales + "/comma.def") << def;
        const std::string cmd = "localedef -c -i '" + locales + "/comma.def' -f ANSI_X3.4-1968 '" + locales +
                                "/comma' >/dev/null 2>&1";
        [[maybe_unused]] const int rc = std::system(cmd.c_str());
        setenv("LOCPATH", locales.c_str(), 1);
        made_ = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~CommaNumbers() {
        std::setlocale(LC_NUMERIC, oldLocale_.c_str());
        if (hadPath_)
            setenv("LOCPATH", oldPath_.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    CommaNumbers(const CommaNumbers&) = delete;
    CommaNumbers& operator=(const CommaNumbers&) = delete;
    [[nodiscard]] bool Made() const { return made_; }

private:
    std::string oldLocale_;
    std::string oldPath_;
    bool hadPath_ = false;
    bool made_ = false;
};

class XsiWriter : public XsiImport {
protected:
    void SetUp() override {
        fs::create_directories(dir_.File("plugins"));
        if (withCollector_)
            fs::copy_file(OXEXT_PLUGIN, dir_.File("plugins/oxext.oxd"));
        XsiImport::SetUp();
        ASSERT_TRUE(type_.flags & kOxTypeWrites);
        scene_ = NewScene();
        ASSERT_NE(scene_, nullptr);
    }

    void SetOption(const char* name, int value) { ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, name, value), 1); }

    // Exports the scene through the engine's save into out.xsi: the callback's answer and the file.
    int Export(ox_SCENE* scene, std::string* text) {
        const std::string path = dir_.File("out.xsi");
        const int result = scene->SaveFileA(path.c_str(), &kXsiTypeId, 0);
        *text = FileBytes(path);
        return result;
    }
    // Exports the scene (the test's own when none is given) and reads the file back into *back,
    // expecting both to succeed and the engine's log to stay empty; *text gets the file.
    void ExportAndReadBack(ox_SCENE** back, std::string* text, ox_SCENE* scene = nullptr) {
        OxClearMessageLog();
        ASSERT_EQ(Export(scene ? scene : scene_, text), 1);
        ASSERT_EQ(Import(*text, back), 1) << *text;
        EXPECT_EQ(Log(), std::vector<LogLine>{});
    }
    std::vector<std::string> ExportLines() {
        std::string text;
        EXPECT_EQ(Export(scene_, &text), 1);
        return SplitLines(text);
    }
    // Exports with the animation on, Y and Z swapped, the top frame left out and sampling asked
    // for; sampling gives way to the swap (kSamplingGivesWay in the log). The lines written.
    std::vector<std::string> ExportSwappedAndSampled() {
        SetOption("anim\\enable", 1);
        SetOption("TopFrame", 0);
        SetOption("SwapYZ", 1);
        SetOption("anim\\sampleanimation", 1);
        return ExportLines();
    }
    static constexpr const char* kSamplingGivesWay =
        "You cannot Switch Axes and Sample Animation in the same Export. Sample Animation has been disabled for "
        "this export";

    ox_DUMMY* Dummy(const char* name, const ox_MATRIX& world, ox_NODE* parent = nullptr) {
        ox_DUMMY* dummy = scene_->CreateDummy();
        dummy->SetName(name);
        dummy->SetMatrix(&world);
        dummy->SetParent(parent);
        return dummy;
    }

    ox_CAMERA* Camera(const char* name, const ox_VECTOR& eye, const ox_VECTOR& aim) {
        ox_CAMERA* camera = scene_->CreateCamera();
        camera->SetName(name);
        camera->SetEye(&eye, 1);
        camera->SetTargetPoint(&aim, 1);
        return camera;
    }

    // The scene's animation, at the rate given.
    ox_ANIMATION* Animation(float rate) {
        auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        animation->SetRate(rate);
        return animation;
    }
    // An animation at rate 25 whose keys on node run from 0 to 1 s.
    ox_ANIMATION* KeysOn(ox_NODE* node) {
        ox_ANIMATION* animation = Animation(25);
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(node);
        const ox_VECTOR from = {0, 0, 0}, to = {1, 2, 3};
        track->AddPositionKey(0)->SetValue(&from);
        track->AddPositionKey(1)->SetValue(&to);
        return animation;
    }

    // The conversion request the writer makes of a mesh node.
    static ox_CONVERT WriterConversion() {
        ox_CONVERT request = {};
        request.size = sizeof request;
        request.caller = 1;
        request.largestFace = 4;
        request.flags = 0x600C0;
        return request;
    }

    // A model with a child, both turned and placed, under the names given.
    std::pair<ox_DUMMY*, ox_DUMMY*> TurnedPair(const char* rootName, const char* childName) {
        ox_MATRIX turned;
        api_->MatrixIdentity(&turned);
        const float angles[3] = {0.3f, -0.2f, 1.1f};
        const ox_VECTOR at = {1, -2, 3};
        api_->MatrixRotateXYZ(&turned, angles);
        api_->MatrixTranslate(&turned, &at);
        ox_DUMMY* root = Dummy(rootName, turned);
        ox_MATRIX childWorld = Translation(0.5f, 2, -1);
        api_->MatrixPostMultiply(&childWorld, &turned);
        return {root, Dummy(childName, childWorld, root)};
    }

    // A mesh of the polygons (corner lists into the positions), one material, per-vertex colours
    // and two texture coordinate sets.
    ox_MESH* Polygons(const char* name, const std::vector<ox_VECTOR>& positions,
                      const std::vector<std::vector<int>>& polygons, MATERIAL3D* material) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetName(name);
        const int n = static_cast<int>(positions.size());
        EXPECT_EQ(mesh->SetVertexCount(n, 0), 1);
        std::copy(positions.begin(), positions.end(), mesh->vertices);
        const int faces = static_cast<int>(polygons.size());
        EXPECT_EQ(mesh->SetFaceCount(faces, -1, 0), 1);
        for (int f = 0; f < faces; ++f) {
            EXPECT_EQ(mesh->SetFaceSize(f, static_cast<int>(polygons[f].size())), 1);
            std::copy(polygons[f].begin(), polygons[f].end(), mesh->faces[f]);
        }
        mesh->material = material;
        EXPECT_EQ(mesh->SetColorCount(n, 0), 1);
        for (int v = 0; v < n; ++v)
            mesh->colours[v] = {0.05f * v, 1 - 0.05f * v, 0.5f};
        EXPECT_EQ(mesh->CreateColorFaces(1, 0), 1);
        for (int f = 0; f < faces; ++f)
            std::copy(polygons[f].begin(), polygons[f].end(), mesh->colourFaces[f]);
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(mesh->CreateTexFacesChannel(channel, 1, 0), 1);
            EXPECT_EQ(mesh->SetTexVertexCountChannel(channel, n, 0), 1);
            int32_t** texFaces = nullptr;
            float* coords = nullptr;
            EXPECT_EQ(mesh->GetTexChannel(channel, &texFaces, &coords), 1);
            for (int v = 0; v < n; ++v) {
                coords[2 * v] = positions[static_cast<size_t>(v)].x * (channel + 1);
                coords[2 * v + 1] = positions[static_cast<size_t>(v)].y + channel;
            }
            for (int f = 0; f < faces; ++f)
                std::copy(polygons[f].begin(), polygons[f].end(), texFaces[f]);
        }
        mesh->OnChanged(0);
        return mesh;
    }

    // The engine's quaternion of Rx(x) Ry(y) Rz(z) (degrees).
    ox_QUAT Quat(double x, double y, double z) {
        ox_MATRIX m;
        api_->MatrixIdentity(&m);
        const float angles[3] = {static_cast<float>(x * kPi / 180), static_cast<float>(y * kPi / 180),
                                 static_cast<float>(z * kPi / 180)};
        api_->MatrixRotateXYZ(&m, angles);
        ox_QUAT q;
        api_->MatrixToQuaternion(&m, &q.x);
        return q;
    }

    bool withCollector_ = true;
    ox_SCENE* scene_ = nullptr;
};

}  // namespace xsitest
