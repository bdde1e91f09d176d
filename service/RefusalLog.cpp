/*
 * Turns refusals into log lines or a count. A minute begins with the first refusal after the
 * previous one ended. Once its time is up, the next refusal closes it or, while a count waits, the
 * one-second timer does if it comes first.
 */
#include "RefusalLog.h"

#include "log/Log.h"
#include "log/Messages.h"
#include "net/PeerGroup.h"

#include <QDeadlineTimer>

#include <algorithm>

std::int64_t RefusalLog::steadyNow()
{
    return QDeadlineTimer::current().deadline();
}

RefusalLog::RefusalLog(Clock now) : m_now(std::move(now))
{
    m_logged.reserve(Budget);
    m_countDue.setInterval(1000);
    QObject::connect(&m_countDue, &QTimer::timeout, &m_countDue, [this] { endMinuteIfOver(); });
}

void RefusalLog::refused(const QByteArray &client, std::int64_t port)
{
    endMinuteIfOver();
    if (!m_inMinute) {
        m_inMinute = true;
        m_minuteEnds = m_now() + MinuteMs;
    }
    // Once the budget is spent no group is looked up: the list stays short.
    if (int(m_logged.size()) < Budget) {
        QByteArray group = PeerGroup::of(client);
        if (std::find(m_logged.begin(), m_logged.end(), group) == m_logged.end()) {
            WriteLog(Msg::refused(client, port), LogFile::Error);
            m_logged.push_back(std::move(group));
            return;
        }
    }
    // Counts repeats of a logged group too: twelve groups refused once each give ten lines and a
    // count of 2.
    ++m_notLogged;
    // Restarting a running timer would put its timeout off again with each refusal.
    if (!m_countDue.isActive())
        m_countDue.start();
}

void RefusalLog::endMinuteIfOver()
{
    if (!m_inMinute || m_now() < m_minuteEnds)
        return;
    if (m_notLogged > 0)
        WriteLog(Msg::refusedNotLogged(m_notLogged), LogFile::Error);
    m_inMinute = false;
    m_logged.clear();
    m_notLogged = 0;
    m_countDue.stop();
}
