/*
 * Adapts the engine's ox_STREAM to the ox_IOSTREAM interface that plug-ins call, and opens file,
 * resource and memory streams for them. TOxIOStream forwards each call to an inner stream and uses
 * Track to record whether a read or a write first caused an error, so GetError can tell a short
 * read from a failure. Read buffering puts a buffered stream in inner_ while saved_ keeps the
 * original, and the destructor undoes that swap before deleting an owned stream. OxOpenStream
 * picks the stream kind from the low byte of its flags and wraps the result as owned.
 */
#include "ox_plugin_objects.h"

#include <cstdarg>
#include <memory>
#include <new>

#include "ox_format.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace {

constexpr int kMaxReadWindow = 4096;
constexpr size_t kPrintChars = 1024;

class TOxIOStream final : public ox_IOSTREAM {
public:
    TOxIOStream(ox_STREAM* inner, bool owned) : inner_(inner), owned_(owned) {}

    int Destroy() override {
        if (!owned_)
            return 0;  // the engine disposes of streams it lent
        delete this;
        return 1;
    }
    int CanDestroy() override { return owned_ ? 1 : 0; }

    int Seek(int offset, int origin) override { return static_cast<int>(inner_->Seek(offset, origin)); }
    int Tell() override { return static_cast<int>(inner_->Tell()); }
    int GetSize() override { return static_cast<int>(inner_->GetSize()); }
    int GetError() override {
        // Bytes the stream still holds back may yet be refused: a writer asks here whether what
        // it wrote went out.
        (void)inner_->FlushWrites();
        const uint8_t state = inner_->ErrorState();
        if (state == kOxStreamOk)
            return 0;
        // Gives -1 only when the stream stopped short and the call that left the ok state was a
        // read; a failed write or any other error gives 1.
        return state == kOxStreamShort && shortRead_ ? -1 : 1;
    }
    int Read(void* buffer, int count) override {
        return Track(/*reading=*/true, [&] {
            return buffer && count > 0 ? static_cast<int>(inner_->Read(buffer, static_cast<size_t>(count))) : 0;
        });
    }
    int Write(const void* buffer, int count) override {
        return Track(/*reading=*/false, [&] {
            return buffer && count > 0 ? static_cast<int>(inner_->Write(buffer, static_cast<size_t>(count))) : 0;
        });
    }
    int ReadLine(char* buffer, int size) override {
        return buffer && size > 0 ? inner_->ReadLine(buffer, static_cast<size_t>(size)) : 0;
    }
    int WriteLineA(const char* text) override {
        inner_->WriteLine(text ? text : "");
        // Success is judged by the stream's whole error state, so once an error occurs every later
        // line reports 0.
        return inner_->ErrorState() == 0 ? 1 : 0;
    }
    int GetFileName(char16_t* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        const char16_t* name = inner_->GetShownName();
        OxCopyBounded(buffer, static_cast<size_t>(size), name ? name : u"");
        // The buffer is filled even when the name is empty; the result says whether there was a
        // name.
        return name && *name ? 1 : 0;
    }
    int GetFileNameA(char* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        const char16_t* name = inner_->GetShownName();
        OxCopyBounded(buffer, static_cast<size_t>(size), OxToAnsi(name ? name : u""));
        return name && *name ? 1 : 0;
    }
    int WriteInt16(int value) override {
        Track(/*reading=*/false, [&] { return inner_->WriteInt16(static_cast<int16_t>(value)); });
        // Always returns 1; a failed write shows only through GetError.
        return 1;
    }
    int16_t ReadInt16() override { return Track(/*reading=*/true, [&] { return inner_->ReadInt16(); }); }
    int WriteInt32(int value) override {
        Track(/*reading=*/false, [&] { return inner_->WriteInt32(value); });
        return 1;
    }
    int32_t ReadInt32() override { return Track(/*reading=*/true, [&] { return inner_->ReadInt32(); }); }
    int EnableReadBuffer(int size) override {
        // Buffering can be enabled once: a second call fails while saved_ holds the unbuffered
        // stream.
        if (saved_)
            return 0;
        // The window is clamped to 2 through 4096 bytes: 10000 gives 4096 and 0 gives 2.
        int window = size > kMaxReadWindow ? kMaxReadWindow : size < 2 ? 2 : size;
        auto* buffered = new (std::nothrow) ox_BUFFERED_STREAM(inner_, static_cast<size_t>(window));
        if (!buffered)
            return 0;
        saved_ = inner_;
        inner_ = buffered;
        return 1;
    }
    int Close() override { return inner_->Close(); }
    // Goes to the unbuffered stream even while read buffering is on.
    int SaveTargetWritten(int ask) { return (saved_ ? saved_ : inner_)->SaveTargetWritten(ask != 0); }
    int CopyTo(ox_IOSTREAM* target, int start, int count) override {
        // The copy runs between inner streams, so the target must be a wrapper from this file. A
        // negative count copies to the end: size 100 from start 30 copies 70 bytes.
        auto* other = dynamic_cast<TOxIOStream*>(target);
        if (!other || start < 0)
            return 0;
        int64_t n = count < 0 ? inner_->GetSize() - start : count;
        return n > 0 ? static_cast<int>(inner_->CopyRange(other->inner_, start, n)) : 0;
    }
    int WriteLine(const char16_t* text) override {
        inner_->WriteLineW(text ? text : u"");
        return inner_->ErrorState() == 0 ? 1 : 0;
    }
    int Truncate() override {
        inner_->SetEnd();
        return 1;
    }
    int PrintF(const char16_t* format, ...) override {
        if (!format)
            return 0;
        va_list args;
        va_start(args, format);
        std::u16string text = OxVFormat(OxFormatWidth::kWide, format, args);
        va_end(args);
        char16_t bounded[kPrintChars];
        // Text longer than the bound is cut, and each unit is written low byte first; the result
        // counts units, half the bytes written.
        size_t n = OxCopyBounded(bounded, kPrintChars, text);
        std::string bytes;  // UTF-16LE whatever the host's order
        for (size_t i = 0; i < n; ++i) {
            bytes.push_back(static_cast<char>(bounded[i] & 0xFF));
            bytes.push_back(static_cast<char>(bounded[i] >> 8));
        }
        return static_cast<int>(inner_->Write(bytes.data(), bytes.size()) / 2);
    }
    int PrintFA(const char* format, ...) override {
        if (!format)
            return 0;
        // The format is widened, formatted in narrow mode so that %s takes narrow text, then
        // narrowed again and cut to the bound.
        std::u16string wideFormat = OxToWide(format);
        va_list args;
        va_start(args, format);
        std::string text = OxToAnsi(OxVFormat(OxFormatWidth::kNarrow, wideFormat.c_str(), args));
        va_end(args);
        char bounded[kPrintChars];
        size_t n = OxCopyBounded(bounded, kPrintChars, text);
        return static_cast<int>(inner_->Write(bounded, n));
    }

    ~TOxIOStream() {
        // The buffered stream always belongs to the wrapper and is deleted first; the original is
        // deleted only when owned.
        if (saved_) {
            delete inner_;
            inner_ = saved_;
        }
        if (owned_)
            delete inner_;
    }

private:
    // State 255 marks a read that found too few bytes and a failed write alike; the wrapper
    // remembers which of its own calls put the stream into it.
    template <typename Call>
    auto Track(bool reading, Call call) -> decltype(call()) {
        // Only the call that leaves the ok state is recorded, so later calls on a stream that has
        // already failed do not change what GetError reports.
        const bool wasOk = inner_->ErrorState() == kOxStreamOk;
        auto result = call();
        if (wasOk && inner_->ErrorState() != kOxStreamOk)
            shortRead_ = reading;
        return result;
    }

    ox_STREAM* inner_;
    ox_STREAM* saved_ = nullptr;  // the unbuffered stream while read buffering is on
    bool owned_;
    bool shortRead_ = false;
};

}  // namespace

ox_IOSTREAM* OxWrapStream(ox_STREAM* stream, bool owned) {
    return stream ? new (std::nothrow) TOxIOStream(stream, owned) : nullptr;
}

// Deletes the wrapper even when it does not own its stream; the destructor deletes the stream only
// when owned.
void OxFreeStreamWrapper(ox_IOSTREAM* wrapper) { delete static_cast<TOxIOStream*>(wrapper); }

int OxSaveTargetWritten(ox_IOSTREAM* stream, int ask) {
    auto* wrapper = dynamic_cast<TOxIOStream*>(stream);
    return wrapper ? wrapper->SaveTargetWritten(ask) : 0;
}

ox_IOSTREAM* OxOpenStream(HMODULE module, const char16_t* name, int flags) {
    std::unique_ptr<ox_STREAM> stream;
    // Pointers up to 0xFFFF are integer names rather than text, and only kind 3 accepts them.
    bool integerName = name && reinterpret_cast<uintptr_t>(name) <= 0xFFFF;
    if (integerName && (flags & 0xFF) != 3)
        return nullptr;  // files and resources are named by text here
    switch (flags & 0xFF) {
    case 1: {
        uint32_t mode = kOxOpenRead;
        // Bits 0x300 choose the mode: 0x200 creates, 0x300 reads and writes, and anything else
        // reads; 0x800 adds the quiet flag.
        if ((flags & 0x300) == 0x200)
            mode = kOxOpenCreate;
        else if ((flags & 0x300) == 0x300)
            mode = kOxOpenReadWrite;
        if (flags & 0x800)
            mode |= kOxOpenQuiet;
        auto file = std::make_unique<ox_FILE_STREAM>(name, mode);
        if (!file->IsOpen())
            return nullptr;
        stream = std::move(file);
        break;
    }
    case 2: {
        std::u16string text = name ? name : u"";
        // A resource is named "TYPE|NAME", split at the first bar; without a bar nothing is
        // opened.
        size_t bar = text.find(u'|');
        if (bar == std::u16string::npos)
            return nullptr;
        std::u16string type = text.substr(0, bar);
        std::u16string resource = text.substr(bar + 1);
        stream = std::make_unique<ox_MEMORY_STREAM>(module, resource.c_str(), type.c_str());
        break;
    }
    case 3:
        // Kind 3 takes a memory handle passed in name, or makes a new empty memory stream when
        // there is no name and 0x200 is set. With neither, the stream stays null and null is
        // returned.
        if (name)
            stream = ox_MEMORY_STREAM::FromHandle(reinterpret_cast<HGLOBAL>(const_cast<char16_t*>(name)));
        else if (flags & 0x200)
            stream = std::make_unique<ox_MEMORY_STREAM>();
        break;
    default:
        return nullptr;
    }
    // A stream that starts in an error state is not wrapped; the unique_ptr frees it.
    if (!stream || stream->ErrorState() != 0)
        return nullptr;
    return OxWrapStream(stream.release(), /*owned=*/true);
}
