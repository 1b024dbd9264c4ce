// Helpers the courier and its transfer engine share.
#pragma once

#include <memory>
#include <string>

class CvScene;
class MediaProject;
class UIString;

/// Loads the cv3 file at path into a new project holding one scene, under a Progress with the
/// text. Null, with a line in the debug log and the reason in *why (when given), when the path is
/// not a regular file (a peer could name a FIFO or a device, which would hang the connection
/// thread) or the load fails.
std::unique_ptr<MediaProject> CvLoadTransferFile(const UIString& path, const char* progress_text,
                                                 std::string* why = nullptr);

/// Saves the scene as the cv3 transfer file at path (SceneIOSave with options). Returns 1 when the
/// file was written; images that could not be saved do not fail it but give one line naming them
/// in the debug log (standard error unless a debugger takes it). what names the save in it.
int CvSaveTransferFile(CvScene* scene, const UIString& path, const char* options, const char* what);

/// 1 when both texts (null for none) fit in a message; otherwise 0, with the refusal in the debug
/// log.
int CvCourierTextsFit(const char* a, const char* b = nullptr);
