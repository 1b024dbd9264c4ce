/*
 * Keeps an actor's kind, the model it points at without owning it, and a transform whose every
 * write is bracketed by two bumps of a per-actor write counter. A process-wide atomic count moves
 * whenever any actor takes a different model or dies holding one. CopyFrom repeats its copy until
 * the source's counter reads the same after a pass as before it.
 */
#include "CvActor.h"

static std::atomic<int32_t> gModelChanges{0};

CvActor::CvActor(int32_t type) : type_(type) {}

// An actor that goes away while showing a model counts as a model change, so caches keyed on
// ModelChangeCount see that model drop out.
CvActor::~CvActor() {
    if (model_)
        gModelChanges.fetch_add(1);
}

int32_t CvActor::ModelChangeCount() {
    return gModelChanges.load();
}

int CvActor::SetType(int32_t type) {
    type_ = type;
    return 1;
}

int CvActor::SetModel(CvModel* model) {
    // Only a different pointer counts; setting the same model again leaves the count alone.
    if (model != model_)
        gModelChanges.fetch_add(1);
    model_ = model;
    return 1;
}

int CvActor::SetRotation(const CvMatrix3& rotation) {
    writeCounter_.fetch_add(1, std::memory_order_relaxed);
    transform_.SetRotation(rotation);
    writeCounter_.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

int CvActor::SetTranslation(const CvVector3& translation) {
    writeCounter_.fetch_add(1, std::memory_order_relaxed);
    transform_.SetTranslation(translation);
    writeCounter_.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

int CvActor::GetRotation(CvMatrix3* out) const {
    if (out)
        transform_.GetRotation(out);
    return 1;
}

int CvActor::GetTranslation(CvVector3* out) const {
    if (out)
        *out = transform_.GetTranslation();
    return 1;
}

int CvActor::CopyFrom(const CvActor& source) {
    writeCounter_.fetch_add(1, std::memory_order_relaxed);
    // Copy again while the source's counter moved during the copy: a writer was busy with it.
    for (int32_t before = source.GetWriteCounter();;) {
        type_ = source.type_;
        // Goes through SetModel rather than assigning, so a copy that changes the model also moves
        // the global change count.
        SetModel(source.model_);
        transform_.Copy(source.transform_);
        // A counter that moved during this pass sends the loop round again with the newer value as
        // its baseline.
        const int32_t after = source.GetWriteCounter();
        if (after == before)
            break;
        before = after;
    }
    writeCounter_.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

std::unique_ptr<CvActor> CvActor::Clone() const {
    // Makes a plain CvActor; record-carrying kinds override Clone to build their own class.
    auto copy = std::make_unique<CvActor>(type_);
    copy->CopyFrom(*this);
    return copy;
}
