// Texture export with real pictures: names planned and written, options read through OX_API, sizes
// checked by an outside reader, sources never written over, temporary files kept private.
#include "ox_texexport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command_output.h"
#include "ox_engine.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_pictures.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "picture_hooks.h"
#include "scratch_dir.h"
#include "testfmt_types.h"
#include "win32_testing.h"

namespace {

namespace fs = std::filesystem;

constexpr GUID kOptions = {0x0E1D0E1D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
struct Releaser {
    void operator()(T* p) const {
        if (p)
            p->Release();
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Releaser<T>>;

class TextureExport : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.File("runtime").c_str(), 1);
        fs::create_directories(dir_.File("runtime"));
        ::chmod(dir_.File("runtime").c_str(), 0700);
        win32test::ForgetRegistry();
        win32test::ClearMessageBoxLog();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\TextureExportTest");
        OxSetMainThread();
        // testfmt reads BMP bytes for both picture types; the JPEG type's files are BMP files named .jpg.
        // The identifiers are written as OX_API::GUIDToString writes them (fourth group reversed).
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        std::ofstream(dir_.File("plugins/t.txt"))
            << "type {A14F5ADB-2B47-4741-66B2-6234D7D93CB1} C02 bmp BMP picture\n"
            << "type {8C9BB66C-65DC-47D3-F2AF-9B02E82B4CAA} C02 jpg,jpeg JPEG picture\n"
            << "type TGA1 802 tga TGA picture\n";
        std::u16string folder = OxToWide(dir_.File("plugins"));
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = folder.c_str();
        api_ = reinterpret_cast<OX_API*>(InitVistara3D(&init));
        ASSERT_NE(api_, nullptr);
        scene_.reset(ox_SCENE::Create());
        allocator_.reset(api_->CreateAllocator(0));
        list_.reset(api_->CreateList());
        fs::create_directories(Dir("src"));
        fs::create_directories(Dir("out"));
    }
    void TearDown() override {
        pictures_.clear();
        list_.reset();
        allocator_.reset();
        scene_.reset();
        while (OxEngine().Started())
            DoneVistara3D();
        win32test::ForgetRegistry();
    }
    std::string Dir(const std::string& name) { return dir_.File(name); }
    // A picture of the size without a file, in the list.
    TPicture* Blank(int width, int height) {
        Owned<TPicture> p(OxNewPicture());
        EXPECT_EQ(p->Create(24, width, height), 1);
        for (int y = 0; y < height; ++y)
            std::memset(p->GetRow(y), (y * 7) & 0xFF, static_cast<size_t>(width) * 3);
        return Keep(std::move(p));
    }
    // A BMP file of the size (whatever the file's name says).
    void SaveBmp(int width, int height, const std::string& file) {
        Owned<TPicture> p(OxNewPicture());
        ASSERT_EQ(p->Create(24, width, height), 1);
        std::u16string path = OxToWide(file);
        ASSERT_EQ(p->SaveFileW(path.c_str(), &kOxBmpType, 1.0f), 1);
    }
    // The picture loaded from the file, in the list.
    TPicture* Load(const std::string& file) {
        Owned<TPicture> p(OxNewPicture());
        std::u16string path = OxToWide(file);
        EXPECT_EQ(p->LoadFileW(path.c_str()), 1) << file;
        return Keep(std::move(p));
    }
    TPicture* Keep(Owned<TPicture> p) {
        list_->Add(p.get());
        pictures_.push_back(std::move(p));
        return pictures_.back().get();
    }
    ox_TEXEXPORT Record(const std::u16string& destination) {
        destination_ = destination;
        ox_TEXEXPORT r{};
        r.pictures = list_.get();
        r.allocator = allocator_.get();
        r.destination = destination_.c_str();
        r.flags = kOxTexWideEntries;
        return r;
    }
    static std::vector<std::string> Names(const ox_TEXEXPORT& r) {
        std::vector<std::string> names;
        for (ox_TEXEXPORTENTRY* e = r.first; e; e = e->next)
            names.push_back(OxToAnsi(static_cast<const char16_t*>(e->name)));
        return names;
    }
    void Option(const char* name, int value) { api_->SetOptionInt(&kOptions, name, value); }
    int ReadOptions(ox_TEXEXPORT& r, int flags = 0) { return scene_->ReadTextureExportOptions(&r, nullptr, &kOptions, flags); }

    ScratchDir dir_;
    ScopedPictureHooks pictureHooks_;
    OX_API* api_ = nullptr;
    Owned<ox_SCENE> scene_;
    Owned<ox_ALLOCATOR> allocator_;
    Owned<ox_LIST> list_;
    std::vector<Owned<TPicture>> pictures_;
    std::u16string destination_;
};

TEST_F(TextureExport, NamesOfCopies) {
    Blank(4, 4);
    Blank(4, 4);
    const std::u16string out = OxToWide(Dir("out") + "/");
    ox_TEXEXPORT r = Record(out);
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"pic0.bmp", "pic1.bmp"}));
    EXPECT_TRUE(fs::exists(Dir("out/pic1.bmp")));
    EXPECT_EQ(pictures_[0]->ExportEntry(), r.first);
    EXPECT_EQ(OxToAnsi(static_cast<const char16_t*>(r.first->path)), Dir("out/pic0.bmp"));

    // An existing pic0.bmp is skipped with flag 0x100, and the counter runs on.
    fs::remove(Dir("out/pic1.bmp"));
    r = Record(out);
    r.flags |= kOxTexFreeName;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"pic1.bmp", "pic2.bmp"}));

    // Planning only: the names come back, nothing is written.
    r = Record(OxToWide(Dir("plan") + "/"));
    r.flags |= kOxTexPlanOnly;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"pic0.bmp", "pic1.bmp"}));
    EXPECT_FALSE(fs::exists(Dir("plan")));

    // Next to an exported scene.obj, copies without source names are named after it.
    r = Record(OxToWide(Dir("out/scene.obj")));
    r.flags |= kOxTexDestinationIsFile | kOxTexPlanOnly;
    ASSERT_EQ(ReadOptions(r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"scene0.bmp", "scene1.bmp"}));

    // Entries in ANSI unless asked for wide texts.
    r = Record(out);
    r.flags = kOxTexPlanOnly;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_STREQ(static_cast<const char*>(r.first->name), "pic0.bmp");
}

TEST_F(TextureExport, OptionsNameAndPrefixCopies) {
    SaveBmp(4, 4, Dir("src/a.bmp"));
    SaveBmp(4, 4, Dir("src/b.bmp"));
    Load(Dir("src/a.bmp"));
    Load(Dir("src/b.bmp"));
    // Exported next to scene.obj, pictures with files keep their names (flag 0x200 is always set).
    ox_TEXEXPORT r = Record(OxToWide(Dir("out/scene.obj")));
    r.flags |= kOxTexDestinationIsFile;
    ASSERT_EQ(ReadOptions(r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_EQ(OxToAnsi(r.pattern), "scene%d.bmp");
    EXPECT_NEAR(r.quality, 0.66f, 1e-6);

    Option("txt\\useprefix", 1);
    api_->SetOptionString(&kOptions, "txt\\prefix", u"tx_");
    r = Record(OxToWide(Dir("out") + "/"));
    ASSERT_EQ(ReadOptions(r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"tx_a.bmp", "tx_b.bmp"}));

    Option("txt\\enable", 0);
    r = Record(OxToWide(Dir("off") + "/"));
    EXPECT_EQ(ReadOptions(r), 0);
    EXPECT_EQ(r.first, nullptr);
    EXPECT_FALSE(fs::exists(Dir("off")));
}

TEST_F(TextureExport, ShortNamesCutTheBase) {
    SaveBmp(4, 4, Dir("src/verylongname.tga"));
    Load(Dir("src/verylongname.tga"));
    const int flags = kOxTexWideEntries | kOxTexSourceNames | kOxTexShortNames | kOxTexFreeName | kOxTexPlanOnly;
    ox_TEXEXPORT r = Record(OxToWide(Dir("out") + "/"));
    r.flags = flags;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"verylong.bmp"}));
    SaveBmp(2, 2, Dir("out/verylong.bmp"));
    r = Record(OxToWide(Dir("out") + "/"));
    r.flags = flags;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"verylon1.bmp"}));
    // A link keeps the source's own long path.
    const GUID tga = pictures_[0]->TypeId() ? *reinterpret_cast<const GUID*>(pictures_[0]->TypeId()) : GUID{};
    r = Record(OxToWide(Dir("out") + "/"));
    r.flags = flags;
    r.linkTypes = &tga;
    r.linkTypeCount = 1;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_EQ(r.first, nullptr);  // links are not chained
    auto* link = static_cast<ox_TEXEXPORTENTRY*>(pictures_[0]->ExportEntry());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->existed, 1);
    EXPECT_EQ(OxToAnsi(static_cast<const char16_t*>(link->path)), Dir("src/verylongname.tga"));
}

TEST_F(TextureExport, RescaledCopiesAndByteCopies) {
    Blank(600, 300);
    Option("txt\\Rescale", 1);
    Option("txt\\maxsize", 8);
    ox_TEXEXPORT r = Record(OxToWide(Dir("out") + "/"));
    ASSERT_EQ(ReadOptions(r), 1);
    EXPECT_EQ(r.maxSize, 256);
    ASSERT_EQ(Names(r), (std::vector<std::string>{"pic0.bmp"}));
    if (std::system("identify -version >/dev/null 2>&1") == 0) {
        EXPECT_EQ(CommandOutput("identify -format '%m %wx%h' '" + Dir("out/pic0.bmp") + "'").substr(0, 3), "BMP");
        EXPECT_EQ(CommandOutput("identify -format '%wx%h' '" + Dir("out/pic0.bmp") + "'"), "256x256");
    }

    // A JPEG picture exported as JPEG at its own size is its file, copied byte for byte.
    list_->Clear();
    SaveBmp(8, 8, Dir("src/photo.jpg"));
    Load(Dir("src/photo.jpg"));
    fs::create_directories(Dir("jpeg"));
    r = Record(OxToWide(Dir("jpeg") + "/"));
    r.type = kOxJpegType;
    r.flags |= kOxTexSourceNames;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    ASSERT_EQ(Names(r), (std::vector<std::string>{"photo.jpg"}));
    EXPECT_EQ(ReadAll(Dir("jpeg/photo.jpg")), ReadAll(Dir("src/photo.jpg")));
}

TEST_F(TextureExport, SourcesAreNeverWrittenOver) {
    SaveBmp(4, 4, Dir("src/a.bmp"));
    SaveBmp(6, 6, Dir("src/d.bmp"));
    SaveBmp(8, 8, Dir("src/d.jpg"));
    Load(Dir("src/a.bmp"));
    Load(Dir("src/d.bmp"));
    // A JPEG picture whose copy as BMP would land on d.bmp, another picture's source.
    Load(Dir("src/d.jpg"));
    std::vector<std::string> before;
    for (const char* f : {"src/a.bmp", "src/d.bmp", "src/d.jpg"})
        before.push_back(ReadAll(Dir(f)));

    ox_TEXEXPORT r = Record(OxToWide(Dir("src") + "/"));
    r.flags |= kOxTexSourceNames;
    r.type = kOxBmpType;
    ASSERT_EQ(scene_->ExportTextures(&r), 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"a.bmp", "d.bmp", "d1.bmp"}));
    int i = 0;
    for (const char* f : {"src/a.bmp", "src/d.bmp", "src/d.jpg"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(ReadAll(Dir(f)), before[static_cast<size_t>(i++)]);
    }
    EXPECT_EQ(CommandOutput("identify -format '%m %wx%h' '" + Dir("src/d1.bmp") + "' 2>/dev/null").substr(0, 3), "BMP");
    // No temporary is left beside them.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(Dir("src"))) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4);
}

// Two pictures from files of one name in different folders: each gets a copy of its own, the
// second under the next free name, even though neither copy is on the disk while names are planned.
TEST_F(TextureExport, SameNamedSourcesGetACopyEach) {
    fs::create_directories(Dir("src1"));
    fs::create_directories(Dir("src2"));
    SaveBmp(4, 4, Dir("src1/wood.bmp"));
    SaveBmp(6, 2, Dir("src2/wood.bmp"));
    Load(Dir("src1/wood.bmp"));
    Load(Dir("src2/wood.bmp"));
    for (uint32_t extra : {0u, static_cast<uint32_t>(kOxTexFreeName)}) {
        SCOPED_TRACE(extra);
        fs::remove_all(Dir("out"));
        fs::create_directories(Dir("out"));
        ox_TEXEXPORT r = Record(OxToWide(Dir("out") + "/"));
        r.flags |= kOxTexSourceNames | extra;
        r.type = kOxBmpType;
        ASSERT_EQ(scene_->ExportTextures(&r), 1);
        EXPECT_EQ(Names(r), (std::vector<std::string>{"wood.bmp", "wood1.bmp"}));
        EXPECT_EQ(ReadAll(Dir("out/wood.bmp")), ReadAll(Dir("src1/wood.bmp")));
        EXPECT_EQ(ReadAll(Dir("out/wood1.bmp")), ReadAll(Dir("src2/wood.bmp")));
    }
}

// The engine's picture types, byte for byte as stored (a registration record, the cache), and as
// OX_API::GUIDToString writes them for the options.
TEST_F(TextureExport, PictureTypeIdentifiersKeepTheirBytesInOrder) {
    const struct {
        const char* what;
        GUID id;
        uint8_t bytes[16];
        const char* text;
    } kTypes[] = {
        {"BMP", kOxBmpType, {0xDB, 0x5A, 0x4F, 0xA1, 0x47, 0x2B, 0x41, 0x47, 0xB2, 0x66, 0x62, 0x34, 0xD7, 0xD9, 0x3C, 0xB1},
         "{A14F5ADB-2B47-4741-66B2-6234D7D93CB1}"},
        {"JPEG", kOxJpegType, {0x6C, 0xB6, 0x9B, 0x8C, 0xDC, 0x65, 0xD3, 0x47, 0xAF, 0xF2, 0x9B, 0x02, 0xE8, 0x2B, 0x4C, 0xAA},
         "{8C9BB66C-65DC-47D3-F2AF-9B02E82B4CAA}"},
    };
    for (const auto& t : kTypes) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(std::memcmp(&t.id, t.bytes, sizeof t.bytes), 0);
        char text[64] = {};  // 38 characters and the terminator
        EXPECT_STREQ(api_->GUIDToString(&t.id, text), t.text);
        GUID back{};
        ASSERT_EQ(api_->StringToGUID(&back, t.text), 1);
        EXPECT_EQ(std::memcmp(&back, &t.id, sizeof back), 0);
    }
    // With no conversion type chosen, an export writes the engine's own BMP type.
    ox_TEXEXPORT r = Record(OxToWide(Dir("out") + "/"));
    r.flags |= kOxTexPlanOnly;
    Blank(2, 2);
    ASSERT_EQ(ReadOptions(r), 1);
    EXPECT_EQ(std::memcmp(&r.first->type, &kOxBmpType, sizeof(GUID)), 0);
}

// A copy that fails before any file is opened (its picture type cannot write) is named with its own
// path and reason, not with the reason an unrelated save of the thread failed with before.
TEST_F(TextureExport, AFailureBeforeAnyFileIsOpenedNamesThisPicture) {
    Owned<TPicture> unrelated(OxNewPicture());
    ASSERT_EQ(unrelated->Create(24, 2, 2), 1);
    const std::string missing = Dir("missing/unrelated.bmp");
    ASSERT_EQ(unrelated->SaveFileW(OxToWide(missing).c_str(), &kOxBmpType, 1.0f), 0);
    ASSERT_NE(OxLastSaveError().find(missing), std::string::npos) << OxLastSaveError();

    Blank(4, 4);
    ox_TEXEXPORT r = Record(OxToWide(Dir("out") + "/"));
    r.type = testfmt::IdOf("TGA1");  // registered for reading only
    OxClearMessageLog();
    EXPECT_EQ(scene_->ExportTextures(&r), -1);
    ASSERT_NE(r.first, nullptr);
    const std::string path = OxToAnsi(static_cast<const char16_t*>(r.first->path));
    ASSERT_NE(OxMessageLog(), nullptr);
    ASSERT_EQ(OxMessageLog()->Count(), 1);
    EXPECT_EQ(OxToAnsi(static_cast<const ox_MESSAGE*>(OxMessageLog()->Get(0))->text),
              "texture export: " + path + ": no picture type writes it in the format asked for; the file that refers "
              "to it is not saved");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(TextureExport, TemporaryFilesArePrivate) {
    Blank(4, 4);
    Blank(4, 4);
    Option("txt\\in3d", 1);
    ox_TEXEXPORT r = Record(OxToWide(Dir("out") + "/"));
    ASSERT_EQ(ReadOptions(r), 1);
    const std::string folder = OxPrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    std::vector<std::string> paths;
    for (ox_TEXEXPORTENTRY* e = r.first; e; e = e->next) {
        EXPECT_EQ(e->temporary, 1);
        std::string path = OxToAnsi(static_cast<const char16_t*>(e->path));
        EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(ReadAll(path).substr(0, 2), "BM");
        paths.push_back(path);
    }
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    for (const std::string& p : paths)
        std::remove(p.c_str());
}

}  // namespace
