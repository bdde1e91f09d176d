#include "Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <atomic>
#include <memory>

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

bool PeerIsSameUser(qintptr socketDescriptor)
{
    // The local socket is a named pipe: its descriptor is the pipe's handle.
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(socketDescriptor), &pid))
        return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const OwnedHandle owned(process);
    const QString peer = userSidOf(process);
    return !peer.isEmpty() && peer == ownSid();
}

// ---- the ending events ------------------------------------------------------
//
// Two roads lead here. A console the program was started from sends its
// control events (Ctrl+C, Ctrl+Break, the console window closed) to a handler
// on a thread of the system's; the end of the session comes to top-level
// windows as WM_QUERYENDSESSION and WM_ENDSESSION, so a hidden window of our
// own receives it even when the main window was never shown. Both close the
// main window the ordinary way, on the GUI thread, and hold the system back
// until that close has run (the system ends the process once they return).

namespace {
// Set and cleared on the GUI thread, read by the console handler's thread.
std::atomic<TerminationSignals *> current{nullptr};
HANDLE closedEvent = nullptr;
HWND sessionWindow = nullptr;
constexpr wchar_t SessionWindowClass[] = L"VellomarSessionEnd";
// The system waits about five seconds for a console handler.
constexpr DWORD ConsoleWaitMs = 4500;

void requestOnGuiThread(bool wait)
{
    TerminationSignals *target = current.load();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, &TerminationSignals::terminationRequested, Qt::QueuedConnection);
    if (wait && closedEvent)
        WaitForSingleObject(closedEvent, ConsoleWaitMs);
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        requestOnGuiThread(false);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        requestOnGuiThread(true);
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
        // On the GUI thread: the close runs before this returns.
        if (TerminationSignals *target = current.load(); wParam && target)
            emit target->terminationRequested();
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    current = this;
    closedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = SessionWindowClass;
    RegisterClassW(&windowClass);
    // Top-level (not message-only), never shown: only such windows are told
    // of the session's end.
    sessionWindow = CreateWindowExW(0, SessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, windowClass.hInstance, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (sessionWindow) {
        DestroyWindow(sessionWindow);
        sessionWindow = nullptr;
    }
    UnregisterClassW(SessionWindowClass, GetModuleHandleW(nullptr));
    current = nullptr;
    // The main window has closed by now: a console handler that waits for
    // it may let the system go on.
    if (closedEvent) {
        SetEvent(closedEvent);
        // Left open: a handler thread may still be waiting on it.
    }
}

bool ChooseOffscreenPlatformWithoutDisplay()
{
    // Windows always has its desktop; offscreen only when asked for.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return qgetenv("QT_QPA_PLATFORM") == "offscreen";
    return false;
}
