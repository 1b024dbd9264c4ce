/*
 * Serves the paint side of two exchanges: with a file exchange it finds the private exchange
 * folder from the registry, loads the project named in the log for an id, and saves correspondence
 * and painted-map lists beside it. With the shared-block exchange it answers the bridge's dialog
 * through post_, parses a received mesh block, keeps its materials, and later builds a return
 * block under the same name. Paint writes test pictures into the exchange folder and records them
 * for SaveMe. Command turns text lines into these calls, and the state they share (folder,
 * project, received materials, painted maps, dialog) is set only on success.
 */
#include "PaintPeer.h"

#include "CvImage.h"
#include "ImageIO.h"
#include "ImageIOMisc.h"
#include "UIString.h"
#include "peer_internal.h"
#include "winreg.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace {

using peer::Fail;

constexpr const char* kDirectoriesKey = "Software\\Corvane\\Tessara\\Directories";
constexpr const char* kReplying = "MarrowV2:MarrowReplying";
constexpr int kPaintedSide = 8;
// The bridge removes the block it sent once it has read that we collected it; maps handed back at
// once wait that long for its name.
constexpr int kSentBlockGoneMs = 5000;

// Three decimals keep the si-block report the same for values that differ only in low float bits.
std::string Fixed3(float f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(f));
    return text;
}

// "name.ext" with its extension replaced ("name" gets one).
std::string WithExtension(const std::string& name, const char* extension) {
    // rfind takes the last dot, so "scene.v2.lwo" gives "scene.v2.cor", and "scene" gives
    // "scene.cor".
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + extension;
}

template <typename T>
bool Number(std::istringstream& in, T* value) {
    std::string word;
    if (!(in >> word))
        return false;
    // The whole word must parse: "1.5x" fails, and for an int "3.0" fails because parsing stops at
    // the dot.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
    return ec == std::errc() && end == word.data() + word.size();
}

}  // namespace

int PaintPeer::ExchangeFolder(std::string* folder, std::string* error) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDirectoriesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return Fail(error, "no exchange folder in the registry");
    char value[1000] = {};
    // One byte is held back so the buffer stays NUL-terminated even when the stored string lacks
    // one; strnlen then cuts at the first NUL.
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LSTATUS rc = RegQueryValueExA(key, "Temp Directory", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return Fail(error, "no exchange folder in the registry");
    std::string path(value, strnlen(value, sizeof value));
    // Trailing separators and newlines go before backslashes are turned, so "C:\Temp\" becomes
    // "C:/Temp"; at least one character is always kept.
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/' || path.back() == '\n'))
        path.pop_back();
    for (char& c : path)
        c = c == '\\' ? '/' : c;
    if (!CheckPrivateFolder(path, error))
        return 0;
    *folder = path;
    return 1;
}

std::string PaintPeer::LoadMe(uint32_t id) {
    const std::string failed = "lw-load-failed " + std::to_string(id) + ": ";
    std::string folder, name, error;
    std::vector<uint8_t> bytes;
    PaintProject project;
    // Members are assigned only after every step succeeds, so a failed load leaves the previous
    // project in place and reports "lw-load-failed <id>: <error>".
    if (!ExchangeFolder(&folder, &error) || !ExchangeNameFromLog(folder, id, &name, &error) ||
        !ReadForeignFile(folder + "/" + name, kMaxExchangeFileBytes, &bytes, &error) ||
        !ReadPaintProject(bytes, &project, &error))
        return failed + error;
    folder_ = folder;
    exchange_name_ = name;
    project_ = std::move(project);
    loaded_ = true;
    return "lw-load " + std::to_string(id) + " " + name + " parts " + std::to_string(project_.parts.size()) +
           " triangles " + std::to_string(project_.TriangleCount()) + " vertices " +
           std::to_string(project_.VertexCount()) + " materials " + std::to_string(project_.materials.size());
}

std::string PaintPeer::SaveMe(uint32_t id) {
    if (!loaded_) {
        const std::string line = LoadMe(id);
        // LoadMe's failure text is cut after its first ": ", so "lw-load-failed 7: no log" becomes
        // "lw-save-failed: no log".
        if (!loaded_)
            return "lw-save-failed: " + line.substr(line.find(": ") + 2);
    }
    std::string error;
    if (!WriteCorrespondence(folder_ + "/" + WithExtension(exchange_name_, "cor"), project_, du_, dv_, &error) ||
        !WritePathList(folder_ + "/" + WithExtension(exchange_name_, "tsrpaths"), painted_, &error))
        return "lw-save-failed: " + error;
    return "lw-saved " + std::to_string(project_.TriangleCount()) + " " + std::to_string(painted_.size());
}

std::string PaintPeer::SICalling(uintptr_t dialog) {
    // After si-hold, calls go unanswered and dialog_ keeps its old value.
    if (hold_)
        return "si-calling held";
    dialog_ = dialog;
    post_(dialog, kReplying, own_window_, 0);
    return "si-calling";
}

std::string PaintPeer::SIMesh(uintptr_t dialog, intptr_t address) {
    // A zero dialog and address is the bridge's acknowledgement of our returned block, so that
    // block is removed rather than a new one read.
    if (dialog == 0 && address == 0) {
        if (!returned_.IsOpen())
            return "si-ack-unexpected";
        returned_.Remove();
        return "si-ack";
    }
    SharedBlock block;
    MeshBlockContents contents;
    std::string error;
    if (!block.OpenReadOnly(kMeshBlockName, &error) || !ParseMeshBlock(block.Data(), block.Size(), &contents, &error))
        return "si-block-failed: " + error;
    block.Close();  // the bridge removes the name once it has our reply
    dialog_ = dialog;
    received_ = std::move(contents.materials);
    // The last argument 1 marks a received block; Return posts 2 for a block handed back.
    post_(dialog, kReplying, own_window_, 1);
    return "si-block " + std::to_string(contents.models) + " " + std::to_string(contents.vertices) + " " +
           std::to_string(contents.triangles) + " " + std::to_string(received_.size()) + " maps " +
           std::to_string(contents.maps) + " first " + Fixed3(contents.first_vertex[0]) + "," +
           Fixed3(contents.first_vertex[1]) + "," + Fixed3(contents.first_vertex[2]) + " uv " +
           Fixed3(contents.first_uv[0]) + "," + Fixed3(contents.first_uv[1]);
}

// Unknown words return false so the caller can try them elsewhere; known words return true with
// *ok saying whether their arguments and action succeeded.
bool PaintPeer::Command(const std::string& line, bool* ok, std::string* error) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    *ok = true;
    if (command == "lw-silent")
        silent_ = true;
    else if (command == "si-hold")
        hold_ = true;
    else if (command == "lw-move-uvs") {
        float du = 0, dv = 0;
        *ok = Number(in, &du) && Number(in, &dv);
        if (*ok) {
            // Offsets add up over repeated commands; SaveMe writes the sums.
            du_ += du;
            dv_ += dv;
        }
    } else if (command == "lw-paint") {
        int material = 0, channel = 0;
        *ok = Number(in, &material) && Number(in, &channel) && Paint(material, channel, error);
    } else if (command == "si-return") {
        int overwrite = 0;
        std::string base;
        *ok = Number(in, &overwrite) && (in >> base) && Return(overwrite != 0, base, error);
    } else
        return false;
    return true;
}

int PaintPeer::Paint(int material, int channel, std::string* error) {
    // Channels 0 to 4 match the five map slots of a material.
    if (material < 0 || channel < 0 || channel > 4)
        return Fail(error, "no such material or channel");
    std::string folder = folder_;
    if (folder.empty() && !ExchangeFolder(&folder, error))
        return 0;
    static std::once_flag tga;
    // call_once registers the TGA format once, even when Paint runs on several threads.
    std::call_once(tga, [] { RegisterImageTGA(); });
    CvImage image;
    if (!image.Allocate(kPaintedSide, kPaintedSide, CVECOL_ARGB32))
        return Fail(error, "no memory for the picture");
    for (int y = 0; y < kPaintedSide; ++y)
        for (int x = 0; x < kPaintedSide; ++x)
            image.SetPixelARGB(x, y, 0xFF000000u | static_cast<uint32_t>(x * 32) << 16 | static_cast<uint32_t>(y * 32) << 8);
    const std::string path =
        folder + "/tessara-m" + std::to_string(material) + "-c" + std::to_string(channel) + ".tga";
    if (!ImageIOSave(&image, UIString(path.c_str()), "TGA", nullptr))
        return Fail(error, "cannot write " + path);
    // The file is rewritten on every call, but a repeated material and channel pair is listed only
    // once.
    for (PaintedMap& map : painted_)
        if (map.material == material && map.channel == channel)
            return 1;
    painted_.push_back({material, channel, path});
    return 1;
}

int PaintPeer::Return(bool overwrite, const std::string& base_name, std::string* error) {
    if (dialog_ == 0 || received_.empty())
        return Fail(error, "no block received to answer");
    if (base_name.size() > 34)
        return Fail(error, "base name longer than 34 bytes");
    // Any earlier returned block is removed first because the new one takes the same name, and
    // Create waits up to kSentBlockGoneMs for the bridge's own block to disappear.
    returned_.Remove();
    if (!returned_.Create(kMeshBlockName, BuildReturnBlock(received_, overwrite, base_name), error,
                           kSentBlockGoneMs))
        return 0;
    // The post carries the address of this process's mapped view and the code 2.
    post_(dialog_, kReplying, reinterpret_cast<uintptr_t>(returned_.Data()), 2);
    return 1;
}
