// The common base of the LightWave bridge's own scene formats: a signature at the start offset.
#pragma once

#include <cstdint>
#include <vector>

#include "SceneIO.h"

class CvLWSceneFormat : public CvSceneFormat {
public:
    /// 1 when the data at the start offset begin with the format's signature: 32 bytes are read
    /// into a zero-filled buffer, so a stream shorter than the signature is refused. 0 without a
    /// stream.
    int Probe() override;

protected:
    /// name and signature are kept, not copied.
    CvLWSceneFormat(const char* name, const char* signature) : CvSceneFormat(name), signature_(signature) {}
    /// The start of every Read: clears the error, reads the attached stream from the start offset
    /// to its end into data and, with checkSignature, checks the signature. 1, or 0 with the reason
    /// in GetError (no scene, an unreadable stream, another signature).
    int LoadData(CvScene* scene, std::vector<uint8_t>& data, bool checkSignature = true);

private:
    const char* signature_;
};
