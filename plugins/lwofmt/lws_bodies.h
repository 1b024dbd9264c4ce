// The LightWave scene writer's two text bodies: the 5.6 layout (one motion block of key lines an
// item, lws_writer56.cpp) and the 6.0 layout (channel envelopes, item ids and a viewport,
// lws_writer60.cpp). Inside the writer only.
#pragma once

#include <vector>

#include "lws_keys56.h"
#include "lws_writer.h"
#include "pose_keys.h"

// The 5.6 body: item blocks and their key lines.
class LwsWriter56 final : public LwsKeys56 {
public:
    using LwsKeys56::LwsKeys56;

private:
    void WriteBody() override;
    /// The record's motion in the 5.6 layout; the end behaviour its item is to name.
    int WriteMotion56(ox_KFNODE* record, int channels);
    /// A 5.6 key's two lines: the nine values (place, heading, pitch, bank, scale), then its frame,
    /// linear flag and tension, continuity and bias.
    void WriteKey56(const double values[9], long long frame, bool linear, const float params[3]);
    /// A 5.6 motion of keys made by KeyPoses (LightWave's axes and angles), in straight spans.
    void WritePoseKeys56(const std::vector<PoseKey>& keys, int channels);
};

// The 6.0 body: item blocks, channel envelopes and the viewport.
class LwsWriter60 final : public LwsWriter {
public:
    using LwsWriter::LwsWriter;

private:
    void WriteBody() override;
    /// The 6.0 body's aim of a light or camera at another item of the file, by its item id.
    void WriteTargetItem(ox_KFNODE* record);
    void WriteMotion6(ox_KFNODE* record, int channels);
    /// Three channels of keys, each key's span of the shape given (0 TCB, 3 linear), repeated
    /// before or after them as the track's repeat flags say.
    void WriteEnvelopes(int first, const std::vector<ox_KFKEY>& keys, int span, int repeats);
    /// Pose keys as the 6.0 body's channels: place, heading, pitch and bank, and scale where the
    /// motion has nine channels, each in straight spans.
    void WritePoseKeys6(const std::vector<PoseKey>& keys, int channels);
    void WriteViewport();
};
