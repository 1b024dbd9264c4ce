/*
 * Maps the scene's kept frame range into written frames through the collector, or falls back to
 * the collector's own start and end when the scene keeps none.
 */
#include "kept_range.h"

#include <utility>

#include "ox_kfsave.h"
#include "ox_scene.h"

int WrittenFrameRange(ox_SCENE* scene, ox_KFSAVE* collector, int* first, int* last) {
    *first = collector->TimeToFrame(collector->StartTime());
    *last = collector->TimeToFrame(collector->EndTime());
    // An engine without the id answers 0 and leaves the floats as they are.
    float kept[2] = {0, 0};
    if (!scene || scene->GetInfo(kOxInfoKeptFrameRange, kept) != 1)
        return 0;
    float a = collector->WrittenTime(kept[0]), b = collector->WrittenTime(kept[1]);
    // A collector whose written time falls as time rises puts the kept start after the kept end,
    // and the swap puts them back in written order.
    if (collector->WrittenTime(1.0f) < collector->WrittenTime(0.0f))
        std::swap(a, b);
    *first = collector->TimeToFrame(a);
    *last = collector->TimeToFrame(b);
    return 1;
}
