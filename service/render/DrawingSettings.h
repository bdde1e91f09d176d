#pragma once
// What an IPP job asks of its drawn pages, from the job's options as the
// spooler is given them ("copies", "media", "sides", "print-color-mode",
// "orientation-requested"). Whatever the job leaves out is the printer's
// own default.

#include <QByteArray>
#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QPair>

#include <optional>

struct DrawingSettings
{
    int copies = 1;
    std::optional<QPageSize> media;                  // the paper asked for
    std::optional<QPageLayout::Orientation> orientation;
    bool reversed = false;                           // reverse-portrait or -landscape
    std::optional<bool> color;                       // print-color-mode: colour or not
    QByteArray sides;                                // "one-sided", "two-sided-long-edge", ...

    static DrawingSettings fromOptions(const QList<QPair<QByteArray, QByteArray>> &options);
};

// A PWG self-describing media name ("iso_a4_210x297mm", "na_letter_8.5x11in")
// as a page size; nothing for a name without its dimensions.
std::optional<QPageSize> PageSizeFromPwgName(QByteArrayView name);
// The other way, for the sizes a printer's driver reports.
QByteArray PwgNameOfPageSize(const QPageSize &size);
