#include "announce/Announcer.h"

#include "announce/TxtRecord.h"
#include "log/Log.h"
#include "log/Messages.h"

#include <QHostInfo>
#include <QString>

#include <windows.h>
#include <windns.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// DnsServiceRegister came with Windows 10 1809: looked up at run time, so the
// program still starts (without announcing) where dnsapi lacks it, as on
// older Windows and on Wine. Registrations complete on the system's own
// threads; their completion only logs, through the logs' lock.
//
// A registration's callback may come after its withdrawal, so what the
// callback uses is shared: the system holds a reference while a callback is
// outstanding, and the last of the two to let go frees it.

#ifndef DNS_REQUEST_PENDING
#define DNS_REQUEST_PENDING 9506L // missing from mingw-w64's headers
#endif

namespace {

// How long the withdrawal of one port is waited for at most.
constexpr DWORD DeregisterWaitMs = 2000;

using ConstructFn = decltype(&DnsServiceConstructInstance);
using FreeFn = decltype(&DnsServiceFreeInstance);
using RegisterFn = decltype(&DnsServiceRegister);
using DeRegisterFn = decltype(&DnsServiceDeRegister);
using RegisterCancelFn = decltype(&DnsServiceRegisterCancel);

template<typename Fn>
Fn lookUp(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Looked up once and kept for the whole process: a callback may come after
// everything else is gone, and it runs inside dnsapi.
struct DnsApi
{
    ConstructFn construct = nullptr;
    FreeFn freeInstance = nullptr;
    RegisterFn registerService = nullptr;
    DeRegisterFn deregisterService = nullptr;
    RegisterCancelFn cancelRegistration = nullptr; // may be missing

    DnsApi()
    {
        const HMODULE module = LoadLibraryW(L"dnsapi.dll");
        if (!module)
            return;
        construct = lookUp<ConstructFn>(module, "DnsServiceConstructInstance");
        freeInstance = lookUp<FreeFn>(module, "DnsServiceFreeInstance");
        registerService = lookUp<RegisterFn>(module, "DnsServiceRegister");
        deregisterService = lookUp<DeRegisterFn>(module, "DnsServiceDeRegister");
        cancelRegistration = lookUp<RegisterCancelFn>(module, "DnsServiceRegisterCancel");
    }

    static const DnsApi &instance()
    {
        static const DnsApi *const api = new DnsApi;
        return *api;
    }

    bool usable() const { return construct && freeInstance && registerService && deregisterService; }
};

std::wstring wide(QByteArrayView utf8)
{
    return QString::fromUtf8(utf8).toStdWString();
}

// One port's registration.
struct Registration
{
    enum class State { Pending, Registered, Failed, Withdrawn };

    const DnsApi *api = nullptr;
    std::shared_ptr<AnnouncedNames> names; // null: the name is not reported
    QByteArray name;
    std::uint16_t port = 0;
    PDNS_SERVICE_INSTANCE instance = nullptr;
    DNS_SERVICE_REGISTER_REQUEST request{};
    DNS_SERVICE_CANCEL cancel{};
    HANDLE withdrawn = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // The references the system holds while a callback is outstanding.
    std::shared_ptr<Registration> whileRegistering;
    std::shared_ptr<Registration> whileDeregistering;

    std::mutex mutex;
    State state = State::Pending; // under mutex

    ~Registration()
    {
        if (instance)
            api->freeInstance(instance);
        if (withdrawn)
            CloseHandle(withdrawn);
    }

    // Asks the system to withdraw a registration that went through, with
    // `self` kept alive until it says so; false when no answer will come.
    static bool deregister(const std::shared_ptr<Registration> &self)
    {
        self->request.pRegisterCompletionCallback = &Registration::deregistered;
        self->whileDeregistering = self;
        if (self->api->deregisterService(&self->request, nullptr) == DNS_REQUEST_PENDING)
            return true;
        self->whileDeregistering.reset();
        return false;
    }

    static VOID WINAPI registered(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance)
    {
        auto *self = static_cast<Registration *>(context);
        const std::shared_ptr<Registration> hold = std::move(self->whileRegistering);
        if (instance)
            self->api->freeInstance(instance);
        bool withdrawnMeanwhile = false;
        {
            const std::lock_guard lock(self->mutex);
            if (self->state == State::Withdrawn) {
                withdrawnMeanwhile = true;
            } else {
                self->state = status == ERROR_SUCCESS ? State::Registered : State::Failed;
                if (status != ERROR_SUCCESS)
                    WriteLog(Msg::announceFailed(self->name, QByteArray::number(qulonglong(status))),
                             LogFile::Error);
                else if (self->names)
                    self->names->set(self->port, self->name);
            }
        }
        // Withdrawn while pending (cancelled, or no way to cancel): one
        // that went through all the same is taken back here.
        if (withdrawnMeanwhile && status == ERROR_SUCCESS && hold)
            deregister(hold);
    }

    static VOID WINAPI deregistered(DWORD, PVOID context, PDNS_SERVICE_INSTANCE instance)
    {
        auto *self = static_cast<Registration *>(context);
        const std::shared_ptr<Registration> hold = std::move(self->whileDeregistering);
        if (instance)
            self->api->freeInstance(instance);
        SetEvent(self->withdrawn);
    }
};

} // namespace

struct Announcer::Impl
{
    const DnsApi &api = DnsApi::instance();
    std::shared_ptr<AnnouncedNames> names;
    std::vector<std::shared_ptr<Registration>> registrations;

    explicit Impl(std::shared_ptr<AnnouncedNames> confirmed) : names(std::move(confirmed))
    {
        if (!api.usable())
            WriteLog(Msg::announceUnavailable(Msg::announceNotOnThisSystem()), LogFile::Error);
    }
    ~Impl() { withdrawAll(); }

    void withdrawAll()
    {
        for (const std::shared_ptr<Registration> &r : registrations) {
            Registration::State was;
            {
                const std::lock_guard lock(r->mutex);
                was = std::exchange(r->state, Registration::State::Withdrawn);
            }
            if (was == Registration::State::Pending) {
                // Its callback still comes (ERROR_CANCELLED once cancelled)
                // and lets go of it there; without a way to cancel, it takes
                // back there a registration that went through.
                if (api.cancelRegistration)
                    api.cancelRegistration(&r->cancel);
            } else if (was == Registration::State::Registered && Registration::deregister(r)) {
                WaitForSingleObject(r->withdrawn, DeregisterWaitMs);
            }
        }
        registrations.clear();
        // After every registration is withdrawn: a late callback names none.
        names->clear();
    }

    void publish(const std::vector<PortAnnouncement> &ports)
    {
        if (!api.usable())
            return;
        withdrawAll();
        const QByteArray computer = QHostInfo::localHostName().toUtf8();
        const QByteArray host = computer + ".local";
        for (const PortAnnouncement &p : ports) {
            const QByteArray name = TxtRecord::instanceName(p.printer, computer);
            // The raw port's name is the one the page shows. The port's IPP
            // printer goes under the same name, without subtypes: the
            // system's registration takes none.
            add(name, ServiceType, TxtRecord::build(p.facts, host, p.port), host, p.port, names);
            add(name, IppServiceType, TxtRecord::buildIpp(p.facts, p.capabilities, p.uuid, host, p.port), host,
                p.port, nullptr);
        }
    }

    void add(const QByteArray &name, const char *serviceType, const QByteArrayList &txt, const QByteArray &host,
             std::uint16_t port, const std::shared_ptr<AnnouncedNames> &confirmed)
    {
        auto r = std::make_shared<Registration>();
        r->api = &api;
        r->names = confirmed;
        r->port = port;
        r->name = name;
        std::vector<std::wstring> keys;
        std::vector<std::wstring> values;
        for (const QByteArray &s : txt) {
            const qsizetype eq = s.indexOf('=');
            keys.push_back(wide(s.left(eq)));
            values.push_back(wide(eq < 0 ? QByteArray() : s.mid(eq + 1)));
        }
        std::vector<PCWSTR> keyPtrs;
        std::vector<PCWSTR> valuePtrs;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keyPtrs.push_back(keys[i].c_str());
            valuePtrs.push_back(values[i].c_str());
        }
        const std::wstring serviceName = wide(r->name + '.' + serviceType + ".local");
        const std::wstring hostName = wide(host);
        r->instance = api.construct(serviceName.c_str(), hostName.c_str(), nullptr, nullptr, port, 0, 0,
                                    static_cast<DWORD>(keyPtrs.size()), keyPtrs.data(), valuePtrs.data());
        if (!r->instance) {
            WriteLog(Msg::announceFailed(r->name, QByteArray::number(qulonglong(GetLastError()))),
                     LogFile::Error);
            return;
        }
        r->request.Version = DNS_QUERY_REQUEST_VERSION1;
        r->request.InterfaceIndex = 0;
        r->request.pServiceInstance = r->instance;
        r->request.pRegisterCompletionCallback = &Registration::registered;
        r->request.pQueryContext = r.get();
        r->whileRegistering = r;
        const DWORD status = api.registerService(&r->request, &r->cancel);
        if (status != DNS_REQUEST_PENDING) {
            r->whileRegistering.reset(); // no callback comes
            WriteLog(Msg::announceFailed(r->name, QByteArray::number(qulonglong(status))), LogFile::Error);
            return;
        }
        registrations.push_back(std::move(r));
    }
};

Announcer::Announcer(std::shared_ptr<AnnouncedNames> names, QObject *parent)
    : QObject(parent), m_impl(std::make_unique<Impl>(std::move(names)))
{
}

Announcer::~Announcer() = default;

void Announcer::publish(std::vector<PortAnnouncement> ports)
{
    m_impl->publish(ports);
}

void Announcer::prepareProcess()
{
}
