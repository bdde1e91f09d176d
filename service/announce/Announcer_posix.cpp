#include "announce/Announcer.h"

#include "announce/AvahiQtPoll.h"
#include "announce/TxtRecord.h"
#include "printer/IppPrinterDescription.h"
#include "log/Log.h"
#include "log/Messages.h"

#include <QHostInfo>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <dbus/dbus.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

// The client is made with AVAHI_CLIENT_NO_FAIL, so a responder that is not
// running yet is waited for (CONNECTING) and used when it appears. A client
// that fails (the responder went away or restarted, the bus closed) is let go
// and a new one made; without a system bus at all, a new one is tried now and
// then. Every Avahi call here is synchronous on the bus, bounded by its
// default timeout, and runs on the announcing thread.

namespace {

// How often a client is tried again where the system bus cannot be reached.
constexpr int RetryMs = 5000;

struct ClientDeleter
{
    void operator()(AvahiClient *client) const { avahi_client_free(client); }
};

QByteArray avahiText(int error)
{
    return QByteArray(avahi_strerror(error));
}

} // namespace

struct Announcer::Impl
{
    Impl(Announcer *owner, std::shared_ptr<AnnouncedNames> confirmed) : names(std::move(confirmed))
    {
        retry.setSingleShot(true);
        retry.setInterval(RetryMs);
        QObject::connect(&retry, &QTimer::timeout, owner, [this] { makeClient(); });
        makeClient();
    }

    ~Impl()
    {
        groups.clear();
        client.reset(); // its groups, and so the announcements, go with it
        names->clear();
    }

    // One port's announcement under the name it holds now.
    struct Group
    {
        AvahiEntryGroup *group = nullptr; // freed with the client
        QByteArray name;
        std::uint16_t port = 0;
        QByteArrayList txt;
        QByteArrayList ippTxt;
        bool universal = false; // takes Apple raster
        Impl *impl = nullptr;
    };

    void makeClient()
    {
        names->clear();
        groups.clear();
        client.reset();
        int error = 0;
        client.reset(avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, &Impl::clientState, this, &error));
        if (!client) {
            unavailable(avahiText(error));
            retry.start();
        }
    }

    void unavailable(const QByteArray &reason)
    {
        if (toldUnavailable)
            return;
        toldUnavailable = true;
        WriteLog(Msg::announceUnavailable(reason), LogFile::Error);
    }

    static void clientState(AvahiClient *c, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->toldUnavailable = false;
            self->registerAll(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is being settled: announced again when it runs.
            self->dropGroups();
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->unavailable(avahiText(AVAHI_ERR_NO_DAEMON));
            break;
        case AVAHI_CLIENT_FAILURE:
            self->unavailable(avahiText(avahi_client_errno(c)));
            self->names->clear();
            self->groups.clear();
            // Not freed inside its own callback: a new client right after.
            QTimer::singleShot(0, &self->retry, [self] { self->makeClient(); });
            break;
        }
    }

    void dropGroups()
    {
        for (auto &g : groups) {
            if (g->group)
                avahi_entry_group_free(g->group);
        }
        groups.clear();
        names->clear();
    }

    void setWanted(std::vector<PortAnnouncement> ports)
    {
        wanted = std::move(ports);
        dropGroups();
        if (client && avahi_client_get_state(client.get()) == AVAHI_CLIENT_S_RUNNING)
            registerAll(client.get());
    }

    void registerAll(AvahiClient *c)
    {
        dropGroups();
        const char *fqdn = avahi_client_get_host_name_fqdn(c);
        const char *host = avahi_client_get_host_name(c);
        const QByteArray computer = host ? QByteArray(host) : QHostInfo::localHostName().toUtf8();
        for (const PortAnnouncement &p : wanted) {
            auto g = std::make_unique<Group>();
            g->impl = this;
            g->name = TxtRecord::instanceName(p.printer, computer);
            g->port = p.port;
            const QByteArrayView hostForUrls = fqdn ? QByteArrayView(fqdn) : QByteArrayView(computer);
            g->txt = TxtRecord::build(p.facts, hostForUrls, p.port);
            g->ippTxt = TxtRecord::buildIpp(p.facts, p.capabilities, p.uuid, hostForUrls, p.port);
            g->universal = IppPrinterDescription::offeredFormats(p.capabilities).contains("image/urf");
            g->group = avahi_entry_group_new(c, &Impl::groupState, g.get());
            if (!g->group) {
                WriteLog(Msg::announceFailed(g->name, avahiText(avahi_client_errno(c))), LogFile::Error);
                continue;
            }
            Group *raw = g.get();
            groups.push_back(std::move(g));
            add(raw);
        }
    }

    // Adds the service under the group's current name and commits it.
    static int addService(Group *g, const char *type, const QByteArrayList &strings)
    {
        AvahiStringList *txt = nullptr;
        // Each addition goes in front: added from the last, the first key leads.
        for (auto it = strings.crbegin(); it != strings.crend(); ++it)
            txt = avahi_string_list_add_arbitrary(txt, reinterpret_cast<const uint8_t *>(it->constData()),
                                                  static_cast<size_t>(it->size()));
        const int r = avahi_entry_group_add_service_strlst(g->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                           AvahiPublishFlags(0), g->name.constData(), type,
                                                           nullptr, nullptr, g->port, txt);
        avahi_string_list_free(txt);
        return r;
    }

    static int addSubtype(Group *g, const char *subtype)
    {
        return avahi_entry_group_add_service_subtype(g->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     AvahiPublishFlags(0), g->name.constData(), IppServiceType,
                                                     nullptr, subtype);
    }

    // The raw port and the port's IPP printer, under one name: a collision
    // of either renames both.
    void add(Group *g)
    {
        int r = addService(g, ServiceType, g->txt);
        if (r >= 0)
            r = addService(g, IppServiceType, g->ippTxt);
        if (r >= 0)
            r = addSubtype(g, PrintSubtype);
        if (r >= 0 && g->universal)
            r = addSubtype(g, UniversalSubtype);
        if (r == AVAHI_ERR_COLLISION) {
            rename(g);
            return;
        }
        if (r >= 0)
            r = avahi_entry_group_commit(g->group);
        if (r < 0)
            WriteLog(Msg::announceFailed(g->name, avahiText(r)), LogFile::Error);
    }

    // The name is taken on the network: the responder's next one ("… #2").
    void rename(Group *g)
    {
        char *next = avahi_alternative_service_name(g->name.constData());
        const QByteArray taken = g->name;
        g->name = QByteArray(next);
        avahi_free(next);
        WriteLog(Msg::announceRenamed(taken, g->name), LogFile::Error);
        names->remove(g->port);
        avahi_entry_group_reset(g->group);
        add(g);
    }

    static void groupState(AvahiEntryGroup *, AvahiEntryGroupState state, void *userdata)
    {
        auto *g = static_cast<Group *>(userdata);
        // Called first from inside avahi_entry_group_new, before the group is kept.
        if (!g->group)
            return;
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
            g->impl->names->set(g->port, g->name);
        else if (state == AVAHI_ENTRY_GROUP_FAILURE)
            g->impl->names->remove(g->port);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Not from inside the group's own callback.
            Impl *impl = g->impl;
            AvahiEntryGroup *which = g->group;
            QTimer::singleShot(0, &impl->retry, [impl, which] {
                for (auto &kept : impl->groups) {
                    if (kept->group == which)
                        impl->rename(kept.get());
                }
            });
        }
    }

    std::shared_ptr<AnnouncedNames> names;
    AvahiQtPoll poll;
    QTimer retry;
    // Declared after the poll: freed before it.
    std::unique_ptr<AvahiClient, ClientDeleter> client;
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<PortAnnouncement> wanted;
    bool toldUnavailable = false;
};

Announcer::Announcer(std::shared_ptr<AnnouncedNames> names, QObject *parent)
    : QObject(parent), m_impl(std::make_unique<Impl>(this, std::move(names)))
{
}

Announcer::~Announcer() = default;

void Announcer::publish(std::vector<PortAnnouncement> ports)
{
    m_impl->setWanted(std::move(ports));
}

void Announcer::prepareProcess()
{
    dbus_threads_init_default();
}
