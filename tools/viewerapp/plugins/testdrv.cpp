// testdrv.oxd: a render-driver plug-in. At start it registers the viewport renderer "test_driver";
// asked for that name it makes a driver whose version is "driverversion N" of its text file (135 by
// default); asked for the OpenGL configuration object it makes one whose vendor text is "vendor T".
// Every driver operation the engine calls is logged as 1000 + its position.
#include <cstring>

#include "ox_api.h"
#include "ox_driver.h"
#include "plugin_script.h"

namespace {

std::string g_base;
std::multimap<std::string, std::string> g_script;

class RecordingDriver final : public ox_DRIVER {
public:
    int Destroy() override {
        plugin_script::Log(g_base, 1001);
        delete this;
        return 1;
    }
    const char* GetName() override { return "test_driver"; }
    int GetVersion() override { return std::stoi(plugin_script::Value(g_script, "driverversion", "135")); }
    int Query(int) override { return 0; }
    int GetInfoText(char16_t* buffer, int) override {
        if (buffer)
            buffer[0] = 0;
        return 1;
    }
    int DrawMesh(ox_MESH*, const ox_DRAWPARAMS*) override { return 0; }
    int Reset() override { return 1; }
    int Attach(HWND window, ox_SCENE* scene) override {
        header.window = window;
        header.scene = scene;
        return 1;
    }
    int Resize(int, int) override { return 1; }
    int MoveTo(int, int) override { return 0; }
    int Lock(int) override { return 1; }
    int ClearBackground(COLORREF) override { return 1; }
    int Present(HDC, const RECT*) override { return 1; }
    int DrawLines(const POINT*, int, COLORREF) override { return 0; }
    int FillPolygon(const POINT*, int, COLORREF, int) override { return 0; }
    int DrawVertexCrosses(ox_MESH*, COLORREF) override { return 0; }
    int DrawVertices(ox_MESH*, COLORREF) override { return 0; }
    int DrawVerticesColored(ox_MESH*) override { return 0; }
    int DrawLitVertices(ox_MESH*) override { return 0; }
    int DrawWireframe(ox_MESH*, COLORREF, int) override { return 0; }
    int DrawWireframeClipped(ox_MESH*, COLORREF, int) override { return 0; }
    int DrawMeshClipped(ox_MESH*, const ox_DRAWPARAMS*) override { return 0; }
    int DrawCurves(ox_MESH*) override { return 0; }
    int SetDepthBias(int) override { return 0; }
    int LoadTexture(TPicture*, int, int) override { return 1; }
    int BlendBitmap(int, int, int, int, HBITMAP, int, int, float) override { return 0; }
    int FrameStage(int) override { return 1; }
    int SetBackgroundPicture(TPicture*) override { return 0; }
    int Notify(int code, void*) override {
        plugin_script::Log(g_base, 1035 * 100 + code);
        return 0;
    }
    int DrawMarkers(ox_MESH*, const float*, int, const COLORREF*) override { return 0; }
    int DrawSpriteQuad(ox_SPRITE*) override { return 0; }
};

class Config final : public plugin_script::Counted<ox_GLCONFIG> {
public:
    int ConfigureDisplay() override { return 0; }
    int GetVendorText(char* buffer, int size) override {
        std::string vendor = plugin_script::Value(g_script, "vendor");
        if (!buffer || size <= 0 || vendor.empty())
            return 0;
        std::strncpy(buffer, vendor.c_str(), static_cast<size_t>(size) - 1);
        buffer[size - 1] = 0;
        return 1;
    }
};

}  // namespace

extern "C" intptr_t OxDLLFunc(int command, void* p1, void* p2) {
    plugin_script::Received(reinterpret_cast<const void*>(&OxDLLFunc), command, g_base, g_script);
    switch (command) {
    case kOxCmdVersion:
        return kOxApiVersion;
    case kOxCmdStart:
        static_cast<OX_API*>(p1)->RegisterExtension(static_cast<HMODULE>(p2), "test_driver", 16, u"Test driver");
        return kOxStartAccepted;
    case kOxCmdCreateObject: {
        const char* name = static_cast<const char*>(p1);
        if (std::strcmp(name, "test_driver") == 0)
            return reinterpret_cast<intptr_t>(static_cast<ox_DRIVER*>(new RecordingDriver));
        if (std::strcmp(name, kOxGLConfigName) == 0)
            return reinterpret_cast<intptr_t>(static_cast<ox_GLCONFIG*>(new Config));
        return 0;
    }
    default:
        return 0;
    }
}
