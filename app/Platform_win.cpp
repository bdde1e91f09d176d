#include "Platform.h"

#include "PrintService.h"
#include "log/ProcessEnd.h"
#include "log/Messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

// ---- the lock ---------------------------------------------------------------

bool InstanceLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    if (m_path.isEmpty())
        return false;
    // A file opened with no sharing at all: nobody else can open it while
    // this handle lives, and the system closes the handle when the process
    // ends, however it ends.
    const std::wstring path = QDir::toNativeSeparators(m_path).toStdWString();
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    m_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (m_fd < 0) {
        CloseHandle(h);
        return false;
    }
    return true;
}

void InstanceLock::unlock()
{
    if (m_fd >= 0) {
        _close(m_fd);
        m_fd = -1;
    }
}

// ---- the user's folder and session ------------------------------------------

namespace {
struct HandleCloser
{
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The SID of the user a process runs as, as text ("S-1-5-21-...").
QString userSidOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    const OwnedHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::unique_ptr<char[]> buffer(new char[size]);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
        return {};
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.get());
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text))
        return {};
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
}

const QString &ownSid()
{
    static const QString sid = userSidOf(GetCurrentProcess());
    return sid;
}
} // namespace

QString PrivateRuntimeDirectory()
{
    // The user's local application data: inside the user's profile, which
    // only the user (and the administrators) may enter.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    const QString dir = base + QStringLiteral("/Vellomar");
    if (!QDir().mkpath(dir))
        return {};
    return dir;
}

QString UserFolderForInstalledStart()
{
    // The installer lays its marker beside the executable, and its Start
    // menu and logon entries start the program in the executable's folder.
    // Windows itself starts some programs in its system folder. A start in
    // any other folder (a shell, an unpacked zip) keeps that folder.
    const QDir programFolder(QCoreApplication::applicationDirPath());
    if (!QFileInfo(programFolder, QString::fromLatin1(Msg::InstalledMarkerFile)).isFile())
        return {};
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const QDir current = QDir::current();
    const bool fromEntry = current == programFolder
        || (length > 0 && length < MAX_PATH && current == QDir(QString::fromWCharArray(system, int(length))));
    if (!fromEntry)
        return {};
    // The user's local application data, as for the lock and control pipe.
    return PrivateRuntimeDirectory();
}

QString LoginSessionKey()
{
    // The control pipe's name lives in one namespace for the whole machine:
    // the user's SID and the session of this process keep the instances of
    // two users, and of one user logged on twice, apart.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const QString sid = ownSid();
    return QStringLiteral("%1-%2").arg(sid.isEmpty() ? QStringLiteral("0") : sid).arg(session);
}

namespace {
// The one rule for both ends of the control pipe: the process at the other
// end runs as this user. Pipe handles give the other end's process id.
using PipeEndProcessId = BOOL(WINAPI *)(HANDLE, PULONG);

bool pipeEndIsThisUser(qintptr socketDescriptor, PipeEndProcessId processIdOf)
{
    // The local socket is a named pipe: its descriptor is the pipe's handle.
    ULONG pid = 0;
    if (!processIdOf(reinterpret_cast<HANDLE>(socketDescriptor), &pid))
        return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const OwnedHandle owned(process);
    const QString other = userSidOf(process);
    return !other.isEmpty() && other == ownSid();
}
} // namespace

bool PeerIsSameUser(qintptr socketDescriptor)
{
    return pipeEndIsThisUser(socketDescriptor, GetNamedPipeClientProcessId);
}

bool ServerIsSameUser(qintptr socketDescriptor)
{
    return pipeEndIsThisUser(socketDescriptor, GetNamedPipeServerProcessId);
}

// ---- the control pipe's name ------------------------------------------------

namespace {
struct LocalFreer
{
    void operator()(void *p) const { LocalFree(p); }
};

// The pipe QLocalServer and QLocalSocket use for a server name.
std::wstring fullPipeName(const QString &serverName)
{
    const QString prefix = QStringLiteral("\\\\.\\pipe\\");
    return (serverName.startsWith(prefix) ? serverName : prefix + serverName).toStdWString();
}
} // namespace

ControlNameGuard::ControlNameGuard(const QString &serverName)
{
    // The first instance of a pipe fixes its security for every later one:
    // ours lets this user alone in, as QLocalServer's UserAccessOption does.
    // Should someone else already own the name, it is not ours; a failure
    // for any other reason is no proof that it is, so it counts as not ours
    // too.
    m_ours = false;
    const QString sid = ownSid();
    if (sid.isEmpty())
        return;
    const std::wstring sddl = QStringLiteral("O:%1D:P(A;;FA;;;%1)").arg(sid).toStdWString();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return;
    const std::unique_ptr<void, LocalFreer> ownedDescriptor(descriptor);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    // The access and type modes and the instance limit must match the
    // instances QLocalServer adds to the same pipe.
    const std::wstring name = fullPipeName(serverName);
    // A pipe of that name already there, whether or not it has an instance
    // free, is someone else's. (The flag below says so as well, at once with
    // the creation; a look first also serves where the flag is ignored.)
    if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND)
        return;
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT
                                             | PIPE_REJECT_REMOTE_CLIENTS,
                                         PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, &attributes);
    if (pipe == INVALID_HANDLE_VALUE)
        return;
    m_handle = pipe;
    m_ours = true;
}

ControlNameGuard::~ControlNameGuard()
{
    // Closed right after QLocalServer has its own instances: a client that
    // came to this one meanwhile would get no answer.
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
}

// ---- the ending events ------------------------------------------------------
//
// Two roads lead here. A console the program was started from sends its
// control events (Ctrl+C, Ctrl+Break, the console window closed) to a handler
// on a thread of the system's; the end of the session comes to top-level
// windows as WM_QUERYENDSESSION and WM_ENDSESSION, so a hidden window of our
// own receives it even when the main window was never shown. Both ask the GUI
// thread to end the program. The system ends the process once they return,
// so the ones that end with the process hold it back until the shutdown has
// run: the jobs' grace at the spooler comes after the event loop, and only
// when it is over is this object destroyed (it outlives the application).
//
// The session's window lives on a thread of its own: waiting there leaves
// the GUI thread free to run the shutdown.

namespace {
// Set and cleared on the GUI thread, read by the handlers' threads.
std::atomic<TerminationSignals *> current{nullptr};
// Set when the shutdown has run. Never closed: a handler's thread may still
// wait on it while the process ends.
HANDLE endedEvent = nullptr;
constexpr wchar_t SessionWindowClass[] = L"VellomarSessionEnd";
// How long an ending event holds the system back at most: the service's
// bounded shutdown (the jobs' grace, then the spooler queue's margin of 4 s
// for a job that does not end) and the saves around it fit well within.
constexpr std::chrono::milliseconds EndWait{15000};
static_assert(EndWait >= ProcessEnd::StopWait,
              "an ending event must wait out the service's bounded shutdown");

void requestEnd(bool waitForShutdown)
{
    TerminationSignals *target = current.load();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, &TerminationSignals::terminationRequested, Qt::QueuedConnection);
    if (waitForShutdown && endedEvent)
        WaitForSingleObject(endedEvent, static_cast<DWORD>(EndWait.count()));
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // The process goes on: it ends by itself once it has shut down.
        requestEnd(false);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns (for a closed console, also
        // when the system's own time for it is up).
        requestEnd(true);
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CALLBACK sessionWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            requestEnd(true);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// The hidden top-level window for the session's end and its thread, which
// runs the window's messages until it is told to quit.
class SessionEndWindow
{
public:
    SessionEndWindow()
    {
        std::promise<DWORD> ready;
        std::future<DWORD> threadId = ready.get_future();
        m_thread = std::thread([&ready] { run(ready); });
        m_threadId = threadId.get();
    }

    ~SessionEndWindow()
    {
        if (m_threadId)
            PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }

    SessionEndWindow(const SessionEndWindow &) = delete;
    SessionEndWindow &operator=(const SessionEndWindow &) = delete;

private:
    static void run(std::promise<DWORD> &ready)
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = sessionWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = SessionWindowClass;
        RegisterClassW(&windowClass);
        // Top-level (not message-only), never shown: only such windows are
        // told of the session's end.
        const HWND window = CreateWindowExW(0, SessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                            nullptr, instance, nullptr);
        // No window, no messages to wait for: 0 tells the owner so.
        ready.set_value(window ? GetCurrentThreadId() : 0);
        if (window) {
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
            DestroyWindow(window);
        }
        UnregisterClassW(SessionWindowClass, instance);
    }

    std::thread m_thread;
    DWORD m_threadId = 0;
};

std::unique_ptr<SessionEndWindow> sessionEnd;
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    current = this;
    if (!endedEvent)
        endedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    sessionEnd = std::make_unique<SessionEndWindow>();
}

TerminationSignals::~TerminationSignals()
{
    // The application has been destroyed by now, its shutdown run: a handler
    // that waits for it may let the system go on.
    current = nullptr;
    if (endedEvent)
        SetEvent(endedEvent);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    sessionEnd.reset();
}

bool ChooseOffscreenPlatformWithoutDisplay()
{
    // Windows always has its desktop; offscreen only when asked for.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return qgetenv("QT_QPA_PLATFORM") == "offscreen";
    return false;
}
