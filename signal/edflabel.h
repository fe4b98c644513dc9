#pragma once

#include <QByteArray>
#include <QString>

// EDF header texts are printable ASCII. A channel label is written in that form the same way
// in every file of a recording (its EDF+ and BDF+ files alike):
// - Latin letters with accents lose them ("é" -> "e", "ß" -> "ss");
// - Cyrillic letters are transliterated ("Фп1" -> "Fp1", "Щ" -> "Shch"; a capital letter gives a
//   capital first letter);
// - Greek letters get their Latin names' first letters ("α" -> "a");
// - any other character outside printable ASCII becomes "_".
// Then the text is cut to maxLength characters. Pure; any thread.
namespace EDFLabel {

QString toAscii(const QString &text);
QByteArray headerLabel(const QString &label, int maxLength = 15);

} // namespace EDFLabel
