#include "announce/Announcer.h"

#include "announce/TxtRecord.h"
#include "log/Log.h"
#include "log/Messages.h"

#include <QHostInfo>
#include <QString>

#include <windows.h>
#include <windns.h>

#include <memory>
#include <string>

// DnsServiceRegister came with Windows 10 1809: looked up at run time, so the
// program still starts (without announcing) where dnsapi lacks it, as on
// older Windows and on Wine. Registrations complete on the system's own
// threads; their completion only logs, through the logs' lock.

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

struct DnsApi
{
    HMODULE module = nullptr;
    ConstructFn construct = nullptr;
    FreeFn freeInstance = nullptr;
    RegisterFn registerService = nullptr;
    DeRegisterFn deregisterService = nullptr;

    DnsApi()
    {
        module = LoadLibraryW(L"dnsapi.dll");
        if (!module)
            return;
        construct = reinterpret_cast<ConstructFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "DnsServiceConstructInstance")));
        freeInstance = reinterpret_cast<FreeFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "DnsServiceFreeInstance")));
        registerService = reinterpret_cast<RegisterFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "DnsServiceRegister")));
        deregisterService = reinterpret_cast<DeRegisterFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "DnsServiceDeRegister")));
    }
    ~DnsApi()
    {
        if (module)
            FreeLibrary(module);
    }
    DnsApi(const DnsApi &) = delete;
    DnsApi &operator=(const DnsApi &) = delete;

    bool usable() const { return construct && freeInstance && registerService && deregisterService; }
};

std::wstring wide(QByteArrayView utf8)
{
    return QString::fromUtf8(utf8).toStdWString();
}

// One port's registration; lives until its withdrawal has completed (or has
// been waited for in vain, when it is left to the system).
struct Registration
{
    const DnsApi *api = nullptr;
    std::shared_ptr<AnnouncedNames> names;
    QByteArray name;
    std::uint16_t port = 0;
    PDNS_SERVICE_INSTANCE instance = nullptr;
    DNS_SERVICE_REGISTER_REQUEST request{};
    HANDLE withdrawn = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    ~Registration()
    {
        if (instance)
            api->freeInstance(instance);
        if (withdrawn)
            CloseHandle(withdrawn);
    }

    static VOID WINAPI registered(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance)
    {
        auto *self = static_cast<Registration *>(context);
        if (status != ERROR_SUCCESS)
            WriteLog(Msg::announceFailed(self->name, QByteArray::number(qulonglong(status))), LogFile::Error);
        else
            self->names->set(self->port, self->name);
        if (instance)
            self->api->freeInstance(instance);
    }

    static VOID WINAPI deregistered(DWORD, PVOID context, PDNS_SERVICE_INSTANCE instance)
    {
        auto *self = static_cast<Registration *>(context);
        if (instance)
            self->api->freeInstance(instance);
        SetEvent(self->withdrawn);
    }
};

} // namespace

struct Announcer::Impl
{
    DnsApi api;
    std::shared_ptr<AnnouncedNames> names;
    std::vector<std::unique_ptr<Registration>> registrations;

    explicit Impl(std::shared_ptr<AnnouncedNames> confirmed) : names(std::move(confirmed))
    {
        if (!api.usable())
            WriteLog(Msg::announceUnavailable(Msg::announceNotOnThisSystem()), LogFile::Error);
    }
    ~Impl() { withdrawAll(); }

    void withdrawAll()
    {
        names->clear();
        for (auto &r : registrations) {
            r->request.pRegisterCompletionCallback = &Registration::deregistered;
            if (api.deregisterService(&r->request, nullptr) == DNS_REQUEST_PENDING
                && WaitForSingleObject(r->withdrawn, DeregisterWaitMs) != WAIT_OBJECT_0)
                r.release(); // still in the system's hands: left to it
        }
        registrations.clear();
    }

    void publish(const std::vector<PortAnnouncement> &ports)
    {
        if (!api.usable())
            return;
        withdrawAll();
        const QByteArray computer = QHostInfo::localHostName().toUtf8();
        const QByteArray host = computer + ".local";
        for (const PortAnnouncement &p : ports) {
            auto r = std::make_unique<Registration>();
            r->api = &api;
            r->names = names;
            r->port = p.port;
            r->name = TxtRecord::instanceName(p.printer, computer);
            const QByteArrayList txt = TxtRecord::build(p.facts, host, p.port);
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
            const std::wstring serviceName = wide(r->name + '.' + ServiceType + ".local");
            const std::wstring hostName = wide(host);
            r->instance = api.construct(serviceName.c_str(), hostName.c_str(), nullptr, nullptr, p.port, 0, 0,
                                        static_cast<DWORD>(keyPtrs.size()), keyPtrs.data(), valuePtrs.data());
            if (!r->instance) {
                WriteLog(Msg::announceFailed(r->name, QByteArray::number(qulonglong(GetLastError()))),
                         LogFile::Error);
                continue;
            }
            r->request.Version = DNS_QUERY_REQUEST_VERSION1;
            r->request.InterfaceIndex = 0;
            r->request.pServiceInstance = r->instance;
            r->request.pRegisterCompletionCallback = &Registration::registered;
            r->request.pQueryContext = r.get();
            const DWORD status = api.registerService(&r->request, nullptr);
            if (status != DNS_REQUEST_PENDING) {
                WriteLog(Msg::announceFailed(r->name, QByteArray::number(qulonglong(status))), LogFile::Error);
                continue;
            }
            registrations.push_back(std::move(r));
        }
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
