// The lock the animation thread holds while it moves cameras and changes scene time.
#pragma once

/// Brackets the camera moves and scene-time changes of the animation thread: 1 enters, 0 leaves.
/// Recursive on one thread; does nothing while no animation thread exists.
void OxAnimationLock(int enter);
/// The animation thread's lock (null: none); returns the previous one.
using OxAnimationLockFn = void (*)(int enter);
OxAnimationLockFn OxSetAnimationLockHook(OxAnimationLockFn fn);
