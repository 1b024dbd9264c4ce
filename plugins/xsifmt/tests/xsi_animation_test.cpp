// Animation read through the plug-in: function curves, animation sets, envelopes, and the
// completion of the animation when the import ends.
#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_skin.h"
#include "xsi_import_fixture.h"

using namespace xsitest;
