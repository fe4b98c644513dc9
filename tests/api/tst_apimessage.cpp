// How request texts become a command name and arguments: the HTTP URL road and the WebSocket /
// bridge text forms.
#include "api/apimessage.h"
#include "api/wkhttpserver.h"

#include <QElapsedTimer>
#include <QTest>

using Args = QMap<QString, QString>;
// Registers the map type with Qt's meta-type system, which the Args data columns and QFETCH(Args,
// ...) below need.
Q_DECLARE_METATYPE(Args)

class TestApiMessage : public QObject
{
    Q_OBJECT
private slots:
    void httpUrl_data();
    void httpUrl();
    void parseUrl_data();
    void parseUrl();
    void message_data();
    void message();
    void replyTimeFormat();
    void replyTimeFollowsTheClock();
};

// Each row gives a raw URL, the text ApiMessage::urlText should leave, and the name
// nameFromUrlText should take from that text. Scheme and host are dropped, and so is the leading
// slash. The name is what comes before the first '?', lower-cased and with its slashes removed:
// "js/app.js?v=2" gives "jsapp.js".
void TestApiMessage::httpUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("urlText");
    QTest::addColumn<QString>("name");
    QTest::newRow("host and query") << "http://127.0.0.1:4336/listDevices?node=1"
                                    << "listDevices?node=1"
                                    << "listdevices";
    QTest::newRow("path case lowered") << "/RawData"
                                       << "RawData"
                                       << "rawdata";
    QTest::newRow("slashes removed") << "/js/app.js?v=2"
                                     << "js/app.js?v=2"
                                     << "jsapp.js";
    // An empty path gives an empty name, with or without a query after it.
    QTest::newRow("root") << "/"
                          << ""
                          << "";
    QTest::newRow("root with mode") << "/?mode=noburger"
                                    << "?mode=noburger"
                                    << "";
    QTest::newRow("http inside query") << "/openLink?path=http://x.org/a"
                                       << "openLink?path=x.org/a"
                                       << "openlink";
    // The name ends at the first '?', so "a?b?c" names "a". fromMessage gives an empty name for
    // the same text (see the "two question marks" row of message_data).
    QTest::newRow("question marks") << "/a?b?c"
                                    << "a?b?c"
                                    << "a";
    QTest::newRow("no slash at all") << "version"
                                     << "version"
                                     << "version";
}

// The name is computed from the expected urlText, not from what urlText returned. A fault in
// urlText therefore fails only the first compare and does not also corrupt the name check.
void TestApiMessage::httpUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, urlText);
    QFETCH(QString, name);
    QCOMPARE(ApiMessage::urlText(url), urlText);
    QCOMPARE(ApiMessage::nameFromUrlText(urlText), name);
}

// For WkHttpServer::parseUrl, items are split at '&' and empty items are skipped. Key and value
// are split at the first '='. The key is trimmed and percent-decoded but keeps its case. The value
// is percent-decoded once as UTF-8, with '+' kept and a bad escape kept as written. A later
// duplicate replaces an earlier one.
void TestApiMessage::parseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<Args>("args");
    QTest::newRow("no query") << "listDevices" << Args {};
    QTest::newRow("one pair") << "rawData?node=1" << Args {{"node", "1"}};
    QTest::newRow("pretty without value") << "listDevices?pretty" << Args {{"pretty", ""}};
    QTest::newRow("later duplicate wins") << "x?node=1&node=2" << Args {{"node", "2"}};
    QTest::newRow("equals inside value") << "x?q=a=b=c" << Args {{"q", "a=b=c"}};
    QTest::newRow("plus kept") << "x?text=a+b" << Args {{"text", "a+b"}};
    // Decoding happens once: "%2541" becomes "%41", not "A", and "%20" becomes a blank.
    QTest::newRow("percent decoded once") << "x?text=%2541%20b" << Args {{"text", "%41 b"}};
    QTest::newRow("utf-8 decoded") << "x?t=%D0%96" << Args {{"t", QString::fromUtf8("Ж")}};
    // " node " is trimmed to "node", while the value "  1 " keeps its blanks.
    QTest::newRow("key trimmed, value not") << "x? node =  1 " << Args {{"node", "  1 "}};
    QTest::newRow("key case kept") << "x?Node=1" << Args {{"Node", "1"}};
    QTest::newRow("empty items skipped") << "x?&&a=1&&" << Args {{"a", "1"}};
    QTest::newRow("second question mark in value") << "x?a=1?b=2" << Args {{"a", "1?b=2"}};
    QTest::newRow("encoded key") << "x?%6Eode=3" << Args {{"node", "3"}};
    QTest::newRow("bad percent kept") << "x?a=%zz" << Args {{"a", "%zz"}};
}

void TestApiMessage::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(Args, args);
    QCOMPARE(WkHttpServer::parseUrl(url), args);
}

// Text messages keep the name before '?'. Their arguments are not decoded, and a second '=' cuts
// the value: "x?a=1=2" gives a=1. A message is read as JSON only when it starts with '{'. JSON
// keys are lower-cased, non-string values become empty strings, a non-string command gives an
// empty name, and a parse error fills jsonError.
void TestApiMessage::message_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Args>("args");
    QTest::addColumn<bool>("jsonError");
    QTest::newRow("plain name") << "listDevices"
                                << "listDevices" << Args {} << false;
    QTest::newRow("text with args") << "rawData?node=1&x"
                                    << "rawData" << Args {{"node", "1"}, {"x", ""}} << false;
    QTest::newRow("text duplicate key") << "rawData?node=1&node=2"
                                        << "rawData" << Args {{"node", "2"}} << false;
    QTest::newRow("text key case kept") << "rawData?Node=1"
                                        << "rawData" << Args {{"Node", "1"}} << false;
    QTest::newRow("text second equals dropped") << "x?a=1=2"
                                                << "x" << Args {{"a", "1"}} << false;
    QTest::newRow("text not decoded") << "x?a=%20+"
                                      << "x" << Args {{"a", "%20+"}} << false;
    // A second '?' makes the whole text nameless and without arguments.
    QTest::newRow("two question marks") << "a?b?c"
                                        << "" << Args {} << false;
    QTest::newRow("empty text") << ""
                                << "" << Args {} << false;
    QTest::newRow("only question mark") << "?"
                                        << "" << Args {} << false;
    QTest::newRow("json") << R"({"command":"rawData","node":"1"})"
                          << "rawData" << Args {{"node", "1"}} << false;
    QTest::newRow("json key case lowered") << R"({"COMMAND":"x","Node":"1"})"
                                           << "x" << Args {{"node", "1"}} << false;
    QTest::newRow("json number is empty") << R"({"command":"x","node":1})"
                                          << "x" << Args {{"node", ""}} << false;
    QTest::newRow("json command number") << R"({"command":5})"
                                         << "" << Args {} << false;
    // "Node" and "node" both lower to "node", and the one later in the text wins, giving "2".
    QTest::newRow("json later same key wins") << R"({"command":"x","Node":"1","node":"2"})"
                                              << "x" << Args {{"node", "2"}} << false;
    QTest::newRow("json parse error") << R"({"command":)"
                                      << "" << Args {} << true;
    QTest::newRow("json array value") << R"({"command":"x","a":[1]})"
                                      << "x" << Args {{"a", ""}} << false;
    // A leading blank means the message is not read as JSON, so the whole text becomes the name.
    QTest::newRow("leading blank is text") << R"( {"command":"x"})"
                                           << R"( {"command":"x"})" << Args {} << false;
}

// Only whether jsonError is empty is checked, not its wording.
void TestApiMessage::message()
{
    QFETCH(QString, message);
    QFETCH(QString, name);
    QFETCH(Args, args);
    QFETCH(bool, jsonError);
    const ApiMessage::Request request = ApiMessage::fromMessage(message);
    QCOMPARE(request.name, name);
    QCOMPARE(request.args, args);
    QCOMPARE(!request.jsonError.isEmpty(), jsonError);
}

// A stamp that fails to parse prints the stamp itself in the failure message.
void TestApiMessage::replyTimeFormat()
{
    const QString time = ApiMessage::replyTime();
    QVERIFY2(QDateTime::fromString(time, "yyyy.MM.dd-hh.mm.ss.zzz").isValid(), qPrintable(time));
}

// The text up to the seconds is kept from one reply to the next: a stale part (a second, a day
// or a time zone behind) would put replies out of order. Every stamp must lie between the local
// times read just before and just after it, across several second boundaries.
void TestApiMessage::replyTimeFollowsTheClock()
{
    const QString format = QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz");
    QElapsedTimer spent;
    spent.start();
    QString previous;
    int secondsSeen = 0;
    while (secondsSeen < 2) {
        // The 10 s limit ends the loop if the seconds part of the stamp never changes. Two second
        // boundaries normally pass within about two seconds.
        QVERIFY2(spent.elapsed() < 10000, "the clock did not move");
        const QString before = QDateTime::currentDateTime().toString(format);
        const QString time = ApiMessage::replyTime();
        const QString after = QDateTime::currentDateTime().toString(format);
        // The fixed-width text orders as the times do.
        QVERIFY2(before <= time && time <= after,
            qPrintable(before + QLatin1Char(' ') + time + QLatin1Char(' ') + after));
        // left(19) is "yyyy.MM.dd-hh.mm.ss", the part kept between replies. A change in it counts
        // as one crossed second.
        if (!previous.isEmpty() && previous.left(19) != time.left(19))
            ++secondsSeen;
        previous = time;
    }
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestApiMessage)
#include "tst_apimessage.moc"
