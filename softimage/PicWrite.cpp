#include "PicImage.h"

#include "pic_records.h"
#include "local_path.h"
#include "shown_internal.h"

#include "mfc/afxfile.h"
#include "mfc/afxwin.h"
#include "savefile.h"

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The temporary file of a save; a failed write throws as the class library's files do.
class SaveWriter {
public:
    SaveWriter(savefile::PendingSave& save, const char* name) : save_(save), name_(name) {}
    void Write(const void* data, size_t n) {
        if (!save_.WriteAll(data, n))
            Throw(errno);
    }
    [[noreturn]] void Throw(int error) const {
        throw new CFileException(CFileException::OsErrorToException(error), error, name_);
    }

private:
    savefile::PendingSave& save_;
    const char* name_;
};

void WriteHeaderAndPackets(SaveWriter& file, int width, int height) {
    pic::Header h;
    h.magic = pic::kMagic;
    h.version = 3;
    std::strncpy(h.comment, pic::kComment, sizeof h.comment - 1);
    std::memcpy(h.id, "PICT", 4);
    h.width = static_cast<uint16_t>(width);
    h.height = static_cast<uint16_t>(height);
    h.fields = pic::kFullFrame;
    uint8_t bytes[pic::kHeaderBytes + 2 * pic::kPacketBytes] = {};
    pic::FormatHeader(h, bytes);
    const uint8_t packets[] = {1, 8, pic::kUncompressed, pic::kMaskRGB, 0, 8, pic::kUncompressed, pic::kMaskAlpha};
    std::memcpy(bytes + pic::kHeaderBytes, packets, sizeof packets);
    file.Write(bytes, sizeof bytes);
}

// Every scan-line in one call: R, G, B of each pixel, then an opaque alpha byte for each. The
// caller's rows are bottom-up, B, G, R (or grey); they are read, never changed (they may be a block
// another program shares with us).
void WriteRows(SaveWriter& file, int width, int height, const uint8_t* data, int colour) {
    const size_t w = static_cast<size_t>(width);
    std::vector<uint8_t> line(w * 4, 255);
    for (int r = height - 1; r >= 0; --r) {
        const uint8_t* row = data + static_cast<size_t>(r) * w * (colour ? 3 : 1);
        uint8_t* out = line.data();
        if (colour) {
            for (size_t x = 0; x < w; ++x, row += 3, out += 3) {
                out[0] = row[2];
                out[1] = row[1];
                out[2] = row[0];
            }
        } else {
            for (size_t x = 0; x < w; ++x, ++row, out += 3)
                out[0] = out[1] = out[2] = *row;
        }
        file.Write(line.data(), line.size());
    }
}

}  // namespace

int WritePicImage(const char* name, int width, int height, const uint8_t* data, int colour) {
    if (!name || !*name)
        return 0;
    if (width < 1 || height < 1 || width > kPicMaxSide || height > kPicMaxSide || !data) {
        CString text;
        text.Format("%s: a picture of %d x %d pixels cannot be saved", static_cast<const char*>(bridge::Shown(name)),
                    width, height);
        AfxMessageBox(text);
        return 0;
    }
    CWaitCursor wait;
    // Written beside the target under a name of its own (the one save rule, savefile.h), and
    // renamed over it once complete, so a failed save leaves the old picture whole.
    try {
        savefile::PendingSave save;
        SaveWriter file(save, name);
        if (!save.Begin(LocalPath(name)))
            file.Throw(errno);
        WriteHeaderAndPackets(file, width, height);
        WriteRows(file, width, height, data, colour);
        if (!save.Commit())
            file.Throw(errno);
        return 1;
    } catch (CException* e) {
        bridge::ReportEscaped(*e);
        e->Delete();
    } catch (const std::bad_alloc&) {
        AfxMessageBox("Out of memory.");
    } catch (...) {
        AfxMessageBox("Unhandled error writing image");
    }
    return 0;
}
