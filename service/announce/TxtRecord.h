#pragma once
// What a port is announced with over DNS-SD (`_pdl-datastream._tcp`): its
// instance name and its TXT record, after RFC 6763 and the usual conventions
// of printer announcements, so that clients show a readable name, the make and
// model for their driver choice and the location.

#include "spool/PrinterCapabilities.h"
#include "spool/Spooler.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <cstdint>

namespace TxtRecord {

// RFC 6763: one string at most 255 bytes, the whole record kept under 1300.
constexpr qsizetype MaxString = 255;
constexpr qsizetype MaxRecord = 1300;
// A DNS label: the instance name at most 63 bytes.
constexpr qsizetype MaxInstanceName = 63;
// Every port announces the same preference: none of them is a better choice.
constexpr int Priority = 50;

// "PRINTER @ COMPUTER", both UTF-8; the printer's part shortened (never
// inside a character) so the name fits a DNS label.
QByteArray instanceName(QByteArrayView printer, QByteArrayView computer);

// The record's strings in order: txtvers=1, qtotal=1, note, ty, product,
// usb_MFG, usb_MDL, usb_CMD, adminurl=http://HOST:PORT/, priority. Keys with
// nothing to say are left out; a value too long is cut at a character's
// start; should the record still be too long, the least needed keys go.
QByteArrayList build(const PrinterFacts &facts, QByteArrayView host, std::uint16_t port);

// The record of the port's IPP printer (`_ipp._tcp`), as IPP Everywhere and
// the driverless clients read it: txtvers, qtotal, rp=ipp/print, ty,
// product, note, adminurl, pdl (the formats offered), URF (where Apple
// raster is offered), UUID, Color, Duplex, kind, priority.
QByteArrayList buildIpp(const PrinterFacts &facts, const PrinterCapabilities &capabilities, QByteArrayView uuid,
                        QByteArrayView host, std::uint16_t port);

// The record's size on the wire: each string with its length byte.
qsizetype wireSize(const QByteArrayList &strings);

} // namespace TxtRecord
