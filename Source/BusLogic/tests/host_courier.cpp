// The host adapter's courier factory of the test program: every courier the tests make through
// CvCreateCourier is a recording TestCourier.
#include "courier_fixture.h"

CvCourier* CvCreateHostCourier(const char*) {
    return new TestCourier();
}
