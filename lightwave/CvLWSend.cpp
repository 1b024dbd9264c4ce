// Sending the current object to the paint application: the selected triangles of the foreground
// layers become an exchange model with one material per surface, saved as the paint project
// "lightwave.tsr"; the application is then asked to load it. Patches are frozen and polygons
// tripled for the scan, and both changes are undone afterwards.
#include "CvLWSend.h"

#include "CvCommon.h"
#include "CvI8N.h"
#include "CvLWEdit.h"
#include "CvLWPaths.h"
#include "CvMaterial.h"
#include "CvModel.h"
#include "CvPaintAppLink.h"
#include "CvPolygon.h"
#include "ModelIO.h"
#include "UIString.h"
#include "printable.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr char kExchangeName[] = "lightwave.tsr";
// The crease angle the model's normals are smoothed with.
constexpr double kSmoothing = 0.4;

struct SendState {
    CvModel* model = nullptr;
    LWMonitor* monitor = nullptr;
    // Materials made for surfaces the object's surface list lacks, by surface name.
    std::map<std::string, int> unlisted;
};

SendState& Send() {
    static SendState state;
    return state;
}

int ColourByte(double c) {
    return std::clamp(static_cast<int>(c * 255.0), 0, 255);
}

// Undoes the tripling, then the freezing.
void UndoPreparation(int bigPolygons, int patches) {
    if (bigPolygons > 0)
        CvLWRunCommand("UNDO");
    if (patches > 0)
        CvLWRunCommand("UNDO");
}

// A polygon whose surface is not in the object's surface list would go out with no material,
// which the project's readers refuse: it gets a material of its own, named after the surface,
// after the listed ones. Polygons of the same surface share it.
int UnlistedSurfaceMaterial(const char* surface) {
    SendState& s = Send();
    const std::string name = surface ? surface : "";
    auto known = s.unlisted.find(name);
    if (known != s.unlisted.end())
        return known->second;
    const int index = s.model->GetMaterialCount();
    CvMaterial* material = s.model->GetMaterial(index, /*create=*/1);
    if (!material)
        return -1;
    material->SetName(name.c_str());
    s.unlisted.emplace(name, index);
    return index;
}

}  // namespace

int CvLWSendPolygon(void*, const LWPolygonInfo* polygon) {
    SendState& s = Send();
    if (s.monitor)
        s.monitor->step(s.monitor->data, 1);
    if (!(polygon->flags & 1) || polygon->type != kLWPolyFace || polygon->numPnts != 3 || !s.model)
        return 0;
    const CvLWProjection* projection = nullptr;
    try {
        projection = &CvLWPolygonProjection(polygon);
    } catch (...) {
        CvLWErrorState = 1;
        return 1;
    }
    CvLWSelectProjectionMap(*projection);
    const int axis = CvLWProjectionAxis(polygon, *projection);
    LWMeshEditOp* edit = CvLWCurrentEdit();
    CvPolygon face;
    face.SetCornerCount(3);
    for (int i = 0; i < 3; ++i) {
        const LWPointInfo* point = edit->pointInfo(edit->state, polygon->points[i]);
        const double* p = point ? point->position : nullptr;
        float uv[2];
        CvLWPointUV(polygon, i, *projection, axis, uv);
        // Model corners run the other way round, with z negated and v counted from the top.
        face.Positions()[2 - i] = p ? CvVector3(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                                static_cast<float>(-p[2]))
                                    : CvVector3();
        face.U()[2 - i] = uv[0];
        face.V()[2 - i] = 1.0f - uv[1];
    }
    face.groupId = projection->index >= 0 ? projection->index : UnlistedSurfaceMaterial(polygon->surface);
    s.model->SetCurrentPart(polygon->layerNum);
    s.model->AddFace(&face);
    return 0;
}

int CvLWBuildSendModel(CvModel* model) {
    const CvLWGlobals& g = CvLWGlobal();
    CvLWBeginEdit();
    CvLWForgetProjections();
    Send().model = model;
    Send().unlisted.clear();
    const std::vector<LWSurfaceID> surfaces = CvLWObjectSurfaces();
    for (size_t k = 0; k < surfaces.size(); ++k) {
        CvMaterial* m = model->GetMaterial(static_cast<int>(k), /*create=*/1);
        if (!m)
            break;
        const char* name = g.surfaces->name(surfaces[k]);
        m->SetName(name ? name : "");
        if (const double* c = g.surfaces->getColour(surfaces[k], "BaseColor"))
            m->SetDiffuseColour(ColourByte(c[0]) << 16 | ColourByte(c[1]) << 8 | ColourByte(c[2]));
        for (const CvLWChannel& channel : kCvLWChannels) {
            LWTextureID texture = g.surfaces->getTexture(surfaces[k], channel.lightwave);
            LWTLayerID layer = texture ? g.textures->firstLayer(texture) : nullptr;
            LWImageID image = nullptr;
            if (layer)
                g.textures->getParam(layer, kLWTxtImage, &image);
            const char* file = image ? g.images->filename(image, 0) : nullptr;
            if (file)
                m->SetChannelFile(channel.material, UIString(file));
        }
    }
    SendState& s = Send();
    if (!s.monitor)
        s.monitor = g.monitors->create("Sending", "Geometry");
    LWMeshEditOp* edit = CvLWCurrentEdit();
    if (edit) {
        const int count = edit->polyCount(edit->state, kLWLayersForeground, kLWCountSelected);
        if (s.monitor)
            s.monitor->init(s.monitor->data, static_cast<unsigned>(std::max(count, 0)));
        edit->polyScan(edit->state, CvLWSendPolygon, edit, kLWLayersForeground);
    }
    if (s.monitor) {
        s.monitor->done(s.monitor->data);
        g.monitors->destroy(s.monitor);
        s.monitor = nullptr;
    }
    for (int i = 0; i < model->GetPartCount(); ++i)
        model->SetPartName(i, ("Layer" + std::to_string(i)).c_str());
    model->SmoothAllNormals(kSmoothing);
    s.model = nullptr;
    CvLWEndEdit();
    return 1;
}

void CvLWPaintButton(LWControlID, void*) {
    CvLWRunAction([] {
        CvLWBeginEdit();
        CvLWScanCount();
        CvLWEndEdit();
        if (CvLWErrorState == 1) {
            CvLWShowInfo("LW_TSRA_SaveObjNow_line1", "LW_TSRA_SaveObjNow_line2");
            return;
        }
        if (CvLWErrorState != 0)
            return;
        const int patches = CvLWScanCounts().patches;
        if (patches > 0)
            CvLWRunCommand("FREEZECURVES");
        CvLWBeginEdit();
        CvLWScanCount();
        CvLWEndEdit();
        const int bigPolygons = CvLWScanCounts().bigPolygons;
        if (bigPolygons > 0)
            CvLWRunCommand("TRIPLE");

        auto model = std::make_unique<CvModel>();
        CvLWBuildSendModel(model.get());
        // Every file of this send goes through the folder opened here: a link put in place of the
        // folder's name meanwhile cannot send the model, or the log naming it, anywhere else.
        CvLWExchangeFolder folder;
        std::string error;
        bool created = false;
        if (!folder.Open(&error) || !folder.PrepareFile(kExchangeName, &created, &error)) {
            // The error names the exchange folder as the registry holds it, which others write.
            CvDebugLog(("Talon: " + printable::Line(error) + "\n").c_str());
            model.reset();
            UndoPreparation(bigPolygons, patches);
            CvLWShowInfo("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2");
            return;
        }
        // The application must never load a missing or stale file: only a saved project is sent.
        // The file names itself as the application finds it; it is written through the descriptor.
        const UIString target(folder.PathOf(kExchangeName).c_str());
        const UIString named(folder.NameOf(kExchangeName).c_str());
        const int saved = ModelIOSave(model.get(), target, "TSR", "", nullptr, const_cast<UIString*>(&named));
        model.reset();
        if (!saved && created)
            (void)folder.RemoveFile(kExchangeName, &error);  // the empty file made for the save
        const int removed = saved ? folder.RemoveFile(CvLWPathListFile(kExchangeName), &error) : 0;
        UndoPreparation(bigPolygons, patches);
        if (!saved || !removed) {
            CvLWShowInfo("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2");
            return;
        }
        if (CvLWErrorState != 0)
            return;
        CvPaintAppLink link;
        uint32_t id = 0;
        if (!folder.WriteLogFile(&id, kExchangeName, &error)) {
            CvLWShowInfo("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2");
            return;
        }
        link.SetRequestValue(id);
        if (link.EnsureRunning()) {
            link.BringToFront();
            link.RequestLoad();
        } else {
            CvLWShowErrorPanel("LW_TSRA_OpenErr1_line1", "LW_TSRA_OpenErr1_line2");
        }
    });
}
