#pragma once
// Where a page's image goes on the paper: as large as the printable area
// allows, its proportions kept, centred. The image is measured in its own
// pixels and dots per inch (which may differ across and down); the area in
// the printer's device pixels.

#include <QPageLayout>
#include <QRectF>
#include <QSizeF>

// The image's size on paper, in inches.
QSizeF ImageInches(int width, int height, int xResolution, int yResolution);

// The rectangle inside `area` the image is drawn into.
QRectF FitInto(const QRectF &area, const QSizeF &imageSize);

// The orientation a page is printed in when the job asks for none: the
// image's own, so a wide image is not shrunk onto upright paper.
QPageLayout::Orientation OrientationFor(const QSizeF &imageSize);
