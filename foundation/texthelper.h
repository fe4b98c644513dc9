#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>

// Stateless text helpers: splitting, joining, trimming, fuzzy comparison, transliteration and the
// text forms of key-value maps, point lists and rectangles. Every function works on copies and may
// be called from any thread; nothing fails: unreadable input gives empty or null results.
namespace TextHelper {

// Each item wrapped as prefix + item + suffix, separator between items (not after the last).
QString join(const QList<QString> &items, const QString &separator, const QString &prefix = {},
    const QString &suffix = {});

// Text trimmed, split at separator (case-sensitive), every part trimmed, empty parts dropped.
QList<QString> splitAndTrim(const QString &text, const QString &separator);

// Splits every text at each separator in turn; the result is the flat list of all pieces.
// With no separators the texts come back unchanged.
QList<QString> multisplit(const QList<QString> &texts, const QList<QString> &separators,
    Qt::SplitBehavior behaviour = Qt::KeepEmptyParts);
QList<QString> multisplit(const QString &text, const QList<QString> &separators,
    Qt::SplitBehavior behaviour = Qt::KeepEmptyParts);

// Removes every leading, then every trailing occurrence of the character / part.
// An empty part leaves the text unchanged.
QString trim(const QString &text, QChar character);
QString trim(const QString &text, const QString &part);

// False for an empty text; else true when some item occurs in it (an empty item always occurs).
bool stringContainsListItem(
    const QString &text, const QList<QString> &items, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// Edit distance with unit costs over UTF-16 code units, case-sensitive, for texts of any length
// (two rows of length + 1 ints are allocated).
int LevenshteinDistance(const QString &a, const QString &b);
// The same after removing . ! , ? -, halving double blanks (one pass), lower-casing and trimming.
int LevenshteinDistanceNoMarksAndCases(const QString &a, const QString &b);

// Cyrillic letters replaced by their Latin spelling ("ж" -> "zh", hard and soft signs removed);
// everything else unchanged.
QString translit(const QString &text);

// "k1=v1;k2=v2" -> map. Values are trimmed, keys are not: with "; " between pairs every key after
// the first keeps a leading blank (stored texts rely on this). Parts without exactly one key and
// one value are ignored; a later key replaces an earlier one.
QMap<QString, QVariant> ParseTextValueMap(
    const QString &text, const QString &pairSeparator, const QString &keyValueSeparator);
// key + keyValueSeparator + value + pairSeparator for every key in map order (ends with the
// pair separator; empty map -> empty text).
QString StringifyTextValueMap(const QMap<QString, QVariant> &map, const QString &pairSeparator,
    const QString &keyValueSeparator);

// One "key<separator><blanks>value" line per key, values aligned for a one-character separator;
// lines joined by "\r\n", the whole text trimmed.
QString printLikeTable(const QMap<QString, QString> &map, const QString &separator);

// "x,y;" per point; read back by QListPointsFromString (malformed parts skipped, non-numbers 0).
QString QListPointsToString(const QList<QPoint> &points);
QList<QPoint> QListPointsFromString(const QString &text);
// "x;y;width;height"; anything but four parts reads back as QRect().
QString QRectToString(const QRect &rectangle);
QRect QRectFromString(const QString &text);

// A uniformly chosen item (process-wide generator, thread-safe); empty text for an empty list.
QString randomString(const QList<QString> &items);
QList<QString> reverse(const QList<QString> &items);
// The Russian word for "years" in the form that follows n ("год", "года" or "лет").
QString russianAgeSuffix(int n);
QString toJsonString(
    const QJsonObject &object, QJsonDocument::JsonFormat format = QJsonDocument::Indented);

QString FileName(const QString &path); // QFileInfo::fileName
QString FileExtension(const QString &path); // QFileInfo::suffix, after the last "."

Qt::SplitBehaviorFlags SkipEmptyParts();
Qt::SplitBehaviorFlags KeepEmptyParts();

// Local time as "yyyy.MM.dd-hh.mm.ss" (+ ".zzz" with milliseconds); an invalid time stands for
// the current local time.
QString DateTimeFileString(const QDateTime &time = QDateTime(), bool withMilliseconds = false);

// Duration in seconds as "mm:ss" ("hh:mm:ss" from one hour on, ".zzz" appended with
// milliseconds). Negative, NaN and infinite durations are written as 0 seconds.
QString TimeToText(double seconds, bool withMilliseconds = false);

} // namespace TextHelper

// "1" for true, "0" for false.
QString boolify(bool value);
