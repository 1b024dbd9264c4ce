// The host program's small language: one command a line, words or double-quoted texts.
//
//   load <library>                 unload                      classes
//   utility <class name>           close                       rollups
//   click <roll-up> <id>           type <roll-up> <id> <text>  spin <roll-up> <id> <value>
//   check <roll-up> <id> <0|1>     text <roll-up> <id>         value <roll-up> <id>
//   answer <box answers...>        boxes                       counters
//   file <name>                    print
//
// The scene (names are node and material names):
//   mesh <name>                    vert <node> <x> <y> <z>     face <node> <a> <b> <c> [material id]
//   box|plane <name> [<x> <y> <z>] camera|light|helper <name>
//   move <node> <x> <y> <z>        offset <node> <x> <y> <z>   parent <child> <parent>
//   select <nodes...>              modifier <node> <super class> <class a> <class b>
//   std <name>                     composite <class a> <name> <slots>
//   sub <material> <slot> <sub-material>                       bitmap <material> <slot> <path>
//   library <materials...>         assign <node> <material>
//   eval <node> <channel>          stack <node>                notifications
//   reload                         reloads                     live
//   save <path>                    open <path>                 new
//
// Words are split as hostkit::SplitWords does; nothing reaches a shell. "click" and the other
// control commands act on the open roll-ups, so they also reach a page while a modal box runs.
#include "max_internal.h"

#include "hostkit.h"
#include "printable.h"
#include "win32_testing.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>

namespace maxhost {

namespace {

// Materials the script made; each referenced here until the scene is new.
std::vector<Mtl*>& ScriptMaterials() {
    // One list for the whole program. It is cleared only by ForgetScriptMaterials, which both
    // "new" and ForgetScriptState call.
    static std::vector<Mtl*> list;
    return list;
}

void ForgetScriptMaterials() {
    for (Mtl* m : ScriptMaterials())
        m->DropReference();
    ScriptMaterials().clear();
}

// A linear search by name; when two materials share a name, the one made first is always found.
Mtl* FindMaterial(const std::string& name) {
    for (Mtl* m : ScriptMaterials())
        if (name == m->GetName())
            return m;
    return nullptr;
}

// Names the material and takes a reference on it, which ForgetScriptMaterials later drops.
Mtl* Keep(Mtl* m, const std::string& name) {
    m->SetName(name.c_str());
    m->AddReference();
    ScriptMaterials().push_back(m);
    return m;
}


// The whole text must be a decimal int: "12" gives 12, while "12x", "" and any out-of-range value
// give false.
bool Int(const std::string& text, int* out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A name or text the scene, a panel or a plug-in holds, shown on the answer's one line: escaped
// where it holds anything a terminal would act on or a line feed.
std::string Shown(std::string_view text) {
    return printable::LineOnce(text);
}

// Lower-case hex with a "0x" prefix; 255 prints as "0xff".
std::string Hex(unsigned long v) {
    std::ostringstream o;
    o << "0x" << std::hex << v;
    return o.str();
}

}  // namespace

namespace {

// The scene commands; false when the line was refused (refuse has set the reason).
bool RunSceneLine(const std::vector<std::string>& w, std::ostringstream& answer,
                  const std::function<int(const std::string&)>& refuse) {
    const std::string& verb = w[0];
    const std::vector<float> f = hostkit::NumbersAfterVerb<float>(w);
    auto numbers = [&](size_t from, size_t count) { return hostkit::AllNumbers(f, from, count); };
    auto fail = [&](const std::string& why) {
        refuse(why);
        return false;
    };
    // Looked up once from the second word. Commands that do not name a node as w[1] simply ignore
    // it.
    INode* node = w.size() >= 2 ? FindNode(w[1]) : nullptr;
    const bool hasNode = node != nullptr;
    int n = 0;
    if (verb == "mesh" && w.size() == 2) {
        AddMeshNode(w[1], {}, {});
    } else if ((verb == "box" || verb == "plane") && (w.size() == 2 || (w.size() == 5 && numbers(1, 3)))) {
        // Without a size, a box or plane is 10 by 10 by 10.
        AddObjectNode(w[1], verb, w.size() == 5 ? Point3(f[1], f[2], f[3]) : Point3(10, 10, 10));
    } else if ((verb == "camera" || verb == "light" || verb == "helper") && w.size() == 2) {
        AddObjectNode(w[1], verb);
    } else if (verb == "vert" && w.size() == 5 && hasNode && numbers(1, 3)) {
        // A vertex is appended at the end of the base mesh, and its index is the answer: the first
        // vertex of an empty mesh answers 0.
        TriObject* tri = maximpl::BaseMesh(node);
        if (!tri)
            return fail("no editable mesh " + w[1]);
        const int at = tri->mesh.getNumVerts();
        tri->mesh.setNumVerts(at + 1, TRUE);
        tri->mesh.setVert(at, Point3(f[1], f[2], f[3]));
        answer << at;
    } else if (verb == "face" && (w.size() == 5 || w.size() == 6) && hasNode && numbers(1, w.size() - 2)) {
        TriObject* tri = maximpl::BaseMesh(node);
        if (!tri)
            return fail("no editable mesh " + w[1]);
        Mesh& m = tri->mesh;
        // Each corner must be a whole number within [0, vertex count). With three vertices, "face
        // n 0 1 3" and "face n 0 1.5 2" are both refused, naming the bad word.
        for (size_t k = 1; k <= 3; ++k)
            if (f[k] < 0 || f[k] >= float(m.getNumVerts()) || f[k] != std::floor(f[k]))
                return fail("no vertex " + w[k + 1]);
        const int at = m.getNumFaces();
        m.setNumFaces(at + 1, TRUE);
        m.face(at).setVerts(int(f[1]), int(f[2]), int(f[3]));
        // The optional sixth word sets the material id; without it the id is 0.
        m.face(at).setMatID(MtlID(w.size() == 6 ? f[4] : 0));
        answer << at;
    } else if ((verb == "move" || verb == "offset") && w.size() == 5 && hasNode && numbers(1, 3)) {
        // move replaces the node's whole transform with a new matrix that carries only the
        // translation set here; offset changes only the object offset.
        if (verb == "move") {
            Matrix3 tm;
            tm.SetTrans(Point3(f[1], f[2], f[3]));
            SetNodeTM(node, tm);
        } else {
            SetObjectOffset(node, Point3(f[1], f[2], f[3]));
        }
    } else if (verb == "parent" && w.size() == 3 && hasNode && FindNode(w[2])) {
        // Both nodes must exist for this branch to match; a missing one falls through to "unknown
        // command".
        if (!SetParent(node, FindNode(w[2])))
            return fail("a node cannot be its own ancestor");
    } else if (verb == "select") {
        std::vector<INode*> nodes;
        for (size_t i = 1; i < w.size(); ++i) {
            if (!FindNode(w[i]))
                return fail("no node " + w[i]);
            nodes.push_back(FindNode(w[i]));
        }
        Select(nodes);
    } else if (verb == "modifier" && w.size() == 5 && hasNode) {
        unsigned long ids[3];
        for (int i = 0; i < 3; ++i) {
            // Each id word is read as hex with an optional "0x" prefix, so "0x1a" and "1a" both
            // give 26. The whole word must parse.
            auto [end, ec] = std::from_chars(w[size_t(i) + 2].data() + (w[size_t(i) + 2].rfind("0x", 0) == 0 ? 2 : 0),
                                             w[size_t(i) + 2].data() + w[size_t(i) + 2].size(), ids[i], 16);
            if (ec != std::errc() || end != w[size_t(i) + 2].data() + w[size_t(i) + 2].size())
                return fail("bad class id " + w[size_t(i) + 2]);
        }
        // Only a modifier's class makes a modifier: another class's object is no Modifier.
        auto* mod = SClass_ID(ids[0]) != OSM_CLASS_ID
                        ? nullptr
                        : static_cast<Modifier*>(CreateInstance(OSM_CLASS_ID, Class_ID(ids[1], ids[2])));
        if (!mod)
            return fail("no class " + w[2] + " " + w[3] + " " + w[4]);
        Object* obj = node->GetObjectRef();
        // An object that is already derived gets the modifier added to its own stack; any other
        // object is first wrapped in a new derived object.
        IDerivedObject* derived = obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID ? static_cast<IDerivedObject*>(obj)
                                                                                     : CreateDerivedObject(obj);
        derived->AddModifier(mod, nullptr, 0);
        node->SetObjectRef(derived);
    } else if (verb == "std" && w.size() == 2) {
        Keep(NewDefaultStdMat(), w[1]);
    } else if (verb == "composite" && w.size() == 4 && numbers(0, 1) && Int(w[3], &n) && n >= 0 && n <= 1000) {
        Keep(NewCompositeMaterial(static_cast<unsigned long>(f[0]), w[2], n), w[2]);
    } else if (verb == "sub" && w.size() == 4 && FindMaterial(w[1]) && Int(w[2], &n) && FindMaterial(w[3])) {
        FindMaterial(w[1])->SetSubMtl(n, FindMaterial(w[3]));
    } else if (verb == "bitmap" && w.size() == 4 && FindMaterial(w[1]) && Int(w[2], &n)) {
        BitmapTex* map = NewDefaultBitmapTex();
        map->SetMapName(w[3].c_str());
        FindMaterial(w[1])->SetSubTexmap(n, map);
        map->MaybeAutoDelete();  // gone again when the slot is out of range
    } else if (verb == "library") {
        std::vector<MtlBase*> list;
        for (size_t i = 1; i < w.size(); ++i) {
            if (!FindMaterial(w[i]))
                return fail("no material " + w[i]);
            list.push_back(FindMaterial(w[i]));
        }
        SetLibrary(list);
    } else if (verb == "assign" && w.size() == 3 && hasNode && FindMaterial(w[2])) {
        node->SetMtl(FindMaterial(w[2]));
    } else if (verb == "eval" && w.size() == 3 && hasNode && Int(w[2], &n)) {
        // The node is evaluated at the current time. The answer lists the face count, then the
        // given map channel's vertex and face counts, then one line per map vertex.
        ObjectState os = node->EvalWorldState(GetCOREInterface()->GetTime(), TRUE);
        if (!os.obj || !os.obj->CanConvertToType(triObjectClassID))
            return fail("no mesh from " + w[1]);
        Object* converted = os.obj->ConvertToType(0, triObjectClassID);
        Mesh& m = static_cast<TriObject*>(converted)->GetMesh();
        answer << "faces " << m.getNumFaces() << " channel " << n << " verts " << m.getNumMapVerts(n) << " faces "
               << m.getNumMapFaces(n);
        for (int i = 0; i < m.getNumMapVerts(n); ++i)
            answer << "\n" << m.mapVerts(n)[i].x << " " << m.mapVerts(n)[i].y << " " << m.mapVerts(n)[i].z;
        // ConvertToType can return the evaluated object itself; only a new object made by the
        // conversion is deleted here.
        if (converted != os.obj)
            converted->DeleteMe();
    } else if (verb == "stack" && w.size() == 2 && hasNode) {
        Object* obj = node->GetObjectRef();
        // Walks down through nested derived objects. Each level's modifiers are printed in index
        // order, then the base object's class.
        while (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
            auto* d = static_cast<IDerivedObject*>(obj);
            for (int i = 0; i < d->NumModifiers(); ++i)
                answer << "modifier " << Hex(d->GetModifier(i)->ClassID().PartA()) << " "
                       << Hex(d->GetModifier(i)->ClassID().PartB()) << "\n";
            obj = d->GetObjRef();
        }
        if (obj)
            answer << "object " << Hex(obj->ClassID().PartA());
    } else if (verb == "notifications" && w.size() == 1) {
        for (const NotificationRecord& r : Notifications())
            answer << Hex(unsigned(r.message)) << " channels " << Hex(r.channels) << "\n";
    } else if (verb == "reload" && w.size() == 1) {
        GetCOREInterface()->ReloadBitmaps();
    } else if (verb == "reloads" && w.size() == 1) {
        answer << BitmapReloads();
    } else if (verb == "live" && w.size() == 1) {
        answer << LiveObjects();
    } else if ((verb == "save" || verb == "open") && w.size() == 2) {
        // The reason comes back through error and is passed on as the refusal.
        std::string error;
        if (!(verb == "save" ? SaveScene(w[1], &error) : LoadScene(w[1], &error)))
            return fail(error);
    } else if (verb == "new" && w.size() == 1) {
        // The script's materials are released along with the scene, so FindMaterial no longer
        // finds them.
        NewScene();
        ForgetScriptMaterials();
    } else {
        // Rejoins the words with single spaces, so quotes and extra spacing from the original line
        // are not repeated.
        return fail("unknown command: " + [&] {
            std::string line;
            for (const std::string& word : w)
                line += (line.empty() ? "" : " ") + word;
            return line;
        }());
    }
    return true;
}

}  // namespace

void ForgetScriptState() {
    ForgetScriptMaterials();
}

// Returns 1 when the line ran, or was blank or a comment, with out set to the answer. It returns 0
// when refused, with out set to the reason. The panel commands are tried here first, then the
// scene commands.
int RunScriptLine(const std::string& line, std::string* out) {
    auto refuse = [&](const std::string& why) {
        if (out)
            *out = why;
        return 0;
    };
    std::vector<std::string> w;
    if (!hostkit::SplitWords(line, &w))
        return refuse("bad quoting: " + line);
    // A line whose first word begins with '#' is a comment and does nothing.
    if (w.empty() || w[0][0] == '#')
        return 1;
    const std::string& verb = w[0];
    std::ostringstream answer;
    int id = 0, value = 0;
    // The panel commands need a numeric control id as the third word; without one they fall
    // through to RunSceneLine and end as unknown commands.
    const bool control = w.size() >= 3 && Int(w[2], &id);
    if (verb == "load" && w.size() == 2) {
        std::string error;
        if (!LoadPlugin(w[1], &error))
            return refuse(error);
        // Reports the plug-in most recently added to the Plugins list, which is expected to be the
        // one just loaded.
        const PluginInfo p = Plugins().back();
        answer << "\"" << Shown(p.description) << "\" classes " << p.classes << " version " << Hex(p.version);
    } else if (verb == "unload" && w.size() == 1) {
        UnloadPlugins();
    } else if (verb == "classes" && w.size() == 1) {
        for (const DescriptorInfo& d : Descriptors())
            answer << "\"" << Shown(d.className) << "\" super " << Hex(d.superClass) << " class (" << Hex(d.classA) << ", "
                   << Hex(d.classB) << ") category \"" << Shown(d.category) << "\" internal \"" << Shown(d.internalName)
                   << "\"\n";
    } else if (verb == "utility" && w.size() == 2) {
        if (!OpenUtility(w[1]))
            return refuse("cannot open utility " + w[1]);
    } else if (verb == "close" && w.size() == 1) {
        if (!CloseUtility())
            return refuse("no utility open");
    } else if (verb == "rollups" && w.size() == 1) {
        for (const RollupInfo& r : Rollups())
            answer << "\"" << Shown(r.title) << "\" template " << Shown(r.templateName) << " category " << r.category
                   << "\n";
    } else if (verb == "click" && w.size() == 3 && control) {
        if (!Click(w[1], id))
            return refuse("no control " + w[2] + " on " + w[1]);
    } else if (verb == "type" && w.size() == 4 && control) {
        if (!TypeAndCommit(w[1], id, w[3]))
            return refuse("no control " + w[2] + " on " + w[1]);
    } else if (verb == "spin" && w.size() == 4 && control && Int(w[3], &value)) {
        if (!Spin(w[1], id, value))
            return refuse("no spinner " + w[2] + " on " + w[1]);
    } else if (verb == "check" && w.size() == 4 && control && Int(w[3], &value)) {
        // Any non-zero value counts as checked.
        if (!Check(w[1], id, value != 0))
            return refuse("no control " + w[2] + " on " + w[1]);
    } else if (verb == "text" && w.size() == 3 && control) {
        answer << "\"" << Shown(ControlText(w[1], id)) << "\"";
    } else if (verb == "value" && w.size() == 3 && control) {
        answer << SpinnerValue(w[1], id);
    } else if (verb == "answer" && w.size() >= 2) {
        // Every word must be an int, or nothing is queued; the answers go to the message-box test
        // hook in the order given.
        std::vector<int> answers;
        for (size_t i = 1; i < w.size(); ++i) {
            if (!Int(w[i], &value))
                return refuse("bad answer " + w[i]);
            answers.push_back(value);
        }
        win32test::ScriptMessageBoxAnswers(answers);
    } else if (verb == "boxes" && w.size() == 1) {
        for (const auto& b : win32test::MessageBoxLog())
            answer << "\"" << Shown(b.caption) << "\" \"" << Shown(b.text) << "\" answer " << b.answer
                   << (b.owner && b.owner == MainWindow() ? " owner 3DSMAX" : "") << "\n";
    } else if (verb == "counters" && w.size() == 1) {
        answer << "redraws " << CompleteRedraws() << " views " << ViewRedraws() << " off-thread "
               << OffThreadCalls();
    } else if (verb == "file" && w.size() == 2) {
        SetCurFileName(w[1]);
    } else if (verb == "print" && w.size() == 1) {
        answer << "utility \"" << Shown(OpenUtilityName()) << "\"\n";
        for (const RollupInfo& r : Rollups())
            answer << "rollup \"" << Shown(r.title) << "\"\n";
    } else if (!RunSceneLine(w, answer, refuse)) {
        return 0;
    }
    if (out)
        *out = answer.str();
    return 1;
}

}  // namespace maxhost
