/*
 * Read and edit helpers for a media project, shared by the paint application's reports and
 * commands. They walk the project's models with GetNextModel(nullptr) then GetNextModel(previous),
 * and take its first shader the same way. SummariseProject builds its line from CountFaces,
 * FirstUV and FirstShaderColour. MoveUVs and RecolourFirstShader change the project in place and
 * touch what they changed. MakeSampleProject builds a one-card project to run these against.
 */
#include "PaintScene.h"

#include "CvActor.h"
#include "CvMesh.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "MediaProject.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "printable.h"

#include <charconv>
#include <string>

// Fixed notation with three decimals, so 0.5 prints as "0.500" and 1 as "1.000".
static std::string Number(double value) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return std::string(buffer, r.ptr);
}

static int CountFaces(MediaProject& project, int* models) {
    int faces = 0;
    *models = 0;
    // Each model adds one to *models and its polygon count to the total; a project without models
    // gives 0 and 0.
    for (CvModel* m = project.GetNextModel(nullptr); m; m = project.GetNextModel(m)) {
        ++*models;
        faces += m->GetPolygonCount();
    }
    return faces;
}

int FirstUV(MediaProject& project, float* u, float* v) {
    for (CvModel* m = project.GetNextModel(nullptr); m; m = project.GetNextModel(m)) {
        CvFaceCursor cursor;
        CvPolygonLite face;
        // A model whose first face cannot be had, or has no corners, is skipped in favour of the
        // next one.
        if (m->FirstFace(&cursor) && m->GetFaceLite(cursor, &face) && face.GetCornerCount() > 0) {
            *u = face.U()[0];
            *v = face.V()[0];
            return 1;
        }
    }
    return 0;
}

int FirstShaderColour(MediaProject& project, double* r, double* g, double* b) {
    Shader* shader = project.GetNextShader(nullptr);
    double a = 0;
    return shader && shader->GetRootNode()->GetColor("DiffuseColor", r, g, b, &a) ? 1 : 0;
}

std::string SummariseProject(MediaProject& project) {
    int models = 0;
    const int faces = CountFaces(project, &models);
    std::string text = "models " + std::to_string(models) + " faces " + std::to_string(faces);
    float u = 0, v = 0;
    text += FirstUV(project, &u, &v) ? " uv " + Number(u) + "," + Number(v) : " uv -";
    // A shader read from a cv3 file keeps its name in its root's "Name" text.
    Shader* shader = project.GetNextShader(nullptr);
    UIString name;
    // When the root has no "Name" text, the shader's own name text is used; when neither exists
    // the line shows "-".
    if (shader && !shader->GetRootNode()->GetUIText("Name", name) && shader->GetNameText())
        name.Assign(shader->GetNameText());
    text += " shader ";
    text += name.Length() > 0 ? printable::Line(name.Text()) : "-";  // a peer's name, escaped
    double r = 0, g = 0, b = 0;
    text += FirstShaderColour(project, &r, &g, &b) ? " colour " + Number(r) + "," + Number(g) + "," + Number(b)
                                                   : " colour -";
    return text;
}

int MoveUVs(MediaProject& project, float du, float dv) {
    int moved = 0;
    // One polygon record is reused for every face; GetPolygon refills it before each use.
    CvPolygon face;
    for (CvModel* m = project.GetNextModel(nullptr); m; m = project.GetNextModel(m)) {
        for (int p = 0; p < m->GetPartCount(); ++p) {
            CvMesh* mesh = m->GetPart(p);
            if (!mesh)
                continue;
            for (int i = 0; i < mesh->GetFaceCount(); ++i) {
                // A face that cannot be read is skipped: it is not written back and its corners
                // are not counted.
                if (!mesh->GetPolygon(i, &face))
                    continue;
                for (int c = 0; c < face.GetCornerCount(); ++c) {
                    face.U()[c] += du;
                    face.V()[c] += dv;
                    // The record comes back without edge weights; keep the mesh's creases.
                    const float weight = mesh->GetCornerEdgeWeight(i, c);
                    // A negative weight from the mesh is written back as 1.0.
                    face.EdgeWeights()[c] = weight < 0 ? 1.0f : weight;
                }
                mesh->SetPolygon(i, &face);
                // Corners, not faces, are counted: the sample card moved once gives 4.
                moved += face.GetCornerCount();
            }
        }
        // Every model is touched, including one with no parts or faces.
        m->TouchAll();
    }
    return moved;
}

int RecolourFirstShader(MediaProject& project, double r, double g, double b) {
    Shader* shader = project.GetNextShader(nullptr);
    if (!shader)
        return 0;
    // The alpha is always set to 1.0, whatever it was before.
    shader->GetRootNode()->SetColor("DiffuseColor", r, g, b, 1.0);
    shader->Touch();
    return 1;
}

std::unique_ptr<MediaProject> MakeSampleProject() {
    auto scene = std::make_unique<CvScene>();
    auto shader = std::make_unique<Shader>("Paint");
    shader->GetRootNode()->SetUIText("Name", UIString("Paint"));  // the name a cv3 file keeps
    shader->GetRootNode()->SetColor("DiffuseColor", 0.5, 0.5, 0.5, 1.0);
    // The raw pointer is taken before ownership passes to the scene; the face below refers to it,
    // and the scene keeps it alive.
    Shader* paint = shader.get();
    scene->AddShader(std::move(shader));

    auto model = std::make_unique<CvModel>();
    model->GetASCIIName() = "Card";
    CvPolygon face;
    face.SetCornerCount(4);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        face.Positions()[i] = CvVector3(corners[i][0], corners[i][1], 0);
        face.U()[i] = corners[i][0];
        face.V()[i] = corners[i][1];
    }
    face.shader = paint;
    model->AddFace(&face);
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    // The actor refers to the model by pointer while the scene takes ownership on the next line.
    actor->SetModel(model.get());
    scene->AddModel(std::move(model));
    scene->AddActor(std::move(actor));

    std::unique_ptr<MediaProject> project = MediaProject::Create();
    // When Create gives no project, the scene is destroyed with this function and null is
    // returned.
    if (project)
        project->AddScene(std::move(scene));
    return project;
}
