/*
 * Fills Avahi's table of functions with ones that create, change and free socket notifiers and
 * timers on a Qt event loop. Creation finds the AvahiQtPoll through the table's userdata and makes
 * it the parent of the Qt objects, while the structure handed back to Avahi is plain heap memory
 * that goes only through the matching free function. Events run the other way: a Qt signal calls a
 * lambda, which calls the callback stored in that structure.
 */
#include "announce/AvahiQtPoll.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <algorithm>

// The structures Avahi's header leaves opaque.
struct AvahiWatch
{
    AvahiQtPoll *poll;
    int fd;
    AvahiWatchCallback callback;
    void *userdata;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
};

struct AvahiTimeout
{
    QTimer *timer;
    AvahiTimeoutCallback callback;
    void *userdata;
};

namespace {

void releaseLater(QObject *object)
{
    if (!object)
        return;
    // Once this returns no signal reaches the lambdas, which hold a pointer that the caller
    // deletes right afterwards.
    object->disconnect();
    if (auto *notifier = qobject_cast<QSocketNotifier *>(object))
        notifier->setEnabled(false);
    if (auto *timer = qobject_cast<QTimer *>(object))
        timer->stop();
    object->deleteLater();
}

void fire(AvahiWatch *w, AvahiWatchEvent event)
{
    // Stored before the call, so that watchGetEvents gives this event when asked from inside the
    // callback.
    w->happened = event;
    // May free w: nothing of it is used afterwards.
    w->callback(w, w->fd, event, w->userdata);
}

void watchUpdate(AvahiWatch *w, AvahiWatchEvent event)
{
    w->read->setEnabled((event & AVAHI_WATCH_IN) != 0);
    // A socket is writable nearly all the time, so an enabled write notifier with nothing to send
    // would keep the event loop spinning.
    w->write->setEnabled((event & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch *watchNew(const AvahiPoll *api, int fd, AvahiWatchEvent event,
                     AvahiWatchCallback callback, void *userdata)
{
    auto *poll = static_cast<AvahiQtPoll *>(api->userdata);
    auto *w = new AvahiWatch{poll, fd, callback, userdata};
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read, poll);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write, poll);
    QObject::connect(w->read, &QSocketNotifier::activated, poll, [w] { fire(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, poll, [w] { fire(w, AVAHI_WATCH_OUT); });
    // Notifiers start out enabled; this brings both to the requested events before the event loop
    // can run them.
    watchUpdate(w, event);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch *w)
{
    return w->happened;
}

void watchFree(AvahiWatch *w)
{
    releaseLater(w->read);
    releaseLater(w->write);
    delete w;
}

void timeoutUpdate(AvahiTimeout *t, const struct timeval *tv)
{
    // No time means the timeout is paused, not freed: a later update with a time starts it again.
    if (!tv) {
        t->timer->stop();
        return;
    }
    struct timeval now{};
    gettimeofday(&now, nullptr);
    // Avahi gives a time of day, QTimer wants a delay. Due at 12 s 100000 us with the clock at 10
    // s 900000 us: 2 * 1000 - 800 = 1200 ms.
    const qint64 ms = (qint64(tv->tv_sec) - now.tv_sec) * 1000 + (qint64(tv->tv_usec) - now.tv_usec) / 1000;
    // A time already past becomes 0 and fires on the next turn of the loop; the cap of one day,
    // 86400000 ms, keeps the cast to int in range.
    t->timer->start(static_cast<int>(std::max<qint64>(0, std::min<qint64>(ms, 24 * 3600 * 1000))));
}

AvahiTimeout *timeoutNew(const AvahiPoll *api, const struct timeval *tv,
                         AvahiTimeoutCallback callback, void *userdata)
{
    auto *poll = static_cast<AvahiQtPoll *>(api->userdata);
    auto *t = new AvahiTimeout{new QTimer(poll), callback, userdata};
    t->timer->setSingleShot(true);
    // May free t: nothing of it is used afterwards.
    QObject::connect(t->timer, &QTimer::timeout, poll, [t] { t->callback(t, t->userdata); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout *t)
{
    releaseLater(t->timer);
    delete t;
}

} // namespace

AvahiQtPoll::AvahiQtPoll(QObject *parent) : QObject(parent)
{
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}

AvahiQtPoll::~AvahiQtPoll() = default;
