#pragma once
// The printer-uuid of each port's IPP printer, kept in a file of its own
// beside the settings file so that clients that set the printer up once know
// it again after a restart, a new machine id or a restored backup. A pair of
// printer and port seen for the first time gets the name-based UUID of that
// pair, written down at once; the file wins from then on.
//
// File format, one line per pair: "urn:uuid:<36> <port> <printer>\r\n", the
// printer's name as the table keeps it. Lines that do not read are skipped.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <utility>

class PrinterUuids
{
public:
    explicit PrinterUuids(QString settingsFile);

    // The uuid file beside the given settings file.
    static QString fileFor(const QString &settingsFile);

    // "urn:uuid:..." for the IPP printer of printer at port. When the file
    // cannot be written, one error line says so and the uuid holds in memory
    // (the name-based one, so it is still the same at the next start).
    QByteArray uuidFor(const QByteArray &printer, std::int32_t port);

private:
    void loadOnce();

    QString m_file;
    bool m_loaded = false;
    std::map<std::pair<QByteArray, std::int32_t>, QByteArray> m_known;
    QByteArray m_contents; // the file as last read or written
};
