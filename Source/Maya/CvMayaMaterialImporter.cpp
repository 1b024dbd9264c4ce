/*
 * Builds Maya shading networks from a received shader graph. CreateShader picks a Maya shader type
 * from the root node's Specialization. It then either finds the named shader when updating or
 * makes a new shader and shading group. After that, a chain of Import*Attributes calls copies
 * values through attribute lists. Values that refer to an image node become file textures via
 * AttachTextures and CreateFileTexture, and bump maps go through a bump2d node. Nodes it makes are
 * kept in process-wide caches, keyed by root node id or texture path, and reused only while they
 * keep their first name and identity.
 */
#include "CvMayaMaterialImporter.h"

#include "Courier.h"
#include "CvImage.h"
#include "CvMayaAttributeLists_internal.h"
#include "CvMayaExport.h"
#include "ImageIO.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "printable.h"

#include "maya/MDGModifier.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MFnNumericData.h"
#include "maya/MGlobal.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"
#include "maya/MSelectionList.h"
#include "maya/MStringArray.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// What a cache remembers of a node it made: the name the host gave it first, and the node itself,
// so that another node that now bears that name is never taken for it.
struct MadeNode {
    std::string name;
    MObject node;
};

// Shared by every importer in the process and kept until CvMayaClearMaterialCaches; map operator[]
// leaves an empty entry for each new key.
struct Caches {
    std::map<int, MadeNode> shaders;             // root node id -> shader
    std::map<std::string, MadeNode> files;       // texture path -> file texture
    std::map<std::string, MadeNode> placements;  // texture path -> place2dTexture
    // Next number tried for a temporary image; it only moves forward between clears.
    int tempImageCounter = 0;
};

Caches& TheCaches() {
    static Caches caches;
    return caches;
}

// The cached node while it still bears its first name and is the node made then.
MObject StillMade(const MadeNode& made) {
    // An entry with no name has never made a node.
    if (made.name.empty())
        return MObject();
    MObject node = CvMayaFindNodeByName(made.name.c_str());
    // If the cached node was renamed and another node took its old name, the lookup finds the
    // other node, the objects differ and nothing is reused.
    return !node.isNull() && node == made.node ? node : MObject();
}

// Runs MEL (echoed) and answers the first result text, empty when it failed.
MString RunMel(const MString& command) {
    MStringArray result;
    if (!MGlobal::executeCommand(command, result, /*displayEnabled=*/true, /*undoEnabled=*/false) ||
        result.length() == 0)
        return MString();
    return result[0];
}

// A received name that is to find a node or go into MEL must be a plain node name.
bool AcceptName(const CvString& name, const char* what) {
    // Empty names pass; callers decide separately what an empty name means.
    if (name.IsEmpty() || CvMayaIsNodeName(name.Text()))
        return true;
    std::fprintf(stderr, "Refusing the received %s \"%s\": not a node name\n", what,
                 printable::Line(name.Text() ? name.Text() : "", printable::Quotes::kEscaped).c_str());
    return false;
}

std::string TextOf(const ShaderNode* node, const char* name) {
    CvString s;
    node->GetString(name, s);
    return s.Text();
}

// "BasePathName" + "FileName" (no separator added).
UIString TexturePath(const ShaderNode* image) {
    UIString base, file;
    image->GetUIString("BasePathName", base);
    image->GetUIString("FileName", file);
    // Base "/tex/" and file "a.tga" give "/tex/a.tga", while base "/tex" gives "/texa.tga".
    if (base.Length() == 0)
        return file;
    return UIStringConcat(base, file);
}

// Saves an image held only in memory under the next free TempImage<n>.tga of the transfer folder.
// The number is claimed by creating the file exclusively, so no file another scene uses is
// overwritten; the image then replaces it by write-and-rename.
UIString SaveTempImage(ShaderImage* image) {
    UIString folder;
    // No image, no pixels or no transfer folder gives an empty path.
    if (!image || !image->GetImage() || !CvGetTransferDirectory(folder))
        return UIString();
    int& counter = TheCaches().tempImageCounter;
    // Each number already taken on disk (EEXIST) moves on to the next; the counter keeps its place
    // for later calls.
    for (int tries = 0; tries < 100000; ++tries) {
        std::string path = std::string(folder.Text()) + "TempImage" + std::to_string(counter++) + ".tga";
        // O_EXCL makes the create fail when the name exists, and O_NOFOLLOW makes it fail when the
        // last part of the path is a symbolic link.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            // Any other open error stops the search with an empty path.
            return UIString();
        }
        close(fd);
        UIString target = UIString::FromText(path.c_str());
        if (ImageIOSave(image->GetImage(), target, "TGA", nullptr))
            return target;
        // A failed save deletes the claimed empty file; the counter has already moved past its
        // number.
        unlink(path.c_str());
        return UIString();
    }
    return UIString();
}

// Makes a node with MEL, or reuses the one the cache made for the key.
MObject MadeOrNew(MadeNode& made, const char* command) {
    MObject node = StillMade(made);
    if (!node.isNull())
        return node;
    // At most two runs of the command; each one overwrites the recorded name with what the host
    // answered.
    for (int attempt = 0; attempt < 2 && node.isNull(); ++attempt) {
        made.name = RunMel(command).asChar();
        node = made.name.empty() ? MObject() : CvMayaFindNodeByName(made.name.c_str());
    }
    // The node is recorded even when null, so the next call for this key runs the command again.
    made.node = node;
    return node;
}

}  // namespace

MObject CvMayaFindNodeByName(const MString& name) {
    // The check keeps wildcard characters such as '*' from reaching the selection list, so only
    // one exact name is looked up.
    if (!CvMayaIsNodeName(name.asChar()))
        return MObject();
    MSelectionList list;
    MObject node;
    // A name that matches nothing leaves the object null.
    if (list.add(name) && list.length() > 0)
        list.getDependNode(0, node);
    return node;
}

void CvMayaClearMaterialCaches() {
    Caches& c = TheCaches();
    c.shaders.clear();
    c.files.clear();
    c.placements.clear();
    // Numbering of temporary images restarts at 0; files already on disk are still skipped by the
    // exclusive create.
    c.tempImageCounter = 0;
}

MObject CvMayaMaterialImporter::CreateShader(Shader* shader, int update) {
    // Set before the null check; AttachTextures reads the switch names from this shader's root.
    current_ = shader;
    if (!shader)
        return MObject();
    const ShaderNode* root = shader->GetRootNode();
    // The root node id keys the shader cache, so shaders sharing a root id share one network.
    int key = root->GetId();
    int switched = 0;
    CvString name;
    // With ShadingSwitch present and nonzero, the name comes from OriginalName instead of
    // MayaName.
    if (root->GetInt("ShadingSwitch", &switched) && switched) {
        root->GetString("OriginalName", name);
        std::printf("Changed shading switch name to %s\n", printable::Line(name.Text() ? name.Text() : "").c_str());
    } else {
        root->GetString("MayaName", name);
    }
    CvString objectName;
    root->GetString("ObjectName", objectName);
    // Either name failing the check aborts the whole shader with a null object.
    if (!AcceptName(name, "shader name") || !AcceptName(objectName, "object name"))
        return MObject();
    // Without a name there is nothing to find, so an update becomes a creation.
    if (name.IsEmpty()) {
        std::fprintf(stderr, "Couldn't get the shaders name, this shader didn't come from Maya.\n");
        update = 0;
    }
    std::string type = TextOf(root, "Specialization");
    // Only a missing Specialization falls back to Blinn; one that is present but matches no row
    // below makes no shader.
    if (root->FindAttributeIndex("Specialization") < 0) {
        std::fprintf(stderr, "Couldn't figure out what type of shader it is, creating a Blinn as a default\n");
        type = "Blinn";
    }
    MObject node;
    if (update) {
        // By exact name, without touching the user's selection.
        node = CvMayaFindNodeByName(name.Text());
        if (node.isNull()) {
            std::printf("No shader called: %s.existed for update. Creating a new shader.\n",
                        printable::Line(name.Text() ? name.Text() : "").c_str());
            update = 0;
        }
    }
    struct Kind {
        const char* specialization;
        const char* mayaType;
        int (CvMayaMaterialImporter::*importer)(const MObject&, const ShaderNode*);
    };
    static const Kind kKinds[] = {
        {"Lambert", "lambert", &CvMayaMaterialImporter::ImportLambertAttributes},
        {"Blinn", "blinn", &CvMayaMaterialImporter::ImportBlinnAttributes},
        {"Phong", "phong", &CvMayaMaterialImporter::ImportPhongAttributes},
        {"PhongE", "phongE", &CvMayaMaterialImporter::ImportPhongEAttributes},
        {"Anisotropic", "anisotropic", &CvMayaMaterialImporter::ImportAnisotropicAttributes},
    };
    const Kind* kind = nullptr;
    // Exact, case-sensitive comparison: "phong" matches no row, "PhongE" only its own.
    for (const Kind& k : kKinds)
        if (type == k.specialization)
            kind = &k;
    // On no match the result is the node found for update, or null.
    if (!kind)
        return node;
    if (!update)
        node = CreateShadingNetwork(kind->mayaType, key);
    if (node.isNull())
        return node;
    (this->*kind->importer)(node, root);
    UIString display;
    // Only new shaders are renamed, and an empty Name gives "CvShader"; the shading group keeps
    // the name made from the shader's first name.
    if (!update && root->GetUIText("Name", display))
        MFnDependencyNode(node).setName(display.Length() > 0 ? display.Text() : "CvShader");
    return node;
}

MObject CvMayaMaterialImporter::CreateShadingNetwork(const char* mayaType, int key) {
    MadeNode& made = TheCaches().shaders[key];
    MObject node = StillMade(made);
    if (!node.isNull())
        return node;
    // The host answers the name it actually gave, which is then looked up.
    MString shaderName = RunMel(MString("shadingNode -asShader ") + mayaType);
    node = shaderName.isEmpty() ? MObject() : CvMayaFindNodeByName(shaderName);
    if (node.isNull())
        return node;
    MString nodeName = MFnDependencyNode(node).name();
    // For a shader named blinn1 the group is created as blinn1SG.
    MString groupName = RunMel("sets -renderable true -noSurfaceShader true -empty -name " + nodeName + "SG");
    // This outColor to surfaceShader link is what CvMayaImportModel follows to find the group for
    // a material.
    MGlobal::executeCommand("connectAttr -f " + shaderName + ".outColor " + groupName + ".surfaceShader",
                            /*displayEnabled=*/true, /*undoEnabled=*/false);
    // The cache entry is filled only after the shader was found, so a failed creation is tried
    // again next time.
    made.name = shaderName.asChar();
    made.node = node;
    return node;
}

int CvMayaMaterialImporter::ImportList(const MObject& node, const ShaderNode* root,
                                       std::span<const CvMayaAttributeStep> list) {
    MFnDependencyNode fn(node);
    for (const CvMayaAttributeStep& step : list)
        ImportAttribute(static_cast<Kind>(step.kind), fn, step.name, root, node);
    return 1;
}

int CvMayaMaterialImporter::ImportLambertAttributes(const MObject& node, const ShaderNode* root) {
    // The bump map is handled first, then the Lambert list.
    ImportBump(node, root);
    return ImportList(node, root, kLambertList);
}

int CvMayaMaterialImporter::ImportReflectAttributes(const MObject& node, const ShaderNode* root) {
    // Each richer kind applies the shorter lists first, so Blinn runs bump, kLambertList,
    // kReflectList and kBlinnList in that order, and a later list setting the same attribute wins.
    ImportLambertAttributes(node, root);
    return ImportList(node, root, kReflectList);
}

int CvMayaMaterialImporter::ImportBlinnAttributes(const MObject& node, const ShaderNode* root) {
    ImportReflectAttributes(node, root);
    return ImportList(node, root, kBlinnList);
}

int CvMayaMaterialImporter::ImportPhongAttributes(const MObject& node, const ShaderNode* root) {
    ImportReflectAttributes(node, root);
    return ImportList(node, root, kPhongList);
}

int CvMayaMaterialImporter::ImportPhongEAttributes(const MObject& node, const ShaderNode* root) {
    ImportReflectAttributes(node, root);
    return ImportList(node, root, kPhongEList);
}

int CvMayaMaterialImporter::ImportAnisotropicAttributes(const MObject& node, const ShaderNode* root) {
    ImportReflectAttributes(node, root);
    return ImportList(node, root, kAnisotropicList);
}

int CvMayaMaterialImporter::ImportShortAttribute(const MFnDependencyNode& fn, const char* attribute,
                                                 const ShaderNode* root, const MObject& node) {
    return ImportAttribute(Kind::Short, fn, attribute, root, node);
}

int CvMayaMaterialImporter::ImportColorAttribute(const MFnDependencyNode& fn, const char* attribute,
                                                 const ShaderNode* root, const MObject& node) {
    return ImportAttribute(Kind::Color, fn, attribute, root, node);
}

int CvMayaMaterialImporter::ImportBoolAttribute(const MFnDependencyNode& fn, const char* attribute,
                                                const ShaderNode* root, const MObject& node) {
    return ImportAttribute(Kind::Bool, fn, attribute, root, node);
}

int CvMayaMaterialImporter::ImportFloatAttribute(const MFnDependencyNode& fn, const char* attribute,
                                                 const ShaderNode* root, const MObject& node) {
    return ImportAttribute(Kind::Float, fn, attribute, root, node);
}

// A number of either kind: an integer for a float attribute and a double for an integer one are
// taken; anything else is not a number.
static int ReadNumber(const ShaderValue& value, double* out) {
    int i = 0;
    if (value.GetInt(&i)) {
        *out = i;
        return 1;
    }
    return value.GetDouble(out);
}

int CvMayaMaterialImporter::ImportAttribute(Kind kind, const MFnDependencyNode& fn, const char* attribute,
                                            const ShaderNode* root, const MObject& node) {
    CvString graphName = CvMayaGraphAttributeName(attribute);
    // Attributes with no name in the graph, or no value there, are skipped with 0.
    if (graphName.IsEmpty())
        return 0;
    ShaderValue value;
    if (!root->GetValueCopy(graphName.Text(), value))
        return 0;
    if (value.GetType() == kShaderNodeRef) {
        // A node reference attaches a texture instead of setting a value: its outAlpha drives a
        // float attribute, its outColor anything else.
        AttachTextures(kind == Kind::Float ? "outAlpha" : "outColor", attribute, value, fn, node);
        return 1;
    }
    MStatus status;
    MPlug plug = fn.findPlug(attribute, &status);
    if (!status || plug.isNull())
        return 1;
    double number = 0.0;
    switch (kind) {
    case Kind::Short:
        // The number is truncated toward zero, so 2.7 becomes 2.
        if (ReadNumber(value, &number))
            plug.setValue(static_cast<short>(static_cast<int>(number)));
        break;
    case Kind::Bool:
        if (ReadNumber(value, &number))
            plug.setValue(static_cast<int>(number) != 0);
        break;
    case Kind::Float:
        if (ReadNumber(value, &number))
            plug.setValue(static_cast<float>(number));
        break;
    case Kind::Color: {
        double r = 0, g = 0, b = 0, a = 0;
        if (!value.GetColor(&r, &g, &b, &a))
            break;  // a value of another kind changes nothing
        // Transparency is inverted channel by channel, so 0.25 becomes 0.75; the alpha is never
        // written.
        if (std::strcmp(attribute, "transparency") == 0) {
            r = 1.0 - r;
            g = 1.0 - g;
            b = 1.0 - b;
        }
        MObject data;
        // The plug's current compound data is read, its three floats replaced, and written back
        // only when both steps succeed.
        if (!plug.getValue(data))
            break;
        MFnNumericData numbers(data);
        if (numbers.setData(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)))
            plug.setValue(data);
        break;
    }
    }
    return 1;
}

int CvMayaMaterialImporter::ImportBump(const MObject& node, const ShaderNode* root) {
    CvString graphName = CvMayaGraphAttributeName("bumpValue");
    ShaderValue value;
    if (graphName.IsEmpty() || !root->GetValueCopy(graphName.Text(), value))
        return 0;
    const ShaderNode* image = value.GetNodeRef(nullptr);
    UIString file;
    // Only a referenced image with a nonempty FileName gets a bump network.
    if (!image || !image->GetUIString("FileName", file) || file.Length() == 0)
        return 0;
    MFnDependencyNode shader(node);
    MPlug normalCamera = shader.findPlug("normalCamera");
    MPlugArray sources;
    MObject bump;
    // A bump node already feeding normalCamera is reused; a node of any other kind is only
    // reported and a new bump2d is made.
    if (!normalCamera.isNull() && normalCamera.connectedTo(sources, /*asDst=*/true, /*asSrc=*/false) &&
        sources.length() > 0) {
        MObject source = sources[0].node();
        if (source.apiType() == MFn::kBump)
            bump = source;
        else
            std::printf("The normalCamera was connected up to a  %s\n", source.apiTypeStr());
    }
    if (bump.isNull()) {
        MString name = RunMel("shadingNode -asUtility bump2d");
        bump = name.isEmpty() ? MObject() : CvMayaFindNodeByName(name);
    }
    if (bump.isNull())
        return 0;
    MFnDependencyNode bumpFn(bump);
    // The texture's outAlpha drives bumpValue on the bump node, whose outNormal then feeds the
    // shader's normalCamera.
    AttachTextures("outAlpha", "bumpValue", value, bumpFn, bump);
    MDGModifier modifier;
    modifier.connect(bumpFn.findPlug("outNormal"), normalCamera);
    modifier.doIt();
    return 1;
}

int CvMayaMaterialImporter::AttachTextures(const char* output, const char* attribute, const ShaderValue& value,
                                           const MFnDependencyNode& fn, const MObject& node) {
    ShaderNode* image = value.GetNodeRef(nullptr);
    if (!image)
        return 0;
    CvString mayaName;
    image->GetString("MayaName", mayaName);
    UIString path = TexturePath(image);
    // An image held only in memory is saved, and its new path written back to FileName so later
    // reads of the graph see it.
    if (path.Length() == 0) {
        ShaderImage* pixels = nullptr;
        image->GetPointer("ShaderImage", &pixels);
        if (pixels) {
            path = SaveTempImage(pixels);
            if (path.Length() > 0)
                image->SetUIString("FileName", path);
        }
    }
    // Without a file there is nothing to point a file texture at: an existing one keeps its file,
    // and no new one is made.
    if (path.Length() == 0) {
        const bool made = !mayaName.IsEmpty();
        const std::string what = made ? "The texture " + printable::Line(mayaName.Text()) : std::string("A new texture");
        std::fprintf(stderr, "%s for %s.%s has no file name and no image that could be saved: %s\n", what.c_str(),
                     printable::Line(fn.name().asChar()).c_str(), attribute, made ? "it is left as it is" : "none was made");
        return 0;
    }

    MObject switchNode;
    int switchKind = 0;
    MStatus status;
    // An existing input on the attribute is inspected: a single, double or triple shading switch
    // gives switchKind 1, 2 or 3, which is later passed to attachTextureToSwitch.
    MPlug target = fn.findPlug(attribute, &status);
    MPlugArray sources;
    if (status && !target.isNull() && target.connectedTo(sources, /*asDst=*/true, /*asSrc=*/false) &&
        sources.length() > 0) {
        std::printf("The %s is already connected\n", attribute);
        MObject source = sources[0].node();
        MFn::Type t = source.apiType();
        switchKind = t == MFn::kSingleShadingSwitch ? 1 : t == MFn::kDoubleShadingSwitch ? 2 : t == MFn::kTripleShadingSwitch ? 3 : 0;
        if (switchKind)
            switchNode = source;
        else
            std::printf("It wasn't a shading switch, it was a %s\n", source.apiTypeStr());
    }

    MObject file;
    // A file texture already bearing the received MayaName is reused; its path changes only when
    // neither its own text nor that text run through CvMayaExportedTexturePath names the same
    // file.
    if (!mayaName.IsEmpty() && AcceptName(mayaName, "texture name")) {
        MObject found = CvMayaFindNodeByName(mayaName.Text());
        if (!found.isNull()) {
            std::printf("Found the node %s in maya, checking to see if %s = kFileTexture: ",
                        printable::Line(mayaName.Text()).c_str(), found.apiTypeStr());
            if (found.apiType() == MFn::kFileTexture) {
                std::printf("Confirmed.\nChecking to see if the texture is the same as: %s:",
                            printable::Line(path.Text() ? path.Text() : "").c_str());
                MPlug name = MFnDependencyNode(found).findPlug("fileTextureName");
                MString current;
                name.getValue(current);
                // The export sent a relative path under the source-image folder: the node's own
                // text is kept when it names the same file, so the scene stays as the user made it.
                if (UIString::PathEquals(UIString::FromText(current.asChar()), path) ||
                    UIString::PathEquals(CvMayaExportedTexturePath(current), path)) {
                    std::printf("Yes\n");
                } else {
                    std::printf("No\nChanging the texture filename\n");
                    name.setValue(MString(path.Text() ? path.Text() : ""));
                }
                file = found;
            } else {
                std::printf("\n");
            }
        }
    }
    if (file.isNull())
        file = CreateFileTexture(image, std::strcmp(attribute, "transparency") == 0);
    if (file.isNull()) {
        std::printf("Couldn't create new file nodes\n");
        return 0;
    }
    MString fileName = MFnDependencyNode(file).name();
    // For a switch, MEL does the wiring with the shader's OriginalName and ObjectName, and no
    // direct connection is made.
    if (switchKind) {
        std::printf("Attaching the new texture up to a shading switch\n");
        CvString original, object;
        current_->GetRootNode()->GetString("OriginalName", original);
        current_->GetRootNode()->GetString("ObjectName", object);
        if (!CvMayaIsNodeName(original.Text()) || !CvMayaIsNodeName(object.Text())) {
            std::fprintf(stderr, "Refusing to hook a texture into a shading switch for \"%s\" and \"%s\"\n",
                         printable::Line(original.Text() ? original.Text() : "", printable::Quotes::kEscaped).c_str(),
                         printable::Line(object.Text() ? object.Text() : "", printable::Quotes::kEscaped).c_str());
            return 0;
        }
        MGlobal::executeCommand(MString("shadingSwitchHookUp ") + original.Text() + " " + attribute,
                                /*displayEnabled=*/true, /*undoEnabled=*/false);
        MGlobal::executeCommand(MString("attachTextureToSwitch ") + MFnDependencyNode(switchNode).name() + " " +
                                    fileName + " " + std::to_string(switchKind).c_str() + " " + object.Text(),
                                /*displayEnabled=*/true, /*undoEnabled=*/false);
        return 1;
    }
    MDGModifier modifier;
    // A failed connection is reported but the call still answers 1.
    if (!modifier.connect(file, MFnDependencyNode(file).attribute(output), node, fn.attribute(attribute)))
        std::fprintf(stderr, "Couldn't attach %s to %s\n", output, attribute);
    modifier.doIt();
    return 1;
}

MObject CvMayaMaterialImporter::CreateFileTexture(const ShaderNode* image, int invert) {
    CvString graphName = CvMayaGraphAttributeName("fileTextureName");
    UIString file;
    // The image must have a value under fileTextureName's graph name, though the path used is
    // built from BasePathName and FileName.
    if (!image->GetUIString(graphName.Text(), file)) {
        std::printf("There was no filename for this texture\n");
        return MObject();
    }
    UIString path = TexturePath(image);
    // The texture path keys the caches, so shaders that use one path share one file node and one
    // placement node.
    std::string key = path.Text() ? path.Text() : "";
    Caches& caches = TheCaches();
    // Both nodes are asked for before checking, so a placement can be made even when the file node
    // fails.
    MObject fileNode = MadeOrNew(caches.files[key], "shadingNode -asTexture file;");
    MObject placement = MadeOrNew(caches.placements[key], "shadingNode -asUtility place2dTexture;");
    if (fileNode.isNull())
        return MObject();
    MFnDependencyNode fileFn(fileNode);
    if (!placement.isNull()) {
        MFnDependencyNode placeFn(placement);
        MDGModifier modifier;
        // Each listed placement attribute drives the file attribute of the same name, plus outUV
        // to uvCoord and the filter size.
        for (const char* same : {"coverage", "translateFrame", "rotateFrame", "mirror", "stagger", "wrapU", "wrapV",
                                 "repeatUV", "offset", "rotateUV"})
            modifier.connect(placeFn.findPlug(same), fileFn.findPlug(same));
        modifier.connect(placeFn.findPlug("outUV"), fileFn.findPlug("uvCoord"));
        modifier.connect(placeFn.findPlug("outUvFilterSize"), fileFn.findPlug("uvFilterSize"));
        modifier.doIt();
    }
    UIString display;
    // A rename that changes the name recorded in the cache means StillMade will not find this node
    // under that name again, so a later request for the path makes new nodes.
    if (image->GetUIText("Name", display))
        fileFn.setName(display.Length() > 0 ? display.Text() : "CvFile");
    // The file node's text is the path key, not the value read from the graph.
    fileFn.findPlug("fileTextureName").setValue(MString(key.c_str()));
    if (invert)
        fileFn.findPlug("invert").setValue(true);
    return fileNode;
}
