#include "announce/Announcer.h"

#include "log/Log.h"
#include "log/Messages.h"

struct Announcer::Impl
{
};

Announcer::Announcer(QObject *parent) : QObject(parent), m_impl(std::make_unique<Impl>())
{
    WriteLog(Msg::announceUnavailable(Msg::announceNotOnThisSystem()), LogFile::Error);
}

Announcer::~Announcer() = default;

void Announcer::publish(std::vector<PortAnnouncement>) {}
