/*
 * Runs the worker loop declared in the header: init() starts the thread, run() calls startwork()
 * once on the worker and then repeats passes until finish() clears the working flag. The atomic
 * flags are the only state shared between the owner's thread and the worker.
 */
#include "foundation/wktthread.h"

#include <QCoreApplication>
#include <QEventLoop>

WkTThread::WkTThread(QObject *parent)
    : QThread(parent)
{ }

WkTThread::~WkTThread()
{
    m_working = false;
}

void WkTThread::init()
{
    m_working = true;
    start(QThread::InheritPriority);
}

void WkTThread::initAndStart()
{
    init();
    m_processing = true;
}

void WkTThread::finish()
{
    endwork();
    m_working = false;
}

void WkTThread::run()
{
    startwork();
    while (m_working) {
        if (m_processing) {
            m_currentlyProcessing = true;
            work();
            m_currentlyProcessing = false;
            if (m_pauseAfterWork && m_workPauseMs != 0) {
                msleep(m_workPauseMs);
                QCoreApplication::processEvents(QEventLoop::AllEvents, m_workPauseMs);
            }
        } else {
            msleep(m_idlePauseMs);
        }
        // Handles queued events for objects living on this thread, because run() never calls
        // exec(); this happens on idle passes too.
        QCoreApplication::processEvents(QEventLoop::AllEvents, m_workPauseMs);
        emit idle();
    }
}
