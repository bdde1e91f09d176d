#pragma once
// Ghostscript, the tests' independent reader and writer of documents: it
// makes raster documents from small PostScript programs and renders what
// the program printed (PDF, PostScript) back to pictures.

#include <QImage>
#include <QList>
#include <QString>

namespace Ghostscript {

bool available();

// Runs the PostScript program `program` into `path` through `device`
// ("pwgraster", "urf", "pdfwrite", ...) at `dpi`, with extra arguments;
// false when gs fails.
bool make(const QString &path, const QString &device, int dpi, const QString &program,
          const QStringList &extra = {});

// Each page of a PDF or PostScript file as an RGB picture at `dpi`; empty
// when gs cannot read the file.
QList<QImage> pages(const QString &path, int dpi);

} // namespace Ghostscript
