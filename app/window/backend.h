#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

// The program's object inside the window's page (QML type "BackEnd" of the module
// "io.qt.examples.backend" 1.0): the images, colours, port and addresses the page needs, the
// bridge from the web pages to the API (writing webMessage runs the message as an API command
// in-process and stores the reply), the save dialog for downloads and the opening of downloaded
// files, and the page's word that it let go of downloaded files. The start-up and the settings
// reach every instance through the static operations.
//
// GUI thread only. Instances are made by the QML engine; each enters instances() in its
// constructor and leaves it in its destructor, so no broadcast reaches a destroyed object.
class BackEnd : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString webMessage READ webMessage WRITE setWebMessage NOTIFY webMessageChanged)
    Q_PROPERTY(int serverPort READ serverPort NOTIFY serverPortChanged)
    Q_PROPERTY(QString webAdress READ webAdress WRITE setWebAdress NOTIFY webAdressChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString userGuid READ userGuid NOTIFY userGuidChanged)
    Q_PROPERTY(QString splashImage READ splashImage NOTIFY splashImageChanged)
    Q_PROPERTY(QString loaderImage READ loaderImage NOTIFY loaderImageChanged)
    Q_PROPERTY(QString noConnectionImage READ noConnectionImage NOTIFY loaderImageChanged)
    Q_PROPERTY(QString mainBgColor READ mainBgColor NOTIFY loaderImageChanged)
    Q_PROPERTY(QString loadingTextColor READ loadingTextColor NOTIFY loaderImageChanged)
public:
    explicit BackEnd(QObject *parent = nullptr);
    ~BackEnd() override;

    // Registers the type for QML (before the page is loaded).
    static void registerType();
    // The root page of the product host, where every new instance points the service page.
    static QString fixedWebAdress();

    // --- Static operations over every instance (in order of creation) ---
    static QList<BackEnd *> instances();
    static QString sharedWebAdress();
    // Stores a different address and lets every instance announce it; an equal one changes
    // nothing.
    static void setSharedWebAdress(const QString &address);
    static void emitUserGuidChanged();
    static void emitNewLoadingMessage(const QString &text);
    static void emitCanOpenWebView();

    QString webMessage() const { return m_webMessage; }
    // The bridge: the API's reply to message (empty without a model or API server), stored and
    // announced; the command has run when this returns.
    void setWebMessage(const QString &message);
    int serverPort() const;
    QString webAdress() const { return sharedWebAdress(); }
    void setWebAdress(const QString &address);
    QString title() const { return m_title; }
    QString userGuid() const;
    QString splashImage() const;
    QString loaderImage() const;
    QString noConnectionImage() const;
    QString mainBgColor() const { return QStringLiteral("#FFF"); }
    QString loadingTextColor() const { return QStringLiteral("#0CF"); }

    // Whether any of ten pixels along the diagonal, at (i·w/10, i·h/10), is not fully
    // transparent; false for a null image.
    Q_INVOKABLE bool checkImage(const QVariant &image) const;
    Q_INVOKABLE void callLoaded();
    // Whether the page address has the scheme, host and port of the expected address (the
    // pump takes messages only from a view still at the address it was opened for).
    Q_INVOKABLE static bool sameOrigin(const QUrl &page, const QString &expected);
    // The page let go of files it downloaded, or a save of one ended: their memory goes back to
    // the system (FreedFiles).
    Q_INVOKABLE static void filesLetGo();

public slots:
    // The platform's save dialog starting at filename; the chosen path, empty when cancelled.
    QString saveFile(const QString &filename);
    // Opens an existing local file with the desktop's handler; a missing one is left alone.
    void openFile(const QString &downpath);

signals:
    void webMessageChanged();
    void webAdressChanged();
    void userGuidChanged();
    void splashImageChanged();
    void loaderImageChanged();
    void serverPortChanged(int port);
    void newLoadingMessage(QString msg);
    void canOpenWebView();

private:
    QString m_webMessage;
    QString m_title;
};

// Announces that a page called BackEnd::callLoaded; one process-wide instance.
class BackEndHelper : public QObject
{
    Q_OBJECT
public:
    static BackEndHelper *Instance();

signals:
    void pageLoaded();
};
