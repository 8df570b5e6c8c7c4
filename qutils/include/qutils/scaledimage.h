#pragma once
// Small copies of photos for the HTML report.
#include <QFileInfo>

namespace qutils {

// Loads the photo, scales it (width and height given: into that box keeping the aspect ratio;
// height -1: to the width, but only photos wider than 1120 pixels; width -1: to the height),
// turns it upright by its EXIF orientation when asked and saves it in the format of the
// destination's suffix. A destination ending in ".gif" gets a byte copy of the source, which
// keeps animations. True when the destination was written; a failed save leaves no file of ours.
bool saveScaledImage(const QFileInfo& source, const QFileInfo& destination, int width, int height, bool turnUpright);

} // namespace qutils
