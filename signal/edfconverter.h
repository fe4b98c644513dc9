#pragma once

#include <QObject>
#include <QString>

// Declares the progress signals of a file conversion into an output folder. Nothing in the
// program emits them yet; the class exists so that converters and their listeners share one
// signature.
class EDFConverter : public QObject
{
    Q_OBJECT
public:
    explicit EDFConverter(QObject *parent = nullptr);

signals:
    void started(QString operationCode, QString operationDescription);
    void progressMessage(QString message);
    void progress(double percent);
    void finishedFile(QString filename);
    void finished();

protected:
    QString m_outputFolder = QStringLiteral("C:/Temp/");
    QString m_currentFile;
};
