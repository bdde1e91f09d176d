#pragma once
// Tells the operator of failures (a job that did not print or failed at the
// printer, a port that cannot be opened, a log that cannot be written) and
// of a served printer that stopped or refuses jobs, without flooding: at most
// one notice in each quiet time; failures meanwhile are counted and told as
// one notice when it ends. Whether anything failed since the operator last
// looked at the jobs is kept until acknowledge().

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <cstdint>

class PrintService;
struct JobRecord;

class FailureNotices : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds QuietTime{60000};

    explicit FailureNotices(PrintService &service, std::chrono::milliseconds quiet = QuietTime,
                            QObject *parent = nullptr);

    bool failing() const { return m_failing; }
    // Whether a notice was told within the quiet time: failures now are
    // counted, and told together when it ends.
    bool holdingBack() const { return m_quiet.isActive(); }
    // The operator has looked: no failure is outstanding any more.
    void acknowledge();

signals:
    void notice(const QByteArray &title, const QByteArray &text);
    void failingChanged(bool failing);

private:
    void jobFinished(const JobRecord &job);
    void logProblemChanged();
    void failed(const QByteArray &title, const QByteArray &text);
    // A notice that is no failure of a job (a printer stopped): the
    // same quiet time, nothing outstanding.
    void tell(const QByteArray &title, const QByteArray &text);
    void quietTimeOver();

    QTimer m_quiet;
    std::int64_t m_held = 0; // failures not told yet
    bool m_failing = false;
    bool m_logFailing = false;
    QSet<QByteArray> m_attention; // printers told of as stopped or refusing
};
