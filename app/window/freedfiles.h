#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Gives the memory of the files the window's page let go of back to the system. The window's
// browser keeps the page's files in this process, and the C library keeps what it frees (see
// FreedMemory). The page says when it let go of files (the bridge's message "filesLetGo"), and
// the window's save of a file ends (a save answered late holds its file until then), but the
// browser frees them a moment later, on threads of its own: the memory is given back FirstMs
// after the word and once more at LastMs, counted from the latest word.
//
// GUI thread.
class FreedFiles : public QObject
{
public:
    static constexpr int FirstMs = 1000;
    static constexpr int LastMs = 5000;

    // giveBack: what gives the memory back (FreedMemory::giveBack; tests count the calls).
    explicit FreedFiles(std::function<void()> giveBack, int firstMs = FirstMs, int lastMs = LastMs,
        QObject *parent = nullptr);

    // The one the window's bridge tells (lives to the end of the process).
    static FreedFiles *instance();

    // The page let go of files now.
    void letGo();

private:
    std::function<void()> m_giveBack;
    QTimer m_first;
    QTimer m_last;
};
