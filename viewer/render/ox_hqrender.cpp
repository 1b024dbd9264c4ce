/*
 * Runs the ray tracer for one picture of a requested size and, by default, shows its progress in a
 * modal dialog. OxRenderHighQuality sets the scene's viewport to that size, makes a 24-bit
 * picture, and either renders on the calling thread or opens the dialog. The dialog's init starts
 * HqRenderWorker on a thread. The tracer reports the start with WM_USER + 100, and the worker
 * reports the end with control 357 before clearing its handle. FinishWorker then waits for that
 * handle while letting sent messages through, joins the thread, and the viewport size is put back.
 */
#include "ox_hqrender.h"

#include "commctrl.h"
#include "ox_lng.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_raytracer.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"

#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr char kRaySection[] = "Render\\VistaraRay";
constexpr char kRenderSection[] = "Render";

// Control ids of the dialog resource. 2 is the standard Cancel id, which is also what Escape
// sends.
enum : int {
    kIdCancel = 2,
    kIdList = 355,
    kIdDone = 357,
    kIdCloseOnFinish = 358,
    kIdStatus = 359,
};

// Null before WM_INITDIALOG has stored the tracer, and null again after RenderDone clears it.
TRayTracer* TracerOf(HWND dialog) { return reinterpret_cast<TRayTracer*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Appends a row of label and value to the settings list.
void AddRow(HWND list, const char16_t* label, const char16_t* value) {
    // The list view takes non-const text, so label and value are copied into local buffers of 128
    // characters.
    char16_t labelBuffer[128], valueBuffer[128];
    OxCopyBounded(labelBuffer, 128, label ? label : u"");
    OxCopyBounded(valueBuffer, 128, value ? value : u"");
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    // The insert position is the current item count, so rows keep the order of the calls. A failed
    // insert (negative row) adds no value column.
    item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = labelBuffer;
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0)
        return;
    LVITEMW sub = {};
    sub.iSubItem = 1;
    sub.pszText = valueBuffer;
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
}

void AddColumn(HWND list, int index, int textId, int width) {
    char16_t text[64];
    OxCopyBounded(text, 64, LngText(textId));
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = width;
    column.pszText = text;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

const char16_t* OnOff(bool on) { return LngText(on ? 500 : 501); }

void InitDialog(HWND dialog, TRayTracer* tracer) {
    LngTranslateWindow(dialog, nullptr);
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(tracer));
    tracer->SetDialog(dialog);
    HWND list = GetDlgItem(dialog, kIdList);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    AddColumn(list, 0, 508, 100);
    AddColumn(list, 1, 509, 200);
    char16_t value[64];
    ox_SCENE* scene = tracer->Scene();
    if (!LngFormatW(value, 64, 510, scene ? scene->ViewportWidth() : 0, scene ? scene->ViewportHeight() : 0))
        value[0] = 0;
    AddRow(list, LngText(511), value);
    // Three forms: off, adaptive, or a fixed grid written as columns x rows, e.g. 3x3.
    if (!tracer->AntiAliasing()) {
        AddRow(list, LngText(513), LngText(501));
    } else if (tracer->Adaptive()) {
        AddRow(list, LngText(513), LngText(512));
    } else {
        char grid[32];
        std::snprintf(grid, sizeof grid, "%dx%d", tracer->GridColumns(), tracer->GridRows());
        AddRow(list, LngText(513), OxToWide(grid).c_str());
    }
    // The handle is set before the thread starts, so that the worker's clearing it is its last word.
    tracer->SetWorker(reinterpret_cast<HANDLE>(tracer));
    tracer->WorkerThread() = std::thread(HqRenderWorker, tracer);
    // In dialog mode the box is forced on and greyed, so the dialog always closes at the end.
    const bool close = tracer->DialogMode() || SettingsReadInt(kRenderSection, "HQ_Close", 0) != 0;
    CheckDlgButton(dialog, kIdCloseOnFinish, close ? BST_CHECKED : BST_UNCHECKED);
    if (tracer->DialogMode())
        EnableWindow(GetDlgItem(dialog, kIdCloseOnFinish), FALSE);
}

void RenderStarted(HWND dialog, TRayTracer* tracer) {
    HWND list = GetDlgItem(dialog, kIdList);
    const TRaySettings& s = tracer->Settings();
    AddRow(list, LngText(502), OnOff(s.reflection != 0));
    AddRow(list, LngText(503), OnOff(s.refraction != 0));
    AddRow(list, LngText(504), OnOff(s.shadows != 0));
    // Tiling counts as on only when both tile counts are positive.
    AddRow(list, LngText(505), OnOff(tracer->TileColumns() > 0 && tracer->TileRows() > 0));
    // The structure waits for the first secondary ray; a render prepared well has it at hand.
    AddRow(list, LngText(506), OnOff(tracer->PreparedWell()));
    AddRow(list, LngText(507), OnOff(s.showHidden != 0));
}

void RenderDone(HWND dialog, TRayTracer* tracer) {
    char16_t text[128];
    // Elapsed is in milliseconds: 12500 shows as 12.5 seconds.
    if (LngFormatW(text, 128, 514, static_cast<double>(tracer->Elapsed()) * 0.001))
        SetDlgItemTextW(dialog, kIdStatus, text);
    if (tracer->Cancelled() || IsDlgButtonChecked(dialog, kIdCloseOnFinish) == BST_CHECKED) {
        EndDialog(dialog, IDOK);
        return;
    }
    // Clearing the stored tracer makes the next Cancel press take the no-tracer branch and end the
    // dialog with 0. The relabelled button says so.
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    SetDlgItemTextW(dialog, kIdCancel, LngText(400));
}

// Waits for the worker while still handling what it sends to this thread; a worker whose dialog is
// gone is asked to stop first.
void FinishWorker(TRayTracer* tracer) {
    std::thread& worker = tracer->WorkerThread();
    if (!worker.joinable())
        return;
    // A non-null handle means the worker has not yet finished, so it is cancelled before the wait.
    if (tracer->Worker())
        tracer->Cancel();
    while (tracer->Worker()) {
        MSG msg;
        // The worker's SendMessage blocks until this thread handles it, and PeekMessage delivers
        // pending sent messages. This loop is therefore what lets the worker reach its last step.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
    worker.join();
}

}  // namespace

DWORD HqRenderWorker(TRayTracer* tracer) {
    tracer->Render();
    // SendMessage, not PostMessage: the handle is cleared only after the dialog has handled the
    // done report, so FinishWorker never joins before that.
    SendMessageW(tracer->Dialog(), WM_COMMAND, MAKEWPARAM(kIdDone, 0), 0);
    tracer->SetWorker(nullptr);
    return 0;
}

INT_PTR HqRenderDlgProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        if (auto* tracer = reinterpret_cast<TRayTracer*>(lparam))
            InitDialog(dialog, tracer);
        return TRUE;
    case WM_USER + 100:
        if (TRayTracer* tracer = TracerOf(dialog))
            RenderStarted(dialog, tracer);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case kIdCancel: {
            TRayTracer* tracer = TracerOf(dialog);
            if (!tracer) {
                EndDialog(dialog, 0);
            } else if (tracer->Prepared() && tracer->Worker() && IsWindowEnabled(GetDlgItem(dialog, kIdCancel))) {
                // The button stays disabled until the start report: the tracer counts as prepared
                // from the first step of its preparation, and Escape sends Cancel whatever the
                // button's state, so a press before the start must change nothing.
                tracer->Cancel();
            }
            return TRUE;
        }
        case kIdDone:
            if (TRayTracer* tracer = TracerOf(dialog))
                RenderDone(dialog, tracer);
            return TRUE;
        case kIdCloseOnFinish:
            // The box's state is remembered at once, so the next render starts with it.
            SettingsWriteInt(kRenderSection, "HQ_Close", IsDlgButtonChecked(dialog, kIdCloseOnFinish) == BST_CHECKED);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

TPicture* OxRenderHighQuality(HWND view, ox_SCENE* scene, int width, int height, int renderer, uint32_t flags) {
    // Refused before anything changes. The viewport size is kept so it can be put back on every
    // later path.
    if (!scene || width <= 0 || height <= 0)
        return nullptr;
    const int keptWidth = scene->ViewportWidth(), keptHeight = scene->ViewportHeight();
    if (width != keptWidth || height != keptHeight)
        scene->SetViewportSize(width, height, 1);
    TPicture* picture = OxNewPictureSized(width, height, false);
    int rendered = 0;
    if (picture) {
        auto tracer = std::make_unique<TRayTracer>(scene, picture, renderer == 2);
        scene->BeginUpdate();
        // 0x20 wins over 0x40; with neither, the ShowProgress setting decides, and it is on by
        // default. E.g. flags 0x60 show the dialog, while 0x40 alone renders on this thread.
        const bool dialog = (flags & kOxHqShowDialog) ||
                            (!(flags & kOxHqNoDialog) && SettingsReadInt(kRaySection, "ShowProgress", 1) != 0);
        if (tracer->Refused()) {
            rendered = 0;
        } else if (dialog) {
            tracer->SetDialogMode(true);
            const INT_PTR shown = DialogBoxParamW(OxEngineModule(), MAKEINTRESOURCEW(kOxHqDialog), view,
                                                  HqRenderDlgProc, reinterpret_cast<LPARAM>(tracer.get()));
            // Runs after the modal loop returns and before the tracer is destroyed, so the worker
            // never outlives the object it renders with.
            FinishWorker(tracer.get());
            // No dialog means no render ran; a render that could not have its memory drew nothing.
            rendered = shown != -1 && !tracer->Refused() ? 1 : 0;
        } else {
            rendered = tracer->Render();
        }
        // EndUpdate pairs with the BeginUpdate above on every path through the branches.
        scene->EndUpdate();
        tracer.reset();
    }
    if (scene->ViewportWidth() != keptWidth || scene->ViewportHeight() != keptHeight)
        scene->SetViewportSize(keptWidth, keptHeight, 1);
    // An unrendered picture is released here, so the caller gets either a rendered picture to own
    // or null.
    if (!rendered && picture) {
        picture->Release();
        picture = nullptr;
    }
    return picture;
}
