// The procedures of the bridge's MEL script "Corvane", which the host carries built in: sourcing
// "Corvane" makes them available.
#include "mel_internal.h"
#include "scene_internal.h"

namespace mayaimpl {

namespace {

// Menus are matched by this name, so creating the menu again replaces it instead of adding a
// second copy.
const char* const kMenuName = "Corvane";

int CreateCorvaneMenu(MelCall& call) {
    if (!call.st.args.empty())
        return call.fail("takes no arguments");
    // The menu is a fixed list of eleven label and MEL command pairs; choosing an item runs its
    // command text.
    mayahost::Menu menu{kMenuName,
                        {{"Send Scene to Tessara", "CvExportToMoraine 1"},
                         {"Send Selection to Tessara", "CvExportSelected 1"},
                         {"Send Scene to Flatmap", "CvExportToMoraine 0"},
                         {"Send Selection to Flatmap", "CvExportSelected 0"},
                         {"Launch Tessara", "CvLaunchTessara"},
                         {"Launch Flatmap", "CvLaunchFlatmap"},
                         {"Update UVs", "CvUpdateUVs"},
                         {"Update Materials", "CvUpdateMaterials"},
                         {"Update Textures", "CvUpdateTextures"},
                         {"Map NURBS Patches", "CvMapNURBS"},
                         {"Connect", "CvEstablishConnection"}}};
    auto& menus = Host().menus;
    // Removing any menu of this name before pushing keeps at most one such menu in Host().menus,
    // however often creation is repeated.
    std::erase_if(menus, [](const mayahost::Menu& m) { return m.name == kMenuName; });
    menus.push_back(std::move(menu));
    call.result = MelValue::Str(kMenuName);
    return 1;
}

int DestroyCorvaneMenu(MelCall& call) {
    if (!call.st.args.empty())
        return call.fail("takes no arguments");
    // Destroying when no such menu exists still answers 1.
    std::erase_if(Host().menus, [](const mayahost::Menu& m) { return m.name == kMenuName; });
    return 1;
}

// Texture files changed on disk: every file texture reads its file again. The scene holds no
// pixels, so reloading is setting the name once more; the result is how many were reloaded.
int CvUpdateTextures(MelCall& call) {
    if (!call.st.args.empty())
        return call.fail("takes no arguments");
    long long count = 0;
    for (const auto& n : TheScene().nodes) {
        // Only file texture nodes count; every other node is skipped.
        if (n->type->apiType != MFn::kFileTexture)
            continue;
        int attr = n->type->find("fileTextureName");
        // Writing the stored name back is what counts as the reload. Every file texture is
        // counted, whether or not its name ever changed.
        StoreValue(*n, attr, -1, StoredValue(*n, attr, -1));
        ++count;
    }
    call.result = MelValue::Int(count);
    return 1;
}

// The folder of the project's source images.
int CvSourceImages(MelCall& call) {
    if (!call.st.args.empty())
        return call.fail("takes no arguments");
    const std::string& root = Host().workspace;
    // A workspace of "proj" or "proj/" gives "proj/sourceimages"; an empty workspace gives the
    // relative "sourceimages".
    call.result = MelValue::Str(root.empty() ? "sourceimages" : root + (root.back() == '/' ? "" : "/") + "sourceimages");
    return 1;
}

// The three switch types, which differ by how many numbers they carry per entry.
bool IsSwitch(const Node& n) {
    MFn::Type t = n.type->apiType;
    return t == MFn::kSingleShadingSwitch || t == MFn::kDoubleShadingSwitch || t == MFn::kTripleShadingSwitch;
}

// shadingSwitchHookUp shader attribute: makes sure a shading switch of the attribute's kind
// feeds the attribute; answers the switch.
int ShadingSwitchHookUp(MelCall& call) {
    if (call.st.args.size() != 2)
        return call.fail("needs a shader and an attribute");
    auto shader = FindNode(call.st.args[0].text);
    if (!shader)
        return call.fail("no object matches name: " + call.st.args[0].text);
    int attr = shader->type->find(call.st.args[1].text);
    if (attr < 0)
        return call.fail("no attribute " + call.st.args[1].text + " on " + shader->name);
    PlugRef dst{shader, attr, -1};
    // A switch already feeding the attribute is reused, so a second call makes no new node. An
    // incoming connection from any other node does not count: a new switch is made and connected
    // with force set.
    if (const Connection* c = IncomingOf(dst); c && IsSwitch(*c->src.node)) {
        call.result = MelValue::Str(c->src.node->name);
        return 1;
    }
    AttrKind kind = shader->type->attrs[static_cast<std::size_t>(attr)].kind;
    // The switch is chosen by the attribute's number count: three gives a triple switch, two a
    // double, and a single Float a single switch. Any other kind cannot take one.
    const char* type = NumberCount(kind) == 3   ? "tripleShadingSwitch"
                       : NumberCount(kind) == 2 ? "doubleShadingSwitch"
                       : kind == AttrKind::Float ? "singleShadingSwitch"
                                                 : nullptr;
    if (!type)
        return call.fail(shader->name + "." + call.st.args[1].text + " cannot take a shading switch");
    auto sw = CreateNode(type, "");
    std::string error;
    // When the connection fails, the new switch is deleted so that no unconnected switch is left
    // behind.
    if (!ConnectPlugs({sw, sw->type->find("output"), -1}, dst, /*force=*/true, error)) {
        DeleteNode(sw);
        return call.fail(error);
    }
    call.result = MelValue::Str(sw->name);
    return 1;
}

// attachTextureToSwitch switch file kind object: the object's entry of the switch (made when
// missing) takes the file texture.
int AttachTextureToSwitch(MelCall& call) {
    const auto& a = call.st.args;
    // The kind must be lexed as a number token, as in attachTextureToSwitch sw1 file1 2 pCube1.
    if (a.size() != 4 || a[2].kind != MelArg::Kind::Number)
        return call.fail("needs a switch, a file texture, a switch kind 1 to 3 and an object");
    auto sw = FindNode(a[0].text), file = FindNode(a[1].text), object = FindNode(a[3].text);
    if (!sw || !IsSwitch(*sw))
        return call.fail("not a shading switch: " + a[0].text);
    if (!file || file->type->apiType != MFn::kFileTexture)
        return call.fail("not a file texture: " + a[1].text);
    auto shape = object ? ShapeOf(object) : nullptr;
    if (!shape)
        return call.fail("no object with a shape matches name: " + a[3].text);
    // The kind picks a row of kWiring and must agree with the switch's own type. For example, kind
    // 2 needs a double switch and wires the file's outUV into inDouble.
    int kind = static_cast<int>(a[2].number);
    struct Wiring {
        MFn::Type type;
        const char* output;
        const char* input;
    };
    static const Wiring kWiring[] = {{MFn::kSingleShadingSwitch, "outAlpha", "inSingle"},
                                     {MFn::kDoubleShadingSwitch, "outUV", "inDouble"},
                                     {MFn::kTripleShadingSwitch, "outColor", "inTriple"}};
    if (kind < 1 || kind > 3 || kWiring[kind - 1].type != sw->type->apiType)
        return call.fail("switch kind " + a[2].text + " does not match " + sw->name);
    const Wiring& w = kWiring[kind - 1];
    // The two attributes that follow "input" in the switch type's attribute list serve as each
    // entry's shape plug and value plug.
    int inShape = sw->type->find("input") + 1, input = sw->type->find("input") + 2;
    // The entry for this shape, or the first free one.
    int element = 0;
    bool found = false;
    for (const Connection& c : TheScene().connections)
        if (c.dst.node == sw && c.dst.attr == inShape) {
            if (c.src.node == shape) {
                element = c.dst.element;
                found = true;
                break;
            }
            element = std::max(element, c.dst.element + 1);
        }
    std::string error;
    // The shape's message is connected only for a new entry. Because of short-circuiting, the
    // texture is not tried once that connection fails. The texture is connected with force set.
    if ((!found && !ConnectPlugs({shape, shape->type->find("message"), -1}, {sw, inShape, element}, false, error)) ||
        !ConnectPlugs({file, file->type->find(w.output), -1}, {sw, input, element}, /*force=*/true, error))
        return call.fail(error);
    return 1;
}

// The translator's options script: answers the settings it was given (the default when none).
int CvExportOptions(MelCall& call) {
    const auto& a = call.st.args;
    if (a.size() > 4)
        return call.fail("takes at most a parent, an action, the initial settings and a callback");
    // Answers the third argument when it is given and non-empty, otherwise "ascii=0". For example,
    // ("", "query", "ascii=1") answers "ascii=1", and two arguments answer "ascii=0".
    call.result = MelValue::Str(a.size() >= 3 && !a[2].text.empty() ? a[2].text : "ascii=0");
    return 1;
}

}  // namespace

// The keys are the names MEL calls resolve to; the source-images procedure is registered as
// cvSourceImages, with a lowercase c.
void RegisterCorvaneScript(std::map<std::string, MelCommand>& table) {
    table["CreateCorvaneMenu"] = CreateCorvaneMenu;
    table["DestroyCorvaneMenu"] = DestroyCorvaneMenu;
    table["CvUpdateTextures"] = CvUpdateTextures;
    table["cvSourceImages"] = CvSourceImages;
    table["shadingSwitchHookUp"] = ShadingSwitchHookUp;
    table["attachTextureToSwitch"] = AttachTextureToSwitch;
    table["CvExportOptions"] = CvExportOptions;
}

}  // namespace mayaimpl
