/*
 * Logs the message before emitting closeRequested(), which happens only when the message contains
 * the access violation text.
 */
#include "log/AppException.h"

#include "log/Log.h"
#include "log/Messages.h"

AppExceptionHandler &AppExceptionHandler::instance()
{
    static AppExceptionHandler handler;
    return handler;
}

void AppExceptionHandler::AppException(const QByteArray &message)
{
    WriteLog(Msg::unhandledException(message), LogFile::Error);
    if (message.contains(Msg::AccessViolation))
        emit closeRequested();
}
