/*
 * Tests that a new CvActor of each type starts with no model, a zero write counter, the initial
 * flags and an identity transform. Other tests check that rotation and translation writes each
 * move the counter. CopyFrom is checked to bring over type, model, transform and counter. Clone on
 * a camera or light is checked to give the same subclass with its record.
 */
#include "CvActor.h"

#include "CvModel.h"

#include <gtest/gtest.h>

TEST(CvActor, NewActor) {
    for (int32_t type : {kCvActorDummy, kCvActorModel, kCvActorMaterial}) {
        CvActor actor(type);
        EXPECT_EQ(type, actor.GetType());
        EXPECT_EQ(nullptr, actor.GetModel());
        EXPECT_EQ(0, actor.GetWriteCounter());
        EXPECT_EQ(Atropos::kInitialFlags, actor.FlagWord());
        // Identity: of the 16 entries, only 0, 5, 10 and 15 (where i % 5 == 0) hold 1.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, actor.GetTransform().m[i]);
    }
}

TEST(CvActor, TransformWritesMoveTheCounter) {
    CvActor actor(kCvActorModel);
    CvMatrix3 rotation = CvMatrix3::FromEuler(0.3, 0.2, 0.1);
    actor.SetRotation(rotation);
    // Each setter advances the counter by 2: the rotation takes it from 0 to 2, the translation
    // from 2 to 4.
    EXPECT_EQ(2, actor.GetWriteCounter());
    actor.SetTranslation(CvVector3(0, 0, 20));
    EXPECT_EQ(4, actor.GetWriteCounter());
    CvVector3 t;
    actor.GetTranslation(&t);
    EXPECT_EQ(20.0f, t.z);
    // A null output pointer still reports success.
    EXPECT_EQ(1, actor.GetTranslation(nullptr));
    CvMatrix3 r;
    actor.GetRotation(&r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(rotation.Element(i, j), r.Element(i, j));
}

TEST(CvActor, CopyAndClone) {
    CvModel model;
    CvActor source(kCvActorModel);
    source.SetModel(&model);
    source.SetTranslation(CvVector3(1, 2, 3));
    CvActor target(kCvActorDummy);
    ASSERT_EQ(1, target.CopyFrom(source));
    // The target takes the source's counter (2, from one SetTranslation) instead of counting the
    // copy as a write of its own.
    EXPECT_EQ(2, target.GetWriteCounter());
    EXPECT_EQ(2, source.GetWriteCounter());
    EXPECT_EQ(kCvActorModel, target.GetType());
    EXPECT_EQ(&model, target.GetModel());
    CvVector3 t;
    target.GetTranslation(&t);
    EXPECT_EQ(2.0f, t.y);

    CvCamera camera;
    camera.GetRecord().values[3] = 45.0;
    camera.SetTranslation(CvVector3(0, 0, 9));
    std::unique_ptr<CvActor> clone = camera.Clone();
    ASSERT_NE(nullptr, clone->Downcast<CvCamera>());
    EXPECT_EQ(kCvActorCamera, clone->GetType());
    EXPECT_EQ(45.0, clone->Downcast<CvCamera>()->GetRecord().values[3]);
    // Values the camera never set, such as the default 1.0 at index 0, are expected in the clone
    // as well.
    EXPECT_EQ(1.0, clone->Downcast<CvCamera>()->GetRecord().values[0]);
    EXPECT_EQ(nullptr, clone->Downcast<CvLight>());

    CvLight light;
    EXPECT_EQ(kCvActorLight, light.GetType());
    light.GetRecord().kind = 2;
    std::unique_ptr<CvActor> lightClone = light.Clone();
    EXPECT_EQ(2, lightClone->Downcast<CvLight>()->GetRecord().kind);
    EXPECT_EQ(1.0f, lightClone->Downcast<CvLight>()->GetRecord().values[5]);
}
