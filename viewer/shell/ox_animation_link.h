// What the shell's play bars need of the animation thread, which the rendering layer runs and
// installs at start-up.
#pragma once

#include "windows.h"

class Ox_Window;

/// An item the animation thread advances besides the spinning views: a play bar.
class OxAnimatedBar {
public:
    /// On the worker thread, under the animation lock: one step. It calls neither plug-ins nor
    /// window procedures; what the bar's own thread must do is posted to the bar's window.
    virtual void AnimationTick() = 0;
    /// The 3D view the bar plays into (null: none); the bar is skipped while that view is inside
    /// its window procedure.
    virtual Ox_Window* AnimationView() = 0;

protected:
    ~OxAnimatedBar() = default;
};

/// The animation thread's play-bar list.
struct OxAnimationThreadLink {
    int (*addPlayBar)(OxAnimatedBar* bar);     // the thread's HasWork afterwards
    void (*removePlayBar)(OxAnimatedBar* bar);
};
/// Installs the link (null removes it).
void OxSetAnimationThreadLink(const OxAnimationThreadLink* link);
/// Adds the bar to the thread's list; 0 without an animation thread.
int OxAddPlayBar(OxAnimatedBar* bar);
/// Removes the bar; when this returns the worker no longer steps it.
void OxRemovePlayBar(OxAnimatedBar* bar);
