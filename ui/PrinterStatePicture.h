#pragma once
// The small picture of a printer's state, the same in the table's rows and
// the tray's tooltip: a dot, green ready, blue printing, red stopped, orange
// not accepting jobs, grey unknown.

#include "spool/PrinterState.h"

#include <QColor>
#include <QIcon>

QColor PrinterStateColour(const PrinterState &state);
QIcon PrinterStatePicture(const PrinterState &state);
