// Start-up and shut-down of the shared core in a host plug-in: the formats, the application data
// tree and the courier come up once; one shut-down undoes everything through the shutdown-callback
// registry.
#pragma once

/// CvStartupFormats, then CvStartupAppDataTree. Returns 1.
int CvStartupCore();
/// Registers the image formats (BMP, JPEG, PNM, Targa, TIFF, Maya IFF, Alias PIX, raw, the order
/// they are probed in), prepares the model registry, registers the scene formats OBJ and CV3 and
/// prepares the scene registry. Returns 1.
int CvStartupFormats();
/// Registers the application data tree's (empty) shutdown callback. Returns 1.
int CvStartupAppDataTree();
/// Makes the courier, its services and the janitor thread. Returns 1.
int CvStartupCourier();
/// Runs every shutdown callback (newest first), clears the base path, cleans up sockets and
/// writes the quit line to the debug log. Returns 1.
int CvShutdownCore();
