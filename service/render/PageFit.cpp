/*
 * Plain arithmetic without shared state: inches from pixels, a centred fit and an orientation.
 */
#include "render/PageFit.h"

QSizeF ImageInches(int width, int height, int xResolution, int yResolution)
{
    return {qreal(width) / qMax(1, xResolution), qreal(height) / qMax(1, yResolution)};
}

QRectF FitInto(const QRectF &area, const QSizeF &imageSize)
{
    if (imageSize.isEmpty() || area.isEmpty())
        return {};
    // The smaller ratio keeps both sides inside: 8 x 10 in 800 x 1200 scales by 100, leaving 100
    // above and below.
    const qreal scale = qMin(area.width() / imageSize.width(), area.height() / imageSize.height());
    const QSizeF fitted = imageSize * scale;
    return {area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
            fitted.width(), fitted.height()};
}

QPageLayout::Orientation OrientationFor(const QSizeF &imageSize)
{
    // A square image gives portrait.
    return imageSize.width() > imageSize.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
}
