// Global memory blocks of the headless Windows stand-in: handles that the clipboard and pictures
// pass around. Include "windows.h", not this file.
#pragma once

#include "windef.h"

extern "C" {

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE GMEM_SHARE
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_INVALID_HANDLE 0x8000u
#define GMEM_LOCKCOUNT 0x00FFu

/// A fixed block's handle is its address; a moveable block is reached through GlobalLock. Null when
/// the memory cannot be had. A moveable block of 0 bytes is valid but locks to null.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
/// Changes the size (keeping the contents, zeroing growth with GMEM_ZEROINIT); a locked moveable
/// block, like a fixed one, may move only when GMEM_MOVEABLE is passed. With GMEM_MODIFY only the
/// flags change. Returns the (possibly new) handle, null on failure (the block stays as it was).
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
/// Frees the block even while locked; null on success, the handle back when it is no block.
HGLOBAL GlobalFree(HGLOBAL mem);
/// Counts locks of a moveable block; null for an invalid handle or an empty block.
LPVOID GlobalLock(HGLOBAL mem);
/// FALSE once the lock count reaches zero (or for a fixed block).
BOOL GlobalUnlock(HGLOBAL mem);
/// The size asked for; 0 for an invalid handle.
SIZE_T GlobalSize(HGLOBAL mem);
/// The handle of a block from its address (fixed or locked moveable); null when unknown.
HGLOBAL GlobalHandle(LPCVOID address);
/// Lock count in the low byte, GMEM_INVALID_HANDLE for an unknown handle.
UINT GlobalFlags(HGLOBAL mem);

}  // extern "C"
