// Opening, filling and applying the scene export sheet of the plug-in (its scene page, its object
// page and the engine's pages it adds), beside the sheet the engine shows for a 3D type without
// pages of its own (the engine's transform and materials pages), each run through scripted dialogs
// that visit every page and press OK. Prints the time per page of both and their ratio.
// 1,000 sheets each; 50 when CORVANE_BENCH_SMALL is set.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "commctrl.h"
#include "lwo_module.h"
#include "lwo_pages.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_filetypes.h"
#include "ox_init.h"
#include "ox_plugins.h"
#include "ox_propsheet.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_sheet.h"
#include "ox_text.h"
#include "win32_testing.h"
#include "win32_ui_testing.h"

namespace {

// Every page of the sheet is shown once (which creates and fills it), then OK applies them all.
std::vector<win32test::DialogStep> VisitAndApply() {
    return {[](HWND sheet) {
        const auto count = static_cast<int>(SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i)
            PropSheet_SetCurSel(sheet, nullptr, i);
        PropSheet_PressButton(sheet, PSBTN_OK);
    }};
}

// Seconds per page of `runs` sheets made by fill.
template <typename Fill>
double SecondsPerPage(ox_FILETYPE_RECORD* type, int runs, Fill fill) {
    int pages = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        TOxPropSheet sheet(nullptr, type, /*import=*/false, /*onStack=*/true);
        win32test::ScriptDialogs(VisitAndApply());
        fill(sheet);
        pages += sheet.GetPageCount();
        sheet.ClearPages();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return pages ? took.count() / pages : 0;
}

}  // namespace

int main() {
    // Whatever registry was read before is forgotten: the engine's own file is read.
    win32test::ForgetRegistry();
    std::string folder;
    OX_API* api = StartBenchEngine("lwo-pages-bench", {kLwofmtPlugin},
                                   "Software\\Corvane Ltd\\LwoPagesBench", &folder);
    int status = 1;
    ox_FILETYPE_RECORD* lws = api ? OxFindFileType(kLwsTypeId, 0) : nullptr;
    ox_FILETYPE_RECORD* lwo = api ? OxFindFileType(kLwoTypeId, 0) : nullptr;
    HMODULE module = nullptr;
    for (ox_PLUGIN* plugin : OxPlugins())
        if (plugin->path.find(u"Lwofmt") != std::u16string::npos)
            module = plugin->module;
    if (lws && lwo && module) {
        // The plug-in's code linked into the program shows the loaded plug-in's resources.
        LwoSetApi(api, module);
        const int runs = Small() ? 50 : 1000;
        const double ours = SecondsPerPage(lws, runs, [](TOxPropSheet& sheet) { LwsExportPages(&sheet); });
        const double engine = SecondsPerPage(lwo, runs, [](TOxPropSheet& sheet) {
            sheet.AddTransformPage(0);
            sheet.AddMaterialPage(0);
            sheet.Run();
        });
        std::printf("scene export sheet: %.1f us per page; engine's own pages: %.1f us per page; time ratio ours / engine's %.2f (goal <= 1.5)\n",
                    ours * 1e6, engine * 1e6, engine > 0 ? ours / engine : 0.0);
        LwoSetApi(nullptr, nullptr);
        status = 0;
    } else {
        std::fprintf(stderr, "the engine or the plug-in did not start\n");
    }
    win32test::ScriptDialogs({});
    StopBenchEngine(folder);
    win32test::ForgetRegistry();
    return status;
}
