#pragma once
// The one place where errors that escape an event handler end up.
//
// Qt does not carry exceptions through its event loop, so every handler that
// can fail runs its body through Guarded(), which hands the message of any
// escaping exception to AppException: it is logged after "MuEx::" and, for an
// access violation, the owner is asked to close the main window.

#include <QByteArray>
#include <QObject>

#include "log/Messages.h"

#include <exception>
#include <stdexcept>
#include <utility>

// An error raised by the program itself, with its message as 8-bit text.
class VellomarError : public std::runtime_error
{
public:
    explicit VellomarError(const QByteArray &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

class AppExceptionHandler : public QObject
{
    Q_OBJECT
public:
    // The process-wide handler; lives as long as the process.
    static AppExceptionHandler &instance();

    // Logs "MuEx::" + message to the error log; asks for the main window to
    // close when the message contains "Access violation".
    void AppException(const QByteArray &message);

signals:
    // The main window connects its ordinary close to this.
    void closeRequested();

private:
    AppExceptionHandler() = default;
};

// Runs body; any exception escaping it goes to AppException.
template <typename Body>
void Guarded(Body &&body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (const std::bad_alloc &) {
        AppExceptionHandler::instance().AppException(Msg::outOfMemory());
    } catch (const std::exception &e) {
        AppExceptionHandler::instance().AppException(QByteArray(e.what()));
    } catch (...) {
        AppExceptionHandler::instance().AppException("Unknown exception");
    }
}
