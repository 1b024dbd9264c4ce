// The SDK calls on the scene.
#include "si_internal.h"

#include <cmath>
#include <cstring>
#include <thread>

namespace siimpl {

namespace {

// Captured during this translation unit's static initialization, so the thread that runs that
// initialization is the only one whose calls go ahead; a call from any other thread is refused
// with SAA_ERR_THREAD.
const std::thread::id g_mainThread = std::this_thread::get_id();

// XORed with an element id to form the check word of each record; Lookup rejects a record whose
// fourth word does not equal its third word XOR this constant.
constexpr uint32_t kCheck = 0x5AA5C3E1;

// The call's bookkeeping: the thread check, a scripted failure, and the log entry of its result.
class Call {
public:
    // The thread test runs first, so a call from another thread never consumes a scripted failure
    // and is never added to the call log.
    explicit Call(const char* name) : name_(name) {
        Host& h = State();
        if (std::this_thread::get_id() != g_mainThread) {
            ++h.offThreadCalls;
            refused_ = SAA_ERR_THREAD;
            return;
        }
        // Only the first matching failOnce entry is erased, so listing a name twice makes its next
        // two calls fail, one entry each.
        for (auto it = h.failOnce.begin(); it != h.failOnce.end(); ++it) {
            if (*it == name) {
                h.failOnce.erase(it);
                refused_ = SAA_ERR_STATE;
                return;
            }
        }
    }
    /// Non-zero when the call must fail before it starts.
    int Refused() const { return refused_; }
    // Every return from a SAA_ entry point passes through here, so the log gets one entry per call
    // with its final code, including scripted SAA_ERR_STATE refusals, but not thread refusals.
    int Result(int code) {
        if (refused_ != SAA_ERR_THREAD)
            State().calls.push_back({name_, code});
        return code;
    }

private:
    const char* name_;
    int refused_ = 0;
};

// Declares a local named call_ in the enclosing function and returns at once if the call is
// refused; SAA_RETURN relies on that local, so each entry point starts with SAA_CALL and uses it
// once.
#define SAA_CALL(name)                 \
    Call call_(name);                  \
    if (const int r_ = call_.Refused()) \
        return call_.Result(r_);
#define SAA_RETURN(code) return call_.Result(code)

// A scene record is accepted only while its id matches the current scene id, so a record taken
// before that id changes is rejected afterwards.
bool SceneOk(const SAA_Scene* scene) {
    return scene && scene->magic == kSAASceneMagic && scene->sceneId == State().sceneId;
}

// The element a record names, of the chapter asked (0: any); null for anything else.
Element* Lookup(const SAA_Elem* e, int chapter = 0) {
    // Word 2 holds the element id and word 3 its check; ids 0 and all-ones are rejected before any
    // map lookup, and a record built by RecordOf for id 7 carries 7 in word 2 and 7 ^ kCheck in
    // word 3.
    if (!e || e->word[2] == 0 || e->word[2] == 0xFFFFFFFFu || e->word[3] != (e->word[2] ^ kCheck))
        return nullptr;
    auto it = State().elements.find(e->word[2]);
    // Word 0 must also equal the stored chapter, so a record whose chapter word was changed fails
    // even when its id and check are valid.
    if (it == State().elements.end() || static_cast<int>(e->word[0]) != it->second.chapter)
        return nullptr;
    // With a chapter asked, a real element of another chapter still yields null, which callers
    // report as SAA_ERR_ELEMENT.
    if (chapter && it->second.chapter != chapter)
        return nullptr;
    return &it->second;
}

// Uses at(), so an id missing from the element map throws std::out_of_range; callers pass only ids
// they have just read from the map, the selection or the order list.
SAA_Elem RecordOf(uint32_t id) {
    const Element& e = State().elements.at(id);
    return SAA_Elem{{static_cast<uint32_t>(e.chapter), 0, id, id ^ kCheck, 0}};
}

// The caller must give exactly the size of the list, not just enough room: with two elements, a
// count of 3 fails like a count of 1.
bool CountFits(int count, size_t have) {
    return count >= 0 && static_cast<size_t>(count) == have;
}

// Checks a triangle record against the model's open triangulation.
const Triangle* TriangleOf(const Element& model, uint32_t modelId, const SAA_Triangle& t) {
    // Word 0 is the model id, word 1 the triangulation id and word 2 the triangle index; because
    // SAA_modelGetTriangles gives each triangulation a new id, records from an earlier one fail
    // here.
    if (!model.triangulated || t.word[0] != modelId || t.word[1] != model.triangulation ||
        t.word[2] >= model.triangles.size())
        return nullptr;
    return &model.triangles[t.word[2]];
}

// Same layout as a triangle record plus word 3, the corner 0 to 2 within the triangle; the
// triangle's corner slot is mapped to the polygon's own corner list, and the triangle is returned
// through the optional pointer.
const Corner* CornerOf(const Element& model, uint32_t modelId, const SAA_SubElem& c, const Triangle** triangle) {
    if (!model.triangulated || c.word[0] != modelId || c.word[1] != model.triangulation ||
        c.word[2] >= model.triangles.size() || c.word[3] > 2)
        return nullptr;
    const Triangle& t = model.triangles[c.word[2]];
    if (triangle)
        *triangle = &t;
    return &model.polygons[static_cast<size_t>(t.polygon)].corners[static_cast<size_t>(t.corners[c.word[3]])];
}

// Checks a corner array; all corners must be good before anything is written.
bool CornersOk(const Element& model, uint32_t id, int count, const SAA_SubElem* corners) {
    // A zero count needs no array, so an empty request with a null pointer succeeds.
    if (count < 0 || (count > 0 && !corners))
        return false;
    for (int i = 0; i < count; ++i)
        if (!CornerOf(model, id, corners[i], nullptr))
            return false;
    return true;
}

// The buffer must hold the text plus its terminator, so "Cube" needs a size of at least 5; on
// failure nothing is written.
int NameOut(const std::string& text, int size, char* out) {
    if (!out || size < 0 || static_cast<size_t>(size) < text.size() + 1)
        return SAA_ERR_ARGUMENT;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return SAA_SUCCESS;
}

// A non-null get takes priority and set is then ignored; with both null the call fails with
// SAA_ERR_ARGUMENT, and a bad scene is reported as SAA_ERR_STATE rather than an argument error.
int TextureFactor(const SAA_Scene* s, const SAA_Elem* t, Factor f, float* get, const float* set) {
    if (!SceneOk(s))
        return SAA_ERR_STATE;
    Element* e = Lookup(t, SAA_CHAPTER_TEXTURE);
    if (!e)
        return SAA_ERR_ELEMENT;
    if (get) {
        *get = e->factors[f];
        return SAA_SUCCESS;
    }
    if (!set)
        return SAA_ERR_ARGUMENT;
    e->factors[f] = *set;
    return SAA_SUCCESS;
}

}  // namespace

// A function-local static, built on first use, holds all scene state shared by every call in this
// file.
Host& State() {
    static Host host;
    return host;
}

void Log(const std::string& line) {
    State().log.push_back(line);
}

// Gives other code the same record layout that Lookup accepts; the id must exist or at() throws.
SAA_Elem ElementRecord(uint32_t id) {
    return RecordOf(id);
}

}  // namespace siimpl

using namespace siimpl;

extern "C" {

// Returns the scripted initResult whenever a version string is given, whatever that string holds.
int SAA_sceneInitInternal(const char* version) {
    SAA_CALL("SAA_sceneInitInternal");
    SAA_RETURN(version ? State().initResult : SAA_ERR_ARGUMENT);
}

int SAA_dialogitemAddCallback(void* item, int event, SAA_DialogCallback callback, void* data) {
    SAA_CALL("SAA_dialogitemAddCallback");
    SAA_RETURN(AddItemCallback(item, event, callback, data));
}

// The current scene id is copied into the record, which every later call checks through SceneOk.
int SAA_sceneGetCurrent(SAA_Scene* scene) {
    SAA_CALL("SAA_sceneGetCurrent");
    if (!scene)
        SAA_RETURN(SAA_ERR_ARGUMENT);
    *scene = SAA_Scene{kSAASceneMagic, State().sceneId, {0, 0}};
    SAA_RETURN(SAA_SUCCESS);
}

// The first half of a count-then-fetch pair; SAA_selectlistGetElements needs this exact count.
int SAA_selectlistGetNbElements(const SAA_Scene* scene, int* count) {
    SAA_CALL("SAA_selectlistGetNbElements");
    if (!SceneOk(scene) || !count)
        SAA_RETURN(SAA_ERR_ARGUMENT);
    *count = static_cast<int>(State().selection.size());
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_selectlistGetElements(const SAA_Scene* scene, int count, SAA_Elem* elements) {
    SAA_CALL("SAA_selectlistGetElements");
    if (!SceneOk(scene) || !elements || !CountFits(count, State().selection.size()))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // Records keep the selection's order.
    for (size_t i = 0; i < State().selection.size(); ++i)
        elements[i] = RecordOf(State().selection[i]);
    SAA_RETURN(SAA_SUCCESS);
}

// Walks the creation order list rather than the element map, so materials come out in the order
// they were added; the list is rebuilt on each call.
static std::vector<uint32_t> Materials() {
    std::vector<uint32_t> out;
    for (uint32_t id : State().order)
        if (State().elements.at(id).chapter == SAA_CHAPTER_MATERIAL)
            out.push_back(id);
    return out;
}

int SAA_sceneGetNbMaterials(const SAA_Scene* scene, int* count) {
    SAA_CALL("SAA_sceneGetNbMaterials");
    if (!SceneOk(scene) || !count)
        SAA_RETURN(SAA_ERR_ARGUMENT);
    *count = static_cast<int>(Materials().size());
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_sceneGetMaterials(const SAA_Scene* scene, int count, SAA_Elem* materials) {
    SAA_CALL("SAA_sceneGetMaterials");
    // The list is built before the scene check, so the count test below compares against the same
    // list that is then written.
    const std::vector<uint32_t> all = Materials();
    if (!SceneOk(scene) || !materials || !CountFits(count, all.size()))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    for (size_t i = 0; i < all.size(); ++i)
        materials[i] = RecordOf(all[i]);
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_elementGetChapter(const SAA_Scene* scene, const SAA_Elem* element, int* chapter) {
    SAA_CALL("SAA_elementGetChapter");
    if (!SceneOk(scene) || !chapter)
        SAA_RETURN(SAA_ERR_ARGUMENT);
    const Element* e = Lookup(element);
    if (!e)
        SAA_RETURN(SAA_ERR_ELEMENT);
    *chapter = e->chapter;
    SAA_RETURN(SAA_SUCCESS);
}

// Each call adds a new material named "Material" with diffuse 0.7, 0.7, 0.7 and returns its
// record.
int SAA_materialCreate(const SAA_Scene* scene, SAA_Elem* material) {
    SAA_CALL("SAA_materialCreate");
    if (!SceneOk(scene) || !material)
        SAA_RETURN(SAA_ERR_ARGUMENT);
    *material = RecordOf(sihost::AddMaterial("Material", 0.7f, 0.7f, 0.7f));
    SAA_RETURN(SAA_SUCCESS);
}

// A bad scene, model or material all give SAA_ERR_ELEMENT here.
int SAA_modelRelationCreateMat(const SAA_Scene* scene, const SAA_Elem* model, const SAA_Elem* material) {
    SAA_CALL("SAA_modelRelationCreateMat");
    Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!SceneOk(scene) || !m || !Lookup(material, SAA_CHAPTER_MATERIAL))
        SAA_RETURN(SAA_ERR_ELEMENT);
    // The id is appended without a duplicate check, so linking the same material twice lists it
    // twice.
    m->materials.push_back(material->word[2]);
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_materialGetDiffuse(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g, float* b) {
    SAA_CALL("SAA_materialGetDiffuse");
    const Element* m = Lookup(material, SAA_CHAPTER_MATERIAL);
    // Once the material resolves, a bad scene or null output reports SAA_ERR_ARGUMENT; an
    // unresolved material reports SAA_ERR_ELEMENT.
    if (!SceneOk(scene) || !m || !r || !g || !b)
        SAA_RETURN(m ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    *r = m->diffuse[0];
    *g = m->diffuse[1];
    *b = m->diffuse[2];
    SAA_RETURN(SAA_SUCCESS);
}

// Counts a fan triangulation: a polygon of n corners gives n - 2 triangles and one with fewer than
// 3 gives none, so a quad plus a pentagon gives 2 + 3 = 5.
static size_t TriangleCount(const Element& m) {
    size_t n = 0;
    for (const Polygon& p : m.polygons)
        n += p.corners.size() >= 3 ? p.corners.size() - 2 : 0;
    return n;
}

// The two unnamed int parameters are ignored.
int SAA_modelGetNbTriangles(const SAA_Scene* scene, const SAA_Elem* model, int, int, int* count) {
    SAA_CALL("SAA_modelGetNbTriangles");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!SceneOk(scene) || !m || !count)
        SAA_RETURN(m ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    *count = static_cast<int>(TriangleCount(*m));
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_modelGetTriangles(const SAA_Scene* scene, const SAA_Elem* model, int, int, int count,
                          SAA_Triangle* triangles) {
    SAA_CALL("SAA_modelGetTriangles");
    Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    // The count must equal the fan count from TriangleCount, so SAA_modelGetNbTriangles is
    // expected first.
    if (!SceneOk(scene) || !triangles || !CountFits(count, TriangleCount(*m)))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // A new triangulation replaces an open one; records of the old one go stale.
    m->triangles.clear();
    // Fans out from corner 0: a quad with corners 0 to 3 becomes triangles (0,1,2) and (0,2,3), in
    // polygon order.
    for (size_t p = 0; p < m->polygons.size(); ++p)
        for (size_t k = 0; k + 2 < m->polygons[p].corners.size(); ++k)
            m->triangles.push_back({static_cast<int>(p), {0, static_cast<int>(k + 1), static_cast<int>(k + 2)}});
    m->triangulated = true;
    // A fresh id per triangulation is what lets TriangleOf and CornerOf reject records from the
    // one before.
    m->triangulation = State().NewId();
    // Word 3 of each record carries the triangle's polygon index.
    for (size_t i = 0; i < m->triangles.size(); ++i)
        triangles[i] = SAA_Triangle{{model->word[2], m->triangulation, static_cast<uint32_t>(i),
                                     static_cast<uint32_t>(m->triangles[i].polygon), 0, 0, 0, 0, 0}};
    SAA_RETURN(SAA_SUCCESS);
}

// Counts the model's points, not triangle corners; corners share points by index.
int SAA_modelGetNbTriVertices(const SAA_Scene* scene, const SAA_Elem* model, int* count) {
    SAA_CALL("SAA_modelGetNbTriVertices");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!SceneOk(scene) || !m || !count)
        SAA_RETURN(m ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    *count = static_cast<int>(m->points.size());
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_modelGetTriVertices(const SAA_Scene* scene, const SAA_Elem* model, int count, double* vertices) {
    SAA_CALL("SAA_modelGetTriVertices");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    if (!SceneOk(scene) || !vertices || !CountFits(count, m->points.size()))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // Each point takes four doubles with w set to 1.0, so the buffer must hold 4 * count doubles.
    for (size_t i = 0; i < m->points.size(); ++i) {
        vertices[4 * i] = m->points[i][0];
        vertices[4 * i + 1] = m->points[i][1];
        vertices[4 * i + 2] = m->points[i][2];
        vertices[4 * i + 3] = 1.0;
    }
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_triangleGetMaterials(const SAA_Scene* scene, const SAA_Elem* model, int count, const SAA_Triangle* triangles,
                             SAA_Elem* materials) {
    SAA_CALL("SAA_triangleGetMaterials");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    // Unlike most fetch calls, count is not checked against any total; any number of triangle
    // records may be asked.
    if (!SceneOk(scene) || count < 0 || (count > 0 && (!triangles || !materials)))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // All records and materials are checked before anything is written, so a failure leaves the
    // output untouched.
    for (int i = 0; i < count; ++i) {
        const Triangle* t = TriangleOf(*m, model->word[2], triangles[i]);
        // A polygon whose material id is not in the element map fails the whole call with
        // SAA_ERR_ELEMENT.
        if (!t || !State().elements.count(m->polygons[static_cast<size_t>(t->polygon)].material))
            SAA_RETURN(SAA_ERR_ELEMENT);
    }
    for (int i = 0; i < count; ++i)
        materials[i] = RecordOf(m->polygons[static_cast<size_t>(TriangleOf(*m, model->word[2], triangles[i])->polygon)].material);
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_triangleGetCtrlVertices(const SAA_Scene* scene, const SAA_Elem* model, int, int, int count,
                                const SAA_Triangle* triangles, SAA_SubElem* corners) {
    SAA_CALL("SAA_triangleGetCtrlVertices");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    if (!SceneOk(scene) || count < 0 || (count > 0 && (!triangles || !corners)))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // Every triangle is validated before the first write.
    for (int i = 0; i < count; ++i)
        if (!TriangleOf(*m, model->word[2], triangles[i]))
            SAA_RETURN(SAA_ERR_ELEMENT);
    // Each triangle gives three corner records, so the corners buffer must hold 3 * count entries;
    // corner i of triangle n lands at 3 * n + i.
    for (int i = 0; i < count; ++i) {
        const uint32_t index = triangles[i].word[2];
        const Triangle& t = m->triangles[index];
        for (uint32_t c = 0; c < 3; ++c) {
            const Corner& k = m->polygons[static_cast<size_t>(t.polygon)].corners[static_cast<size_t>(t.corners[c])];
            // Word 4 carries the point index of the corner, the same value
            // SAA_ctrlVertexGetIndices returns.
            corners[3 * i + static_cast<int>(c)] = SAA_SubElem{{model->word[2], m->triangulation, index, c,
                                                                static_cast<uint32_t>(k.point), 0, 0, 0, 0}};
        }
    }
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_ctrlVertexGetIndices(const SAA_Scene* scene, const SAA_Elem* model, int count, const SAA_SubElem* corners,
                             int* indices) {
    SAA_CALL("SAA_ctrlVertexGetIndices");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    // CornersOk validates every corner first, so the loop below never sees a null corner.
    if (!SceneOk(scene) || !CornersOk(*m, model->word[2], count, corners) || (count > 0 && !indices))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    for (int i = 0; i < count; ++i)
        indices[i] = CornerOf(*m, model->word[2], corners[i], nullptr)->point;
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_ctrlVertexGetNormals(const SAA_Scene* scene, const SAA_Elem* model, int count, const SAA_SubElem* corners,
                             double* normals) {
    SAA_CALL("SAA_ctrlVertexGetNormals");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    if (!SceneOk(scene) || !CornersOk(*m, model->word[2], count, corners) || (count > 0 && !normals))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // Four doubles per corner with w set to 0.0, so the buffer must hold 4 * count doubles.
    for (int i = 0; i < count; ++i) {
        const Corner* c = CornerOf(*m, model->word[2], corners[i], nullptr);
        for (int k = 0; k < 3; ++k)
            normals[4 * i + k] = c->normal[static_cast<size_t>(k)];
        normals[4 * i + 3] = 0.0;
    }
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_ctrlVertexGetUVTxtCoords(const SAA_Scene* scene, const SAA_Elem* model, int count, const SAA_SubElem* corners,
                                 int pairs, float* u, float* v) {
    SAA_CALL("SAA_ctrlVertexGetUVTxtCoords");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    if (!SceneOk(scene) || !CornersOk(*m, model->word[2], count, corners))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // Count first (in 64 bits), write only when the caller's arrays hold exactly that.
    uint64_t needed = 0;
    // Each corner adds the number of local textures on its polygon's material, or nothing when
    // that material is missing; two corners on a material with two local textures plus one on a
    // missing material need pairs == 4.
    for (int i = 0; i < count; ++i) {
        const Triangle* t = nullptr;
        CornerOf(*m, model->word[2], corners[i], &t);
        auto mat = State().elements.find(m->polygons[static_cast<size_t>(t->polygon)].material);
        needed += mat == State().elements.end() ? 0 : mat->second.localTextures.size();
    }
    // pairs must match the sum exactly; on mismatch nothing has been written.
    if (pairs < 0 || needed != static_cast<uint64_t>(pairs) || (pairs > 0 && (!u || !v)))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const Triangle* t = nullptr;
        const Corner* c = CornerOf(*m, model->word[2], corners[i], &t);
        auto mat = State().elements.find(m->polygons[static_cast<size_t>(t->polygon)].material);
        if (mat == State().elements.end())
            continue;
        // Values come in the material's local texture order; a corner with no UV for a texture
        // gets 0, 0.
        for (uint32_t tex : mat->second.localTextures) {
            auto uv = c->uv.find(tex);
            u[at] = uv == c->uv.end() ? 0.0f : uv->second[0];
            v[at] = uv == c->uv.end() ? 0.0f : uv->second[1];
            ++at;
        }
    }
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_triCtrlVertexGetGlobalUVTxtCoords(const SAA_Scene* scene, const SAA_Elem* model, int count,
                                          const SAA_SubElem* corners, int textureCount, const SAA_Elem* textures,
                                          float* u, float* v) {
    SAA_CALL("SAA_triCtrlVertexGetGlobalUVTxtCoords");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    if (!SceneOk(scene) || !CornersOk(*m, model->word[2], count, corners) || textureCount < 0 ||
        (textureCount > 0 && !textures))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    // All texture records are checked before output is written, so a bad texture leaves u and v
    // untouched.
    for (int k = 0; k < textureCount; ++k)
        if (!Lookup(&textures[k], SAA_CHAPTER_TEXTURE))
            SAA_RETURN(SAA_ERR_ELEMENT);
    // The product is taken in 64 bits, so two large int counts do not overflow before the null
    // test.
    const uint64_t values = static_cast<uint64_t>(count) * static_cast<uint64_t>(textureCount);
    if (values > 0 && (!u || !v))
        SAA_RETURN(SAA_ERR_ARGUMENT);
    for (int i = 0; i < count; ++i) {
        const Corner* c = CornerOf(*m, model->word[2], corners[i], nullptr);
        for (int k = 0; k < textureCount; ++k) {
            auto uv = c->uv.find(textures[k].word[2]);
            // Laid out corner by corner, then by texture: with 3 textures, corner 1 and texture 2
            // land at 1 * 3 + 2 = 5.
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(textureCount) + static_cast<size_t>(k);
            u[at] = uv == c->uv.end() ? 0.0f : uv->second[0];
            // A texture with no UV on this corner writes 0, 0.
            v[at] = uv == c->uv.end() ? 0.0f : uv->second[1];
        }
    }
    SAA_RETURN(SAA_SUCCESS);
}

// Once triangulated is false, TriangleOf and CornerOf refuse every earlier triangle and corner
// record of this model until SAA_modelGetTriangles runs again.
int SAA_modelClearTriangles(const SAA_Scene* scene, const SAA_Elem* model) {
    SAA_CALL("SAA_modelClearTriangles");
    Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    // A bad scene is reported here as SAA_ERR_ELEMENT.
    if (!SceneOk(scene) || !m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    m->triangulated = false;
    m->triangles.clear();
    SAA_RETURN(SAA_SUCCESS);
}

// The int parameter is ignored; the matrix holds only scaling and translation, with no rotation.
int SAA_modelGetMatrix(const SAA_Scene* scene, const SAA_Elem* model, int, float* matrix) {
    SAA_CALL("SAA_modelGetMatrix");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!SceneOk(scene) || !m || !matrix)
        SAA_RETURN(m ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    for (int i = 0; i < 16; ++i)
        matrix[i] = 0.0f;
    // Scaling goes on the diagonal at indices 0, 5 and 10, translation at 12, 13 and 14, and index
    // 15 is set to 1.
    for (int i = 0; i < 3; ++i) {
        matrix[5 * i] = m->scaling[i];
        matrix[12 + i] = m->translation[i];
    }
    matrix[15] = 1.0f;
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_modelGetScaling(const SAA_Scene* scene, const SAA_Elem* model, int, float* x, float* y, float* z) {
    SAA_CALL("SAA_modelGetScaling");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!SceneOk(scene) || !m || !x || !y || !z)
        SAA_RETURN(m ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    *x = m->scaling[0];
    *y = m->scaling[1];
    *z = m->scaling[2];
    SAA_RETURN(SAA_SUCCESS);
}

// The relation kind picks the chapter: SAA_RELATION_GLOBAL_TEXTURES expects a model, any other
// kind a material.
int SAA_relationGetNbElementsExtended(const SAA_Scene* scene, const SAA_Elem* element, int, int kind, int, int,
                                      int* scratch, int* count) {
    SAA_CALL("SAA_relationGetNbElementsExtended");
    const Element* e = Lookup(element, kind == SAA_RELATION_GLOBAL_TEXTURES ? SAA_CHAPTER_MODEL : SAA_CHAPTER_MATERIAL);
    // A kind other than the two texture relations fails with SAA_ERR_ARGUMENT after the element
    // has resolved.
    if (!SceneOk(scene) || !e || !count ||
        (kind != SAA_RELATION_GLOBAL_TEXTURES && kind != SAA_RELATION_LOCAL_TEXTURES))
        SAA_RETURN(e ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    // The optional scratch output is always set to 0 when given.
    if (scratch)
        *scratch = 0;
    *count = static_cast<int>(kind == SAA_RELATION_GLOBAL_TEXTURES ? e->globalTextures.size() : e->localTextures.size());
    SAA_RETURN(SAA_SUCCESS);
}

// Writes records in list order and needs the exact list size, as with the count calls that pair
// with it.
static int TexturesOut(const std::vector<uint32_t>& list, int count, SAA_Elem* out) {
    if (!out || !CountFits(count, list.size()))
        return SAA_ERR_ARGUMENT;
    for (size_t i = 0; i < list.size(); ++i)
        out[i] = RecordOf(list[i]);
    return SAA_SUCCESS;
}

int SAA_modelRelationGetT2DGlbElements(const SAA_Scene* scene, const SAA_Elem* model, int count, SAA_Elem* textures) {
    SAA_CALL("SAA_modelRelationGetT2DGlbElements");
    const Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    // A bad scene is reported as SAA_ERR_ELEMENT, like a bad model.
    if (!SceneOk(scene) || !m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    SAA_RETURN(TexturesOut(m->globalTextures, count, textures));
}

int SAA_materialRelationGetT2DLocElements(const SAA_Scene* scene, const SAA_Elem* material, int count,
                                          SAA_Elem* textures) {
    SAA_CALL("SAA_materialRelationGetT2DLocElements");
    const Element* m = Lookup(material, SAA_CHAPTER_MATERIAL);
    if (!SceneOk(scene) || !m)
        SAA_RETURN(SAA_ERR_ELEMENT);
    SAA_RETURN(TexturesOut(m->localTextures, count, textures));
}

int SAA_modelRelationCreateT2DGlb(const SAA_Scene* scene, const SAA_Elem* model, const SAA_Elem* texture) {
    SAA_CALL("SAA_modelRelationCreateT2DGlb");
    Element* m = Lookup(model, SAA_CHAPTER_MODEL);
    if (!SceneOk(scene) || !m || !Lookup(texture, SAA_CHAPTER_TEXTURE))
        SAA_RETURN(SAA_ERR_ELEMENT);
    // Appended without a duplicate check; a texture linked twice appears twice in the global list.
    m->globalTextures.push_back(texture->word[2]);
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_materialRelationCreateT2DLoc(const SAA_Scene* scene, const SAA_Elem* material, const SAA_Elem* texture) {
    SAA_CALL("SAA_materialRelationCreateT2DLoc");
    Element* m = Lookup(material, SAA_CHAPTER_MATERIAL);
    if (!SceneOk(scene) || !m || !Lookup(texture, SAA_CHAPTER_TEXTURE))
        SAA_RETURN(SAA_ERR_ELEMENT);
    // Appended without a duplicate check; each duplicate also adds a UV pair per corner in
    // SAA_ctrlVertexGetUVTxtCoords.
    m->localTextures.push_back(texture->word[2]);
    SAA_RETURN(SAA_SUCCESS);
}

// The length excludes the terminator, so SAA_elementGetName needs a size of at least length + 1.
int SAA_elementGetNameLength(const SAA_Scene* scene, const SAA_Elem* element, int* length) {
    SAA_CALL("SAA_elementGetNameLength");
    const Element* e = Lookup(element);
    if (!SceneOk(scene) || !e || !length)
        SAA_RETURN(e ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    *length = static_cast<int>(e->name.size());
    SAA_RETURN(SAA_SUCCESS);
}

int SAA_elementGetName(const SAA_Scene* scene, const SAA_Elem* element, int size, char* name) {
    SAA_CALL("SAA_elementGetName");
    const Element* e = Lookup(element);
    if (!SceneOk(scene) || !e)
        SAA_RETURN(SAA_ERR_ELEMENT);
    SAA_RETURN(NameOut(e->name, size, name));
}

// Accepts an element of any chapter; the name is copied into the element.
int SAA_elementSetName(const SAA_Scene* scene, const SAA_Elem* element, const char* name) {
    SAA_CALL("SAA_elementSetName");
    Element* e = Lookup(element);
    if (!SceneOk(scene) || !e || !name)
        SAA_RETURN(e ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    e->name = name;
    SAA_RETURN(SAA_SUCCESS);
}

// The prefix is stored apart from the name; the name and its length are not changed.
int SAA_elementSetPrefix(const SAA_Scene* scene, const SAA_Elem* element, const char* prefix) {
    SAA_CALL("SAA_elementSetPrefix");
    Element* e = Lookup(element);
    if (!SceneOk(scene) || !e || !prefix)
        SAA_RETURN(e ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    e->prefix = prefix;
    SAA_RETURN(SAA_SUCCESS);
}

// Each call adds a texture named "Texture" with an empty picture name.
int SAA_texture2DCreate(const SAA_Scene* scene, SAA_Elem* texture) {
    SAA_CALL("SAA_texture2DCreate");
    if (!SceneOk(scene) || !texture)
        SAA_RETURN(SAA_ERR_ARGUMENT);
    *texture = RecordOf(sihost::AddTexture("Texture", ""));
    SAA_RETURN(SAA_SUCCESS);
}

// Expands into a getter and a setter for one factor; the getter rejects a null output before any
// scene or texture check, and the setter passes the address of its own parameter so TextureFactor
// writes the given value.
#define SAA_FACTOR(Name, factor)                                                                 \
    int SAA_texture2DGet##Name(const SAA_Scene* scene, const SAA_Elem* texture, float* value) {  \
        SAA_CALL("SAA_texture2DGet" #Name);                                                      \
        if (!value)                                                                              \
            SAA_RETURN(SAA_ERR_ARGUMENT);                                                        \
        SAA_RETURN(TextureFactor(scene, texture, factor, value, nullptr));                       \
    }                                                                                            \
    int SAA_texture2DSet##Name(const SAA_Scene* scene, const SAA_Elem* texture, float value) {   \
        SAA_CALL("SAA_texture2DSet" #Name);                                                      \
        SAA_RETURN(TextureFactor(scene, texture, factor, nullptr, &value));                      \
    }
// Expands into a setter only; these factors have no getter in this file.
#define SAA_SETTER(Name, factor)                                                                 \
    int SAA_texture2DSet##Name(const SAA_Scene* scene, const SAA_Elem* texture, float value) {   \
        SAA_CALL("SAA_texture2DSet" #Name);                                                      \
        SAA_RETURN(TextureFactor(scene, texture, factor, nullptr, &value));                      \
    }

SAA_FACTOR(Diffuse, kDiffuse)
SAA_FACTOR(Roughness, kRoughness)
SAA_FACTOR(Reflection, kReflection)
SAA_FACTOR(Transparency, kTransparency)
SAA_SETTER(Ambient, kAmbient)
SAA_SETTER(RefMap, kRefMap)
SAA_SETTER(Specular, kSpecular)
SAA_SETTER(Anim, kAnim)
SAA_SETTER(Blending, kBlending)

static Element* TextureOf(const SAA_Scene* scene, const SAA_Elem* texture) {
    // Returns null for a bad scene as well as a bad texture, so the callers below report both as
    // SAA_ERR_ELEMENT.
    return SceneOk(scene) ? Lookup(texture, SAA_CHAPTER_TEXTURE) : nullptr;
}

int SAA_texture2DGetAlternate(const SAA_Scene* scene, const SAA_Elem* texture, int* first, int* second) {
    SAA_CALL("SAA_texture2DGetAlternate");
    const Element* t = TextureOf(scene, texture);
    if (!t || !first || !second)
        SAA_RETURN(t ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    *first = t->alternate[0];
    *second = t->alternate[1];
    SAA_RETURN(SAA_SUCCESS);
}

// Both values are stored as given, with no range check.
int SAA_texture2DSetAlternate(const SAA_Scene* scene, const SAA_Elem* texture, int first, int second) {
    SAA_CALL("SAA_texture2DSetAlternate");
    Element* t = TextureOf(scene, texture);
    if (!t)
        SAA_RETURN(SAA_ERR_ELEMENT);
    t->alternate[0] = first;
    t->alternate[1] = second;
    SAA_RETURN(SAA_SUCCESS);
}

// Expands into an int getter and setter for one texture field; only the getter checks its output
// pointer.
#define SAA_INT_FIELD(Name, field)                                                               \
    int SAA_texture2DGet##Name(const SAA_Scene* scene, const SAA_Elem* texture, int* value) {    \
        SAA_CALL("SAA_texture2DGet" #Name);                                                      \
        const Element* t = TextureOf(scene, texture);                                            \
        if (!t || !value)                                                                        \
            SAA_RETURN(t ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);                                  \
        *value = t->field;                                                                       \
        SAA_RETURN(SAA_SUCCESS);                                                                 \
    }                                                                                            \
    int SAA_texture2DSet##Name(const SAA_Scene* scene, const SAA_Elem* texture, int value) {     \
        SAA_CALL("SAA_texture2DSet" #Name);                                                      \
        Element* t = TextureOf(scene, texture);                                                  \
        if (!t)                                                                                  \
            SAA_RETURN(SAA_ERR_ELEMENT);                                                         \
        t->field = value;                                                                        \
        SAA_RETURN(SAA_SUCCESS);                                                                 \
    }

SAA_INT_FIELD(Interpolate, interpolate)
SAA_INT_FIELD(Mapping, mapping)

int SAA_texture2DGetPicNameLength(const SAA_Scene* scene, const SAA_Elem* texture, int* length) {
    SAA_CALL("SAA_texture2DGetPicNameLength");
    const Element* t = TextureOf(scene, texture);
    if (!t || !length)
        SAA_RETURN(t ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    *length = static_cast<int>(t->picture.size());
    SAA_RETURN(SAA_SUCCESS);
}

// The size must cover the picture name plus its terminator, as NameOut requires.
int SAA_texture2DGetPicName(const SAA_Scene* scene, const SAA_Elem* texture, int size, char* name) {
    SAA_CALL("SAA_texture2DGetPicName");
    const Element* t = TextureOf(scene, texture);
    if (!t)
        SAA_RETURN(SAA_ERR_ELEMENT);
    SAA_RETURN(NameOut(t->picture, size, name));
}

// A null name is an argument error once the texture resolves; otherwise the string is copied in.
int SAA_texture2DSetPicName(const SAA_Scene* scene, const SAA_Elem* texture, const char* name) {
    SAA_CALL("SAA_texture2DSetPicName");
    Element* t = TextureOf(scene, texture);
    if (!t || !name)
        SAA_RETURN(t ? SAA_ERR_ARGUMENT : SAA_ERR_ELEMENT);
    t->picture = name;
    SAA_RETURN(SAA_SUCCESS);
}

}  // extern "C"
