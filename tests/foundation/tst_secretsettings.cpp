// A secret setting (a password or key) stays in the settings file but never leaves the object
// through the generic functions the API and exports use.
#include "foundation/wktsettings.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A two-property settings class in which User and Key carry the same Editable and Default class
// infos and only Key adds KeySecret, so any difference the tests find between them comes from that
// mark.
class AccountSettings : public WkTSettings
{
    Q_OBJECT
    Q_CLASSINFO("UserEditable", "true")
    Q_CLASSINFO("UserDefault", "\"guest\"")
    Q_PROPERTY(QString User READ getUser WRITE setUser NOTIFY changedUser)

    Q_CLASSINFO("KeyEditable", "true")
    Q_CLASSINFO("KeyDefault", "\"k-default\"")
    Q_CLASSINFO("KeySecret", "true")
    Q_PROPERTY(QString Key READ getKey WRITE setKey NOTIFY changedKey)

public:
    using WkTSettings::WkTSettings;
    QString getUser() const { return m_user; }
    // Equal values return early, so no change signal or changedProperty call follows; otherwise
    // both the Qt signal and changedProperty with the property's name run.
    void setUser(const QString &value)
    {
        if (value == m_user)
            return;
        m_user = value;
        emit changedUser(value);
        changedProperty(QStringLiteral("User"));
    }
    QString getKey() const { return m_key; }
    void setKey(const QString &value)
    {
        if (value == m_key)
            return;
        m_key = value;
        emit changedKey(value);
        changedProperty(QStringLiteral("Key"));
    }

signals:
    void changedUser(QString value);
    void changedKey(QString value);

private:
    // These match the UserDefault and KeyDefault class infos, so a fresh object already holds the
    // defaults the tests compare with.
    QString m_user = QStringLiteral("guest");
    QString m_key = QStringLiteral("k-default");
};

// Differs from the default, so a leak of the set value and a leak of the default can be told apart
// in the export checks.
const QString secretValue = QStringLiteral("s3cr3t-value");

} // namespace

class TestSecretSettings : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test slot, so each slot gets a fresh folder and no settings file left by an
    // earlier one.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("Account.xml"));
    }

    void notReturnedNorListed()
    {
        AccountSettings settings(m_path);
        settings.setKey(secretValue);
        // The test expects names to match regardless of case: key finds Key here, and KEY and user
        // work the same way in the setter test.
        QVERIFY(settings.isSecret(QStringLiteral("key")));
        QVERIFY(!settings.isSecret(QStringLiteral("User")));
        QVERIFY(!settings.getValue(QStringLiteral("Key")).isValid());
        QVERIFY(settings.getTextValue(QStringLiteral("Key")).isEmpty());
        QCOMPARE(settings.getValue(QStringLiteral("User")).toString(), QStringLiteral("guest"));

        // Four text forms, the last one built from getAllCapabilitiesJson(true); none may hold the
        // secret or its default, but each must still hold User's value guest.
        const QString exports[]
            = {settings.saveToJsonString(), settings.saveToJsonByteArray(), settings.saveToString(),
                QString::fromUtf8(QJsonDocument(settings.getAllCapabilitiesJson(true)).toJson())};
        for (const QString &text : exports) {
            QVERIFY2(!text.contains(secretValue), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1String("k-default")), qPrintable(text));
            QVERIFY2(text.contains(QLatin1String("guest")), qPrintable(text));
        }
        QVERIFY(!settings.saveToJson().contains(QStringLiteral("Key")));
        QVERIFY(!settings.getQVariantMap().contains(QStringLiteral("Key")));
        QVERIFY(settings.getPropertyCapabilities(QStringLiteral("Key")).isEmpty());
        for (const auto &entry : settings.getAllCapabilities())
            QVERIFY(!entry.contains(QStringLiteral("Key")));
    }

    void notWrittenThroughGenericSetters()
    {
        AccountSettings settings(m_path);
        // Both generic setters refuse the secret and return false, which leaves the default in
        // place, while the same setter still works for User.
        QVERIFY(!settings.setValue(QStringLiteral("Key"), secretValue));
        QVERIFY(!settings.setTextValue(QStringLiteral("KEY"), secretValue));
        QCOMPARE(settings.getKey(), QStringLiteral("k-default"));
        QVERIFY(settings.setTextValue(QStringLiteral("user"), QStringLiteral("ann")));
        QCOMPARE(settings.getUser(), QStringLiteral("ann"));
    }

    void keptInTheSettingsFile()
    {
        {
            AccountSettings settings(m_path);
            settings.setKey(secretValue);
        }
        // The first object was destroyed at the closing brace; a second one on the same path reads
        // the key back after reload, which shows the secret reached the file.
        AccountSettings reread(m_path);
        QVERIFY(reread.reload());
        QCOMPARE(reread.getKey(), secretValue);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestSecretSettings)
#include "tst_secretsettings.moc"
