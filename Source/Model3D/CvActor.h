// Scene actors: something placed in a scene with a kind, a 4x4 transform and, for model actors, the
// model it shows. Cameras and lights are actors with a small parameter record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Atropos.h"
#include "Cv3D.h"
#include "Cv4D.h"

class CvModel;

/// Actor kinds (type codes).
enum CvActorType : int32_t {
    kCvActorDummy = 0,
    kCvActorModel = 1,
    kCvActorLight = 2,
    kCvActorCamera = 3,
    kCvActorMaterial = 4,
};

/// Owned by its scene; points at its model without owning it. A write counter moves by one before
/// and one after every change of the transform, so a reader can tell that a copy was in progress.
class CvActor : public Atropos {
public:
    explicit CvActor(int32_t type);
    ~CvActor() override;

    int32_t GetType() const { return type_; }
    int SetType(int32_t type);
    CvModel* GetModel() const { return model_; }
    int SetModel(CvModel* model);

    /// Write the rotation block or the translation (elements 3, 7, 11); return 1.
    int SetRotation(const CvMatrix3& rotation);
    int SetTranslation(const CvVector3& translation);
    /// Copy the rotation block or the translation out (nothing for a null output); return 1.
    int GetRotation(CvMatrix3* out) const;
    int GetTranslation(CvVector3* out) const;
    const CvMatrix4& GetTransform() const { return transform_; }
    int32_t GetWriteCounter() const { return writeCounter_.load(std::memory_order_relaxed); }

    /// This actor viewed as T after its type code was tested; null when it is not a T.
    template <class T>
    T* Downcast() {
        return dynamic_cast<T*>(this);
    }

    /// Copies type, model and transform from source, again while the source's counter moved
    /// during the copy; this actor's counter moves by one before and one after. Cameras and lights
    /// also copy their record from a source of their kind. Returns 1.
    virtual int CopyFrom(const CvActor& source);
    /// A new actor of the same class filled by CopyFrom(*this).
    virtual std::unique_ptr<CvActor> Clone() const;

    /// Moves whenever any actor's model changes, so caches of the models that actors show can
    /// tell that they are stale.
    static int32_t ModelChangeCount();

private:
    int32_t type_;
    CvModel* model_ = nullptr;
    CvMatrix4 transform_;
    std::atomic<int32_t> writeCounter_{0};
};

/// Camera parameters; only created and copied in this code base.
struct CvCameraRecord {
    double values[4] = {1.0, 1.0, 1.0, 0.0};
};

/// Light parameters; only created and copied in this code base.
struct CvLightRecord {
    int32_t kind = 0;
    float values[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

/// An actor kind with a parameter record of its own, copied and cloned with the actor.
template <class Self, class Record, int32_t Type>
class CvRecordActor : public CvActor {
public:
    CvRecordActor() : CvActor(Type) {}
    const Record& GetRecord() const { return record_; }
    Record& GetRecord() { return record_; }

    /// Also copies the record when source is of the same kind.
    int CopyFrom(const CvActor& source) override {
        CvActor::CopyFrom(source);
        if (const auto* same = dynamic_cast<const Self*>(&source))
            record_ = same->GetRecord();
        return 1;
    }

    std::unique_ptr<CvActor> Clone() const override {
        auto copy = std::make_unique<Self>();
        copy->CopyFrom(*this);
        return copy;
    }

private:
    Record record_;
};

class CvCamera : public CvRecordActor<CvCamera, CvCameraRecord, kCvActorCamera> {};
class CvLight : public CvRecordActor<CvLight, CvLightRecord, kCvActorLight> {};
