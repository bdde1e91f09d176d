#pragma once
// The system's DNS-SD responder: Avahi over the system bus on Linux,
// DnsServiceRegister on Windows. Lives on the thread that made it and is
// used only there (its calls may wait on the responder, bounded by the bus's
// own timeout); PortAnnouncer keeps it off the event loop. Where there is no
// responder, one error-log line says why, the program goes on, and a
// responder that turns up later is used then.

#include "announce/AnnouncedNames.h"
#include "spool/Spooler.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

// One served port as it is announced.
struct PortAnnouncement
{
    QByteArray printer; // the table's name, UTF-8
    std::uint16_t port = 0;
    PrinterFacts facts;
    // Also announced as the port's IPP printer, under the same name.
    PrinterCapabilities capabilities;
    QByteArray uuid; // "urn:uuid:..."
};

class Announcer : public QObject
{
    Q_OBJECT
public:
    // The DNS-SD service type of a raw print port.
    static constexpr char ServiceType[] = "_pdl-datastream._tcp";
    // The port's IPP printer, with its subtypes: every IPP printer is
    // "_print"; one that takes Apple raster is "_universal" too.
    static constexpr char IppServiceType[] = "_ipp._tcp";
    static constexpr char PrintSubtype[] = "_print._sub._ipp._tcp";
    static constexpr char UniversalSubtype[] = "_universal._sub._ipp._tcp";

    // The names confirmed by the responder go to names.
    explicit Announcer(std::shared_ptr<AnnouncedNames> names, QObject *parent = nullptr);
    // Withdraws everything still announced.
    ~Announcer() override;

    // Replaces what is announced; an empty list withdraws everything.
    void publish(std::vector<PortAnnouncement> ports);

    // Once, on the main thread, before any other thread starts: the bus
    // library makes its global locks then, rather than lazily on whichever
    // two threads first use it at once (the responder's here, libcups's
    // printer browsing on the printer list's thread).
    static void prepareProcess();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
