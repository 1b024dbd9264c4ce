// The "memory:" kind of CvIO over CvSharedMapping.
#include "CvIOKind.h"
#include "CvIOMemory_internal.h"

namespace {

// Keeps state_.position equal to the mapping's own position after every open, close, read, write
// and seek, so what CvIO keeps always matches the mapping's offset.
class CvMemoryKind : public CvIOKind {
public:
    using CvIOKind::CvIOKind;

    int Open(const char* url, int mode) override {
        CvSharedAccess access;
        // Any mode other than the three CVIO_ open modes fails before the mapping is touched, so a
        // mapping already open keeps its object and position.
        switch (mode) {
            case CVIO_READ:
                access = CvSharedAccess::kRead;
                break;
            case CVIO_CREATE:
                access = CvSharedAccess::kCreate;
                break;
            case CVIO_UPDATE:
                access = CvSharedAccess::kUpdate;
                break;
            default:
                return 0;
        }
        state_.position = 0;
        return mapping_.Open(url, access);
    }
    int Close() override {
        mapping_.Close();
        state_.position = 0;
        return 1;
    }
    int64_t Tell() override { return static_cast<int64_t>(mapping_.Tell()); }
    int IsSeekable() override { return mapping_.IsOpen() ? 1 : 0; }
    int IsOpen() override { return mapping_.IsOpen() ? 1 : 0; }
    int Read(void* buffer, int n) override { return Moved(mapping_.Read(buffer, static_cast<size_t>(n))); }
    int Write(const void* data, int n) override { return Moved(mapping_.Write(data, static_cast<size_t>(n))); }
    int Seek(int64_t offset, int whence) override {
        const int ok = mapping_.Seek(offset, whence);
        // Copied even when the seek fails: the mapping then keeps its old position, so both still
        // agree.
        state_.position = mapping_.Tell();
        return ok;
    }
    void* MappedData() override { return mapping_.MappedData(); }

private:
    // Example: reading 10 bytes at position 90 with data length 95 copies 5, returns 5 and leaves
    // position 95.
    int Moved(size_t bytes) {
        state_.position = mapping_.Tell();
        return static_cast<int>(bytes);
    }

    CvSharedMapping mapping_;
};

}  // namespace

// The URL kind is not used, since only "memory:" URLs are made here.
std::unique_ptr<CvIOKind> CvCreateMemoryKind(CvIOState& state, CvIOURLKind) {
    return std::make_unique<CvMemoryKind>(state);
}
