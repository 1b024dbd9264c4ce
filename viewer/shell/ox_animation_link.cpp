/*
 * Holds a copy of the installed play-bar callbacks; adding and removing bars forward to them,
 * doing nothing when none are installed.
 */
#include "ox_animation_link.h"

namespace {

OxAnimationThreadLink g_link{};

}  // namespace

void OxSetAnimationThreadLink(const OxAnimationThreadLink* link) { g_link = link ? *link : OxAnimationThreadLink{}; }

int OxAddPlayBar(OxAnimatedBar* bar) { return g_link.addPlayBar && bar ? g_link.addPlayBar(bar) : 0; }

void OxRemovePlayBar(OxAnimatedBar* bar) {
    if (g_link.removePlayBar && bar)
        g_link.removePlayBar(bar);
}
