/*
 * Turns a printer's state into a colour and paints that colour as a round dot on a transparent 16
 * by 16 icon.
 */
#include "PrinterStatePicture.h"

#include <QPainter>
#include <QPixmap>

QColor PrinterStateColour(const PrinterState &state)
{
    switch (state.activity) {
    case PrinterState::Activity::Unknown: return {150, 150, 150};
    case PrinterState::Activity::Stopped: return {210, 30, 30};
    default: break;
    }
    // Reached only when the activity is neither unknown nor stopped, so a printer that is printing
    // but refuses new jobs shows orange, not blue.
    if (!state.accepting)
        return {230, 130, 0};
    return state.activity == PrinterState::Activity::Printing ? QColor(40, 110, 220) : QColor(30, 170, 60);
}

QIcon PrinterStatePicture(const PrinterState &state)
{
    constexpr int Side = 16;
    QPixmap pixmap(Side, Side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(PrinterStateColour(state));
    p.drawEllipse(QRectF(3, 3, 10, 10));
    p.end();
    // The same colours in a selected row: the state reads the same there.
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}
