#pragma once
// Avahi's main-loop abstraction (AvahiPoll) over the Qt event loop of the
// thread that owns this object: a watch is a pair of QSocketNotifiers, a
// timeout a single-shot QTimer. Avahi frees watches and timeouts from inside
// their own callbacks, so the Qt objects go with deleteLater and nothing is
// touched once a callback has run.

#include <QObject>

#include <avahi-common/watch.h>

class AvahiQtPoll : public QObject
{
    Q_OBJECT
public:
    explicit AvahiQtPoll(QObject *parent = nullptr);
    // Whatever Avahi has not freed yet goes with this object: free the
    // clients that use it first.
    ~AvahiQtPoll() override;

    const AvahiPoll *api() const { return &m_api; }

private:
    AvahiPoll m_api{};
};
