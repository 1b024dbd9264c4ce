// Line art and the high-quality render on one quad in front of the default camera: the edge pass
// against the buffers it reads, colours, the size limit, and the progress dialog with its worker
// (the dialog's modal loop scripted, the worker stopped at chosen rows).
#include "ox_hqrender.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "ox_camera.h"
#include "ox_engine.h"
#include "ox_light.h"
#include "ox_lng.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_pictures.h"
#include "ox_raytracer.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "lit_square_scene.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "win32_ui_testing.h"

namespace {

constexpr char kSection[] = "Render\\VistaraRay";

struct PictureRelease {
    void operator()(TPicture* p) const {
        if (p)
            p->Release();
    }
};
using PicturePtr = std::unique_ptr<TPicture, PictureRelease>;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb Pixel(TPicture* p, int x, int y) {
    const uint8_t* row = p->GetRow(y);
    return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
}

std::string Text(HWND dialog, int id) {
    char16_t buffer[256] = {};
    GetDlgItemTextW(dialog, id, buffer, 256);
    return OxToAnsi(buffer);
}

// Handles what other threads send to this one until the condition holds.
template <typename Pred>
void PumpUntil(Pred done) {
    while (!done()) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
}

bool RenderOver(HWND dialog) { return Text(dialog, 359).rfind("Rendering time : ", 0) == 0; }

// The label and value of each row of the dialog's settings list.
std::vector<std::pair<std::string, std::string>> Rows(HWND dialog) {
    HWND list = GetDlgItem(dialog, 355);
    std::vector<std::pair<std::string, std::string>> rows;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::string cells[2];
        for (int c = 0; c < 2; ++c) {
            char16_t buffer[128] = {};
            LVITEMW item = {};
            item.iSubItem = c;
            item.pszText = buffer;
            item.cchTextMax = 128;
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            cells[c] = OxToAnsi(buffer);
        }
        rows.emplace_back(cells[0], cells[1]);
    }
    return rows;
}

class HqRender : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\HqTest");
        OxSetMainThread();
        LngSetGlobalTable(TLngTable::Load(nullptr, GetModuleHandleA(nullptr)));
        OxLogMessageA(0, nullptr);
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ASSERT_EQ(scene_->MakePrivateSettings(), 1);
        scene_->MutableSettings().ground = 0;
        scene_->CreateCamera()->MakeActive();
        scene_->SetViewportSize(64, 48, 1);
        scene_->SetViewColor(0, RGB(0, 0, 255));
        Set("AA", 0);
        AddLitRedSquare(scene_, false);
    }
    void TearDown() override {
        win32test::ScriptDialogs({});
        scene_->Release();
        OxClearMessageLog();
        LngSetGlobalTable(nullptr);
        win32test::ForgetRegistry();
    }

    static void Set(const char* name, int value) { SettingsWriteInt(kSection, name, value); }

    // A line-art tracer over a new picture of the given size, rendered.
    PicturePtr LineArt(int w, int h, std::unique_ptr<TRayTracer>* tracer) {
        PicturePtr picture(OxNewPictureSized(w, h, false));
        *tracer = std::make_unique<TRayTracer>(scene_, picture.get(), 1);
        EXPECT_EQ((*tracer)->Render(), 1);
        return picture;
    }

    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        if (const ox_PTRLIST* log = OxMessageLog())
            for (int i = 0; i < log->Count(); ++i)
                out.push_back(OxToAnsi(static_cast<const ox_MESSAGE*>(log->Get(i))->text));
        return out;
    }

    ScratchDir dir_;
    ox_SCENE* scene_ = nullptr;
};

// ---- Line art ------------------------------------------------------------------------------------

TEST_F(HqRender, EdgeWeightsAndThresholds) {
    double max, min;
    TRayTracer::EdgeThresholds(20, &max, &min);
    EXPECT_NEAR(max, 0.40015, 1e-12);
    EXPECT_NEAR(min, 0.32012, 1e-12);
    struct Case {
        float dot, expected;
    } cases[] = {
        {0.0f, 1.0f},    // a neighbour without a normal: full weight
        {1.0f, 0.0f},    // parallel normals
        {-1.0f, 0.0f},   // opposite normals count as parallel
        {0.5f, 1.0f},    // e = 0.5 >= max
        {0.68f, 0.0f},   // e = 0.32 just below min
        {0.64f, (0.36f - 0.32012f) / (0.40015f - 0.32012f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dot);
        EXPECT_NEAR(TRayTracer::EdgeWeight(c.dot, 0.32012f, 0.40015f), c.expected, 1e-4);
    }
    EXPECT_FLOAT_EQ(TRayTracer::Silhouette(1.0f), 0);       // facing the camera
    EXPECT_FLOAT_EQ(TRayTracer::Silhouette(0.0f), 1);       // grazing
    EXPECT_NEAR(TRayTracer::Silhouette(0.275f), 0.5f, 1e-4);
}

TEST_F(HqRender, DefaultsGiveBlackLinesOnWhiteFromTwiceTheSize) {
    std::unique_ptr<TRayTracer> tracer;
    auto picture = LineArt(64, 48, &tracer);
    EXPECT_EQ(tracer->LineArtScale(), 2);
    ASSERT_NE(tracer->InkPicture(), nullptr);
    EXPECT_EQ(OxPictureWidth(tracer->InkPicture()), 128);
    EXPECT_EQ(OxPictureHeight(tracer->InkPicture()), 96);
    EXPECT_EQ(scene_->ViewportWidth(), 64);
    EXPECT_EQ(scene_->ViewportHeight(), 48);
    const std::vector<std::string> messages = Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "MAX 0.40015 MIN 0.32012");
    // Background and the flat inside are white; the outline is black.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{33, 24}})
        EXPECT_EQ(Pixel(picture.get(), x, y), (Rgb{255, 255, 255})) << x << "," << y;
    int darkest = 255, gray = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgb c = Pixel(picture.get(), x, y);
            darkest = std::min(darkest, c.r);
            gray += c.r == c.g && c.g == c.b;
        }
    EXPECT_EQ(darkest, 0);
    EXPECT_EQ(gray, 64 * 48);
}

TEST_F(HqRender, InkFollowsTheBuffers) {
    std::unique_ptr<TRayTracer> tracer;
    auto picture = LineArt(64, 48, &tracer);
    TPicture* ink = tracer->InkPicture();
    ASSERT_NE(ink, nullptr);
    const int w = 128, h = 96;
    int border = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRayTracer::LineArtPixel p = tracer->LineArtAt(x, y);
            if (p.coverage != 0)
                continue;
            // Nothing hit here: the ink is the coverage step to the neighbours that were hit.
            float sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy)
                        sum += tracer->LineArtAt(x + dx, y + dy).coverage;
            border += sum > 0;
            const int expected = 255 - static_cast<int>(std::min(sum, 1.0f) * 255);
            ASSERT_EQ(ink->GetRow(y)[x], expected) << x << "," << y;
        }
    EXPECT_GT(border, 0);
    // A covered pixel whose right neighbour was not hit gets the full edge weight from that side.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w; ++x)
            if (tracer->LineArtAt(x, y).coverage == 1 && tracer->LineArtAt(x + 1, y).samples > 0 &&
                tracer->LineArtAt(x + 1, y).coverage == 0) {
                EXPECT_EQ(ink->GetRow(y)[x], 0);
                return;
            }
    ADD_FAILURE() << "no covered pixel beside the background";
}

TEST_F(HqRender, Colours) {
    Set("outline_color", 0x0000FF);
    Set("bk_color", 0x00FF00);
    std::unique_ptr<TRayTracer> tracer;
    auto picture = LineArt(64, 48, &tracer);
    EXPECT_EQ(Pixel(picture.get(), 0, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(Pixel(picture.get(), 33, 24), (Rgb{0, 255, 0}));
    int reddest = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgb c = Pixel(picture.get(), x, y);
            EXPECT_EQ(c.b, 0);
            EXPECT_NEAR(c.r + c.g, 255, 1);
            reddest = std::max(reddest, c.r);
        }
    EXPECT_EQ(reddest, 255);
}

TEST_F(HqRender, ShadedImageShowsWhereTheInkIsLight) {
    Set("o_image", 100);
    std::unique_ptr<TRayTracer> tracer;
    auto picture = LineArt(64, 48, &tracer);
    // The plain render of the same view, at the same internal size, for the shaded colours.
    scene_->SetViewportSize(128, 96, 1);
    PicturePtr shaded(OxNewPictureSized(128, 96, false));
    {
        TRayTracer plain(scene_, shaded.get(), 0);
        plain.Render();
    }
    TPicture* ink = tracer->InkPicture();
    for (int y = 40; y < 56; ++y)
        for (int x = 56; x < 72; ++x) {
            ASSERT_EQ(tracer->LineArtAt(x, y).coverage, 1.0f);
            ASSERT_EQ(ink->GetRow(y)[x], 255);
        }
    // Reduced by 2 x 2 boxes of pixels that each show the shaded image.
    const int x = 32, y = 24;
    const Rgb c = Pixel(picture.get(), x, y);
    int r = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            r += Pixel(shaded.get(), 2 * x + dx, 2 * y + dy).r;
    EXPECT_NEAR(c.r, r / 4.0, 1.5);
    EXPECT_GT(c.r, 100);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0);
}

TEST_F(HqRender, FourTimesWithAntiAliasingAndTheSizeLimit) {
    Set("o_aa", 1);
    std::unique_ptr<TRayTracer> tracer;
    auto picture = LineArt(40, 30, &tracer);
    EXPECT_EQ(tracer->LineArtScale(), 4);
    EXPECT_EQ(OxPictureWidth(tracer->InkPicture()), 160);
    EXPECT_EQ(OxPictureHeight(tracer->InkPicture()), 120);
    EXPECT_EQ(Pixel(picture.get(), 0, 0), (Rgb{255, 255, 255}));

    // 1600 x 1200 at four times would be 6400 x 4800: refused before any buffer is made.
    scene_->SetViewportSize(64, 48, 1);
    PicturePtr big(OxNewPictureSized(1600, 1200, false));
    TRayTracer refused(scene_, big.get(), 1);
    EXPECT_TRUE(refused.Refused());
    EXPECT_EQ(refused.Render(), 0);
    EXPECT_EQ(scene_->ViewportWidth(), 64);
    EXPECT_EQ(OxRenderHighQuality(nullptr, scene_, 1600, 1200, 2, kOxHqNoDialog), nullptr);
    EXPECT_EQ(scene_->ViewportWidth(), 64);
    EXPECT_EQ(scene_->ViewportHeight(), 48);
}

// ---- The high-quality render ---------------------------------------------------------------------

TEST_F(HqRender, WithoutDialogOnTheCallersThread) {
    Set("ShowProgress", 1);
    win32test::ClearDialogLog();
    PicturePtr picture(OxRenderHighQuality(nullptr, scene_, 40, 30, 1, kOxHqNoDialog));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(win32test::DialogLog().empty());
    EXPECT_EQ(OxPictureWidth(picture.get()), 40);
    EXPECT_EQ(OxPictureHeight(picture.get()), 30);
    EXPECT_EQ(OxPictureBits(picture.get()), 24);
    const Rgb centre = Pixel(picture.get(), 20, 15);
    EXPECT_GT(centre.r, 100);
    EXPECT_EQ(centre.b, 0);
    EXPECT_EQ(Pixel(picture.get(), 0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(Pixel(picture.get(), 39, 29), (Rgb{0, 0, 255}));
    EXPECT_EQ(scene_->ViewportWidth(), 64);
    EXPECT_EQ(scene_->ViewportHeight(), 48);

    // Renderer 2: black lines on white at the requested size.
    PicturePtr lines(OxRenderHighQuality(nullptr, scene_, 40, 30, 2, kOxHqNoDialog));
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(OxPictureWidth(lines.get()), 40);
    EXPECT_EQ(Pixel(lines.get(), 0, 0), (Rgb{255, 255, 255}));
}

TEST_F(HqRender, DialogShowsSettingsAndProgress) {
    struct Case {
        int aa;
        const char* shown;
    } cases[] = {{0, "OFF"}, {1, "Adaptive"}, {4, "4x4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aa);
        Set("AA", c.aa);
        Set("ShowProgress", 0);
        win32test::ClearDialogLog();
        std::vector<std::pair<std::string, std::string>> rows;
        std::string percent, status, triangles, caption;
        LRESULT position = -1;
        bool checked = false, checkEnabled = true;
        win32test::ScriptDialogs({[&](HWND dialog) {
            PumpUntil([&] { return RenderOver(dialog); });
            rows = Rows(dialog);
            char16_t title[64] = {};
            GetWindowTextW(dialog, title, 64);
            caption = OxToAnsi(title);
            percent = Text(dialog, 354);
            status = Text(dialog, 359);
            triangles = Text(dialog, 356);
            position = SendDlgItemMessageW(dialog, 353, PBM_GETPOS, 0, 0);
            checked = IsDlgButtonChecked(dialog, 358) == BST_CHECKED;
            checkEnabled = IsWindowEnabled(GetDlgItem(dialog, 358));
        }});
        PicturePtr picture(OxRenderHighQuality(nullptr, scene_, 64, 48, 1, kOxHqShowDialog));
        ASSERT_NE(picture, nullptr);
        const auto log = win32test::DialogLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].templateName, "#47");
        EXPECT_EQ(caption, "Raytracing");
        EXPECT_EQ(log[0].result, IDOK);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"Image Size", "X:64,Y:48"}, {"Anti Aliasing", c.shown}, {"Reflection", "OFF"},
            {"Refraction", "OFF"},       {"Shadows", "OFF"},         {"V Buffer", "ON"},
            {"Spatial Buffer", "ON"},    {"Hidden Geometry", "OFF"}};
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(percent, "100%");
        EXPECT_EQ(position, 100);
        EXPECT_EQ(triangles, "2");
        EXPECT_EQ(status.rfind("Rendering time : ", 0), 0u) << status;
        EXPECT_TRUE(checked);
        EXPECT_FALSE(checkEnabled);
        EXPECT_GT(Pixel(picture.get(), 32, 24).r, 100);
    }
}

TEST_F(HqRender, CancelAfterTheStartReturnsThePartialPicture) {
    Set("ShowProgress", 1);
    win32test::ClearDialogLog();
    bool beforeTheStart = false;
    win32test::ScriptDialogs({[&](HWND dialog) {
        HWND cancel = GetDlgItem(dialog, 2);
        // The modal loop may have handled the whole render before its first idle step; only a
        // press while the start report is still pending is sure to land inside the render.
        beforeTheStart = !IsWindowEnabled(cancel);
        // The worker waits in its next report while this thread does not handle it; the press
        // reaches the dialog at once, before the worker goes on.
        PumpUntil([&] { return IsWindowEnabled(cancel) != FALSE; });
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        PumpUntil([&] { return RenderOver(dialog); });
    }});
    PicturePtr picture(OxRenderHighQuality(nullptr, scene_, 64, 48, 1, 0));
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(win32test::DialogLog().size(), 1u);
    EXPECT_EQ(win32test::DialogLog()[0].result, IDOK);
    EXPECT_EQ(Pixel(picture.get(), 0, 0), (Rgb{0, 0, 255}));  // the first pixel was done
    if (beforeTheStart) {
        EXPECT_EQ(Pixel(picture.get(), 63, 47), (Rgb{0, 0, 0}));  // the last row never started
    }
}

// A dialog that could not be shown (DialogBoxParam answers -1) rendered nothing to return.
TEST_F(HqRender, AFailedDialogGivesNoPicture) {
    Set("ShowProgress", 1);
    win32test::ClearDialogLog();
    win32test::ScriptDialogs({[](HWND dialog) { EndDialog(dialog, -1); }});
    EXPECT_EQ(OxRenderHighQuality(nullptr, scene_, 64, 48, 1, 0), nullptr);
    ASSERT_EQ(win32test::DialogLog().size(), 1u);
    EXPECT_EQ(win32test::DialogLog()[0].result, -1);
    EXPECT_EQ(scene_->ViewportWidth(), 64);
}

// Adaptive anti-aliasing takes 13 bytes a pixel besides the picture: 12000 x 12000 does not fit in
// 1.8 GB of address space. The request answers 0 and the engine renders the next one. In a child
// process with a limit on its address space, which the address sanitizer's shadow memory cannot
// live with.
TEST_F(HqRender, ARequestTooLargeForTheMemoryAnswersNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not go together";
#else
    Set("AA", 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never returns into the test runner, whatever is thrown.
        try {
            const rlimit limit{1800ull << 20, 1800ull << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(10);
            if (OxRenderHighQuality(nullptr, scene_, 12000, 12000, 1, kOxHqNoDialog))
                _exit(11);
            TPicture* next = OxRenderHighQuality(nullptr, scene_, 40, 30, 1, kOxHqNoDialog);
            if (!next || OxPictureWidth(next) != 40)
                _exit(12);
            next->Release();
            _exit(scene_->ViewportWidth() == 64 ? 0 : 13);
        } catch (...) {
            _exit(14);
        }
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// Cancel (as the Escape key sends it) before the start report changes nothing: the render runs
// to its end. The dialog is modeless here so that this thread holds the worker at its start
// report for as long as it handles nothing.
TEST_F(HqRender, CancelWhilePreparingChangesNothing) {
    PicturePtr picture(OxNewPictureSized(64, 48, false));
    TRayTracer tracer(scene_, picture.get(), 0);
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kOxHqDialog), nullptr,
                                     HqRenderDlgProc, reinterpret_cast<LPARAM>(&tracer));
    ASSERT_NE(dialog, nullptr);
    while (!tracer.Prepared())
        std::this_thread::yield();
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDCANCEL)));
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PumpUntil([&] { return RenderOver(dialog); });
    EXPECT_FALSE(tracer.Cancelled());
    EXPECT_EQ(Pixel(picture.get(), 63, 47), (Rgb{0, 0, 255})) << "the last row was rendered";
    DestroyWindow(dialog);
    if (tracer.WorkerThread().joinable())
        tracer.WorkerThread().join();
    EXPECT_EQ(tracer.Worker(), nullptr);
}

// The progress dialog with the worker's end report held back while the test's clicks are not
// done: a click pumps messages, and a render that ended between two clicks would find the box
// checked and close the dialog under the test.
struct HeldEndReport {
    bool holding = true;
    bool held = false;
    WPARAM wparam = 0;
};
HeldEndReport* g_heldEnd = nullptr;
constexpr WORD kEndReport = 357;  // the command the worker sends when the render is over

INT_PTR HoldingDlgProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COMMAND && LOWORD(wparam) == kEndReport && g_heldEnd && g_heldEnd->holding) {
        g_heldEnd->held = true;
        g_heldEnd->wparam = wparam;
        return TRUE;
    }
    return HqRenderDlgProc(dialog, msg, wparam, lparam);
}

TEST_F(HqRender, CloseOnFinishIsStored) {
    // A tracer without dialog mode leaves the check box to the user; its clicks are stored.
    PicturePtr picture(OxNewPictureSized(64, 48, false));
    TRayTracer tracer(scene_, picture.get(), 0);
    HeldEndReport end;
    g_heldEnd = &end;
    win32test::ScriptDialogs({[&](HWND dialog) {
        HWND box = GetDlgItem(dialog, 358);
        EXPECT_TRUE(IsWindowEnabled(box));
        EXPECT_NE(IsDlgButtonChecked(dialog, 358), BST_CHECKED);
        win32test::Click(box);
        EXPECT_EQ(SettingsReadInt("Render", "HQ_Close", 0), 1);
        win32test::Click(box);
        EXPECT_EQ(SettingsReadInt("Render", "HQ_Close", 1), 0);
        // The end report goes on now, whenever it came.
        end.holding = false;
        PumpUntil([&] { return end.held || RenderOver(dialog); });
        if (end.held)
            HqRenderDlgProc(dialog, WM_COMMAND, end.wparam, 0);
        // Without the check the dialog stays open after the render and Cancel becomes Close.
        PumpUntil([&] { return RenderOver(dialog); });
        EXPECT_EQ(Text(dialog, 2), "&Close");
        win32test::Click(GetDlgItem(dialog, 2));
    }});
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kOxHqDialog), nullptr,
                                           HoldingDlgProc, reinterpret_cast<LPARAM>(&tracer));
    g_heldEnd = nullptr;
    EXPECT_EQ(result, 0);
    if (tracer.WorkerThread().joinable())
        tracer.WorkerThread().join();
    EXPECT_EQ(tracer.Worker(), nullptr);
}

TEST_F(HqRender, CancelledAtRandomRows) {
    Set("ShowProgress", 1);
    std::mt19937 random(53);
    for (int run = 0; run < 50; ++run) {
        const int stopAt = static_cast<int>(random() % 100);
        SCOPED_TRACE(stopAt);
        win32test::ScriptDialogs({[&](HWND dialog) {
            PumpUntil([&] { return RenderOver(dialog) || std::atoi(Text(dialog, 354).c_str()) >= stopAt; });
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            PumpUntil([&] { return RenderOver(dialog); });
        }});
        PicturePtr picture(OxRenderHighQuality(nullptr, scene_, 64, 48, 1, 0));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(Pixel(picture.get(), 0, 0), (Rgb{0, 0, 255}));
    }
}

}  // namespace
