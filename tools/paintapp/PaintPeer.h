// The paint application's side of the window-message link with the LightWave and Softimage
// bridges: what it does on each message and on its own commands, and the one report line each
// gives. The windows and message transport live in the program; this class sees only handles as
// numbers and reaches the bridges through the poster it is given.
#pragma once

#include "ExchangeFiles.h"
#include "MeshBlock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PaintPeer {
public:
    /// Posts a registered message (by name) to a window; true when it was queued.
    using Poster = std::function<bool(uintptr_t window, const char* message, uintptr_t wparam, intptr_t lparam)>;

    PaintPeer(uintptr_t own_window, Poster post) : own_window_(own_window), post_(std::move(post)) {}

    /// The exchange folder: the value "Temp Directory" of HKCU "Software\Corvane\Tessara\Directories"
    /// without trailing '\\', '/' and line ends. It must be a folder of ours with mode 0700.
    /// 1, or 0 with error set.
    [[nodiscard]] static int ExchangeFolder(std::string* folder, std::string* error);

    /// "MarrowV2:HostCallingMax3": true when the peer answers (the caller sends the reply).
    bool AnswersDiscovery() const { return !silent_; }

    /// "MarrowV2:LoadMe" with the log id: "lw-load <id> <name> parts P triangles T vertices V
    /// materials M", or "lw-load-failed <id>: <why>".
    std::string LoadMe(uint32_t id);
    /// "MarrowV2:SaveMe": writes the correspondence file and the path list beside the project
    /// (loading it by the log id first when none is loaded). "lw-saved <records> <paths>" or
    /// "lw-save-failed: <why>".
    std::string SaveMe(uint32_t id);

    /// "MarrowV2:SICalling" from the dialog: posts "MarrowV2:MarrowReplying" (own window, 0) unless
    /// held. "si-calling" or "si-calling held".
    std::string SICalling(uintptr_t dialog);
    /// "MarrowV2:MarrowSIMesh": (dialog, address) reads the block and posts reply 1; (0, 0) ends the
    /// return: the returned block goes. One line: "si-block N V T M maps K first X,Y,Z uv U,V",
    /// "si-block-failed: <why>", "si-ack" or "si-ack-unexpected".
    std::string SIMesh(uintptr_t dialog, intptr_t address);

    /// One of the peer's commands ("lw-move-uvs DU DV", "lw-paint M C", "lw-silent", "si-hold",
    /// "si-return OVERWRITE BASENAME"). False when line is no command of the peer; else *ok says
    /// how it went and *error why it failed.
    bool Command(const std::string& line, bool* ok, std::string* error);

    /// Removes a returned block that is still waiting (at exit).
    void Shutdown() { returned_.Remove(); }

private:
    int Paint(int material, int channel, std::string* error);
    int Return(bool overwrite, const std::string& base_name, std::string* error);

    uintptr_t own_window_;
    Poster post_;
    bool silent_ = false;
    bool hold_ = false;
    // LightWave side.
    bool loaded_ = false;
    std::string folder_;
    std::string exchange_name_;
    PaintProject project_;
    float du_ = 0, dv_ = 0;
    std::vector<PaintedMap> painted_;
    // Softimage side.
    uintptr_t dialog_ = 0;
    std::vector<MeshBlockMaterialInfo> received_;
    SharedBlock returned_;
};
