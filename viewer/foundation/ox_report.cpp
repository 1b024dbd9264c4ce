/*
 * Stores the installed resource-error handler in an atomic pointer, read by each report and
 * swapped by installs.
 */
#include "ox_report.h"

#include <atomic>

static std::atomic<OxResourceErrorHandler> g_handler{nullptr};

void OxReportResourceError(int code, const char16_t* fileName) {
    if (OxResourceErrorHandler handler = g_handler.load())
        handler(code, fileName);
}

OxResourceErrorHandler OxSetResourceErrorHandler(OxResourceErrorHandler handler) {
    return g_handler.exchange(handler);
}
