#pragma once
// What a printer can do, as the system's print support reports it: the
// media it takes (sizes and margins in hundredths of a millimetre, PWG
// names), resolutions, colour, sides, copies, and the document formats its
// queue converts. The network printer each port offers is described from
// it; nothing here is guessed.

#include <QByteArray>
#include <QList>

struct MediaSize
{
    QByteArray name;  // PWG self-describing name, "iso_a4_210x297mm"
    int width = 0;    // 1/100 mm
    int length = 0;   // 1/100 mm
    int bottom = 0, left = 0, right = 0, top = 0; // margins, 1/100 mm
    bool operator==(const MediaSize &) const = default;
};

struct PrinterCapabilities
{
    bool known = false;     // the spooler answered
    bool hasDriver = false; // the queue converts documents for its printer;
                            // without one only bytes for the printer itself go
    QList<QByteArray> documentFormats; // MIME types the queue takes
    QList<MediaSize> media;            // every size it takes, the default first
    QList<QByteArray> mediaReady;      // names of the sizes loaded, where known
    QList<QByteArray> mediaSources;
    QList<QByteArray> mediaTypes;
    QList<int> resolutions;            // dots per inch, the default first
    bool color = false;
    QList<QByteArray> colorModes;      // "monochrome", "color", ... default first
    QList<QByteArray> sides;           // "one-sided", ... default first
    int maxCopies = 1;
    QList<QByteArray> rasterTypes;     // PWG raster colour spaces: "sgray_8", ...
    QList<QByteArray> urfSupported;    // the Apple raster keywords: "V1.4", "W8", ...
    QByteArray makeAndModel;
    QByteArray deviceId;
    QByteArray location;

    bool operator==(const PrinterCapabilities &) const = default;
};
