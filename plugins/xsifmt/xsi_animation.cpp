// The animation templates (AnimationSet with its Animation and SI_AnimationKey templates), the
// envelopes that bind mesh vertices to deforming nodes, and the completion of the animation that
// was read.
#include "xsi_reader.h"

int TXSIReader::ReadAnimationSet() {
    // TODO: the Animation templates of the set are passed over until their reader is in place.
    return SkipTemplate(0);
}

int TXSIReader::ReadEnvelopeList() {
    // TODO: the envelopes are passed over until their reader is in place.
    return SkipTemplate(0);
}

void TXSIReader::CompleteAnimation() {
    // TODO: the completion (position keys the file left out, each mesh's base matrix) comes with
    // the animation reader.
}
