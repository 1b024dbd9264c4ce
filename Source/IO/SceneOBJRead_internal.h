// What the OBJ benchmark reaches inside the reader: the repair of normals, measured apart.
#pragma once

/// Makes OBJ reads from now on, in every thread, leave out (0) or make (1, the usual) the repair of
/// the normals a file leaves out or gives wrong (creases marked, corners smoothed). Returns the
/// setting before.
int CvOBJSetNormalRepair(int on);
