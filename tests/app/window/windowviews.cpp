/*
 * Finds the program's visible Quick window and its web views by object name, and runs scripts in
 * their pages through each view's runJavaScript method. evaluate gets a script's value by handing
 * runJavaScript a JavaScript callback. The callback stores the value into a C++ object and marks
 * it arrived, while the test spins the event loop until then.
 */
#include "windowviews.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// Receives what a page's script hands to the callback of WebEngineView.runJavaScript.
class ScriptResult : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QVariant value;
    bool arrived = false;
    Q_INVOKABLE void take(const QVariant &result)
    {
        value = result;
        arrived = true;
    }
};

} // namespace

namespace WindowViews {

QQuickWindow *window()
{
    // The first visible QQuickWindow among the top-level windows is taken; hidden ones are
    // skipped.
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(w); quick && quick->isVisible())
            return quick;
    return nullptr;
}

QQuickItem *view(const char *name)
{
    QQuickWindow *w = window();
    return w ? w->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
}

void runIn(const char *name, const QString &script)
{
    QQuickItem *target = view(name);
    QVERIFY(target);
    QVERIFY(QMetaObject::invokeMethod(target, "runJavaScript", Q_ARG(QString, script)));
}

void send(const char *viewName, const QString &queue, const QString &message)
{
    // A one-element JSON array holds the message as a string literal, with quotes and escapes. mid
    // drops the brackets, so hello becomes push("hello").
    const QString literal
        = QString::fromUtf8(QJsonDocument(QJsonArray {message}).toJson(QJsonDocument::Compact));
    runIn(viewName, queue + QStringLiteral(".push(") + literal.mid(1, literal.size() - 2) + ")");
}

QVariant evaluate(const QString &script)
{
    QQuickItem *target = view("myWebView");
    QJSEngine *engine = target ? qjsEngine(target) : nullptr;
    if (!engine)
        return {};
    // Parented to the view: a late callback still finds it.
    auto *result = new ScriptResult(target);
    // C++ ownership keeps the script engine's garbage collector from deleting the object that the
    // callback holds.
    QJSEngine::setObjectOwnership(result, QJSEngine::CppOwnership);
    const QJSValue callback
        = engine->evaluate(QStringLiteral("(function (r) { return function (v) { r.take(v); }; })"))
              .call({engine->newQObject(result)});
    QMetaObject::invokeMethod(
        target, "runJavaScript", Q_ARG(QString, script), Q_ARG(QJSValue, callback));
    // On timeout the object is left to its parent, the view, because the callback may still come
    // later.
    if (!QTest::qWaitFor([result] { return result->arrived; }, 10000))
        return {};
    const QVariant value = result->value;
    delete result;
    return value;
}

} // namespace WindowViews

#include "windowviews.moc"
