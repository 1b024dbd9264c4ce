// Result of a call into the host.
#pragma once

#include <string>

class MString;

class MStatus {
public:
    enum MStatusCode {
        kSuccess = 0,
        kFailure = 1,
        kInsufficientMemory = 2,
        kInvalidParameter = 3,
        kLicenseFailure = 4,
        kUnknownParameter = 5,
        kNotImplemented = 6,
        kNotFound = 7,
        kEndOfFile = 8,
    };

    MStatus() = default;
    MStatus(MStatusCode code) : code_(code) {}
    MStatus(MStatusCode code, const std::string& text) : code_(code), text_(text) {}

    /// True for success.
    explicit operator bool() const { return code_ == kSuccess; }
    bool operator==(MStatusCode code) const { return code_ == code; }
    bool operator!=(MStatusCode code) const { return code_ != code; }
    bool operator==(const MStatus& other) const { return code_ == other.code_; }
    bool operator!=(const MStatus& other) const { return code_ != other.code_; }

    MStatusCode statusCode() const { return code_; }
    bool error() const { return code_ != kSuccess; }
    void clear() { code_ = kSuccess; text_.clear(); }
    /// The code's description, followed by the detail text when one was given.
    MString errorString() const;
    /// Writes "<text>: <errorString>" and a line end to the standard error stream.
    void perror(const MString& text) const;
    void perror(const char* text) const;

private:
    MStatusCode code_ = kSuccess;
    std::string text_;
};
