// 4 x 4 matrix of doubles. Points are row vectors multiplied on the left (p * M), so the
// translation sits in the fourth row and A * B applies A first.
#pragma once

class MMatrix {
public:
    /// The identity.
    MMatrix();
    explicit MMatrix(const double values[4][4]);

    double operator()(unsigned int row, unsigned int col) const { return m_[row][col]; }
    double& operator()(unsigned int row, unsigned int col) { return m_[row][col]; }
    MMatrix operator*(const MMatrix& o) const;
    MMatrix& operator*=(const MMatrix& o) { return *this = *this * o; }
    bool operator==(const MMatrix& o) const;
    bool isEquivalent(const MMatrix& o, double tolerance = 1.0e-10) const;
    MMatrix transpose() const;
    /// The inverse; a singular matrix gives the identity.
    MMatrix inverse() const;
    double det4x4() const;

    static const MMatrix identity;

private:
    double m_[4][4];
};
