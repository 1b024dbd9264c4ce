// Value types: text, status, points, vectors, matrices.
#include "maya/MColor.h"
#include "maya/MFloatPoint.h"
#include "maya/MMatrix.h"
#include "maya/MPoint.h"
#include "maya/MStatus.h"
#include "maya/MString.h"
#include "maya/MStringArray.h"
#include "maya/MVector.h"
#include "printable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

// ---- MString -----------------------------------------------------------------------------------

MString::MString(const char* text, int length) {
    // A null pointer or a non-positive length leaves the string empty; otherwise exactly length
    // bytes are copied, embedded zero bytes included.
    if (text && length > 0)
        text_.assign(text, static_cast<std::size_t>(length));
}

unsigned int MString::numChars() const {
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): the two bytes of "é" give
    // 1, so the result can be below the byte length.
    unsigned int n = 0;
    for (unsigned char c : text_)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Returns a view into s, so s must outlive it; an all-whitespace string gives an empty view.
static std::string_view Trimmed(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    std::size_t b = s.find_last_not_of(" \t\r\n");
    return std::string_view(s).substr(a, b - a + 1);
}

template <typename T>
static bool ParseNumber(const std::string& s, T& out) {
    std::string_view t = Trimmed(s);
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // A number out of range for T makes ec non-zero, so it counts as a failed parse.
    return ec == std::errc() && ptr == t.data() + t.size() && !t.empty();
}

int MString::asInt() const {
    int v = 0;
    // Any failed parse answers 0, which isInt tells apart from a real zero.
    return ParseNumber(text_, v) ? v : 0;
}

double MString::asDouble() const {
    double v = 0.0;
    return ParseNumber(text_, v) ? v : 0.0;
}

bool MString::isInt() const {
    int v = 0;
    return ParseNumber(text_, v);
}

bool MString::isDouble() const {
    double v = 0.0;
    return ParseNumber(text_, v);
}

// Empty pieces are dropped, so "a,,b," with ',' gives "a" and "b", and an empty string gives no
// pieces.
MStatus MString::split(char separator, MStringArray& pieces) const {
    pieces.clear();
    std::size_t start = 0;
    while (start <= text_.size()) {
        std::size_t end = text_.find(separator, start);
        if (end == std::string::npos)
            end = text_.size();
        if (end > start)
            pieces.append(MString(text_.substr(start, end - start)));
        // After the last piece start passes size(), which ends the loop.
        start = end + 1;
    }
    return MStatus::kSuccess;
}

// Both ends are inclusive: "hello".substring(1, 3) is "ell". start is clamped to 0 and end to the
// last index; crossed bounds give an empty string.
MString MString::substring(int start, int end) const {
    int size = static_cast<int>(text_.size());
    start = std::max(start, 0);
    end = std::min(end, size - 1);
    if (start > end)
        return MString();
    return MString(text_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1)));
}

int MString::index(char c) const {
    std::size_t i = text_.find(c);
    return i == std::string::npos ? -1 : static_cast<int>(i);
}

int MString::rindex(char c) const {
    std::size_t i = text_.rfind(c);
    return i == std::string::npos ? -1 : static_cast<int>(i);
}

// Only ASCII letters change; other bytes, including multi-byte UTF-8, are copied as they are.
MString MString::toLowerCase() const {
    std::string s = text_;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return MString(s);
}

MString MString::toUpperCase() const {
    std::string s = text_;
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return MString(s);
}

std::ostream& operator<<(std::ostream& out, const MString& text) {
    return out << text.str();
}

// ---- MStatus -----------------------------------------------------------------------------------

MString MStatus::errorString() const {
    static const char* const kTexts[] = {
        "(kSuccess): No Error",        "(kFailure): Unexpected Internal Failure",
        "(kInsufficientMemory): Insufficient Memory", "(kInvalidParameter): Invalid Parameter",
        "(kLicenseFailure): License Failure", "(kUnknownParameter): Unknown Parameter",
        "(kNotImplemented): Not Implemented", "(kNotFound): Not Found",
        "(kEndOfFile): End of File",
    };
    // The fixed text for the code, followed by the optional detail text.
    std::string s = kTexts[code_];
    if (!text_.empty())
        s += ": " + text_;
    return MString(s);
}

void MStatus::perror(const MString& text) const {
    // Both parts go through printable::Line before writing, and stderr is flushed straight away.
    std::fprintf(stderr, "%s: %s\n", printable::Line(text.str()).c_str(), printable::Line(errorString().str()).c_str());
    std::fflush(stderr);
}

void MStatus::perror(const char* text) const {
    perror(MString(text));
}

// ---- points, vectors, matrices -----------------------------------------------------------------

MPoint::MPoint(const MFloatPoint& p) : x(p.x), y(p.y), z(p.z), w(p.w) {}

MFloatPoint::MFloatPoint(const MPoint& p)
    : x(static_cast<float>(p.x)), y(static_cast<float>(p.y)), z(static_cast<float>(p.z)), w(static_cast<float>(p.w)) {}

// Divides through by w so w becomes 1; a point with w = 0 is left as it is.
MPoint& MPoint::cartesianize() {
    if (w != 0.0) {
        x /= w;
        y /= w;
        z /= w;
        w = 1.0;
    }
    return *this;
}

// Row vector times matrix, so translation sits in row 3: (1,2,3,1) with m(3,0) = 10 and an
// otherwise identity matrix gives x = 11.
MPoint operator*(const MPoint& p, const MMatrix& m) {
    return {p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + p.w * m(3, 0),
            p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + p.w * m(3, 1),
            p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + p.w * m(3, 2),
            p.x * m(0, 3) + p.y * m(1, 3) + p.z * m(2, 3) + p.w * m(3, 3)};
}

// Vectors use only the upper 3x3, so translation never moves them.
MVector operator*(const MVector& v, const MMatrix& m) {
    return {v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
            v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2)};
}

// Built by the default constructor, which fills the identity.
const MMatrix MMatrix::identity;

MMatrix::MMatrix() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m_[r][c] = r == c ? 1.0 : 0.0;
}

MMatrix::MMatrix(const double values[4][4]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m_[r][c] = values[r][c];
}

// Standard row-by-column product; with row-vector points, p * (A * B) applies A first, then B.
MMatrix MMatrix::operator*(const MMatrix& o) const {
    MMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += m_[r][k] * o.m_[k][c];
            out.m_[r][c] = s;
        }
    return out;
}

// Exact comparison; use isEquivalent for values from arithmetic.
bool MMatrix::operator==(const MMatrix& o) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m_[r][c] != o.m_[r][c])
                return false;
    return true;
}

// Each of the 16 elements must lie within tolerance of the other's; there is no relative scaling.
bool MMatrix::isEquivalent(const MMatrix& o, double tolerance) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(m_[r][c] - o.m_[r][c]) > tolerance)
                return false;
    return true;
}

MMatrix MMatrix::transpose() const {
    MMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m_[r][c] = m_[c][r];
    return out;
}

MMatrix MMatrix::inverse() const {
    // Gauss-Jordan elimination with partial pivoting.
    double a[4][8];
    // The 4x8 array holds the matrix on the left and the identity on the right; reducing the left
    // half to the identity turns the right half into the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m_[r][c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        // The largest absolute value in the column is chosen as the pivot to limit rounding error.
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // A pivot this small counts as singular, and the identity is returned instead of an
        // inverse.
        if (std::fabs(a[pivot][col]) < 1e-300)
            return MMatrix();
        if (pivot != col)
            for (int c = 0; c < 8; ++c)
                std::swap(a[col][c], a[pivot][c]);
        // d is copied first because the loop divides a[col][col] itself.
        double d = a[col][col];
        for (int c = 0; c < 8; ++c)
            a[col][c] /= d;
        // Every other row is cleared, above and below, so no back substitution is needed.
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            double f = a[r][col];
            for (int c = 0; c < 8; ++c)
                a[r][c] -= f * a[col][c];
        }
    }
    MMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m_[r][c] = a[r][c + 4];
    return out;
}

// Elimination to upper-triangular form; the determinant is the product of the pivots, negated once
// per row swap. For diag(2,3,1,1) no swap happens and the result is 6.
double MMatrix::det4x4() const {
    double a[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            a[r][c] = m_[r][c];
    double det = 1.0;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // A column that is exactly zero on and below the diagonal makes the matrix singular.
        if (a[pivot][col] == 0.0)
            return 0.0;
        if (pivot != col) {
            for (int c = 0; c < 4; ++c)
                std::swap(a[col][c], a[pivot][c]);
            det = -det;
        }
        det *= a[col][col];
        for (int r = col + 1; r < 4; ++r) {
            double f = a[r][col] / a[col][col];
            for (int c = col; c < 4; ++c)
                a[r][c] -= f * a[col][c];
        }
    }
    return det;
}
