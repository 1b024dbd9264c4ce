// Helpers the courier and its transfer engine share.
#pragma once

#include <memory>

class MediaProject;
class UIString;

/// Loads the cv3 file at path into a new project holding one scene, under a Progress with the
/// text. Null, with a line in the debug log, when the path is not a regular file (a peer could
/// name a FIFO or a device, which would hang the connection thread) or the load fails.
std::unique_ptr<MediaProject> CvLoadTransferFile(const UIString& path, const char* progress_text);

/// 1 when both texts (null for none) fit in a message; otherwise 0, with the refusal in the debug
/// log.
int CvCourierTextsFit(const char* a, const char* b = nullptr);
