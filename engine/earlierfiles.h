#pragma once

#include <QList>
#include <QString>

// The files an earlier recording of the same name left, while a start makes its own. The start
// never writes into them: it looks at every name first (look()), then sets the files it
// replaces aside under their name with RecordingMark::earlierSuffix added (setAside()), so
// that it makes its own files under free names. A start that is taken lets the earlier files
// go (letGo()); one that is refused, at any step and for any reason (a full disk, a write that
// failed, a disk that answered too late), puts them back (putBack()), byte for byte as they
// were: the same files under the same names, whatever they are (a link, a file with a second
// name, one whose blocks another file shares). A crash while they are aside leaves them beside
// the recording's mark, and the start-up repair puts them back (EarlierRecordingFiles).
//
// The log is not replaced but added to: its name is looked at, never set aside.
//
// Threads: one object on one thread at a time (the recording's writer thread).
class EarlierFiles
{
public:
    // replaced: the names whose earlier files the start replaces; log: the name it adds to.
    EarlierFiles(QList<QString> replaced, QString log);

    // Looks at what is at each name without changing anything, as the start will use it: a
    // replaced name may hold a regular file this account can write or a link (the link itself
    // is replaced); the log must be a regular file of one name that takes lines added to it. A
    // folder, a FIFO, a device or a socket at any name refuses the start (nothing is opened
    // there, so nothing hangs), and so does anything at a name a file would be set aside to.
    // False with the name in *path and why in *why.
    bool look(QString *path, QString *why) const;

    // Renames the earlier file of each replaced name that has one aside. False with the name
    // and the system's reason when a rename fails; those set aside before it stay aside for
    // putBack(), which tells whether they could be put back (the mark then stays for the repair).
    bool setAside(QString *path, QString *why);
    // Renames every file set aside back to its name, replacing what the start made there. False
    // with the first name it could not put back and the system's reason (the rest are still put
    // back; what stays aside is left for the start-up repair).
    bool putBack(QString *path, QString *why);
    // Removes the files set aside: the start replaced them. A file that cannot be removed is
    // logged and left under its aside name.
    void letGo();
    bool anyAside() const { return !m_aside.isEmpty(); }

private:
    QList<QString> m_replaced;
    QString m_log;
    QList<QString> m_aside; // the replaced names whose earlier file is aside, in order
};
