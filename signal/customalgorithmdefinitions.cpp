/*
 * Takes a definition text through three steps. sizeError judges the whole text by its UTF-8
 * length, definitionLines splits it into trimmed, non-empty lines up to MaxDefinitions, and
 * fromDefinitions builds each line through fromDefinition. fromDefinition picks the Math or Rhythm
 * kind by the JSON "type" and then refuses a name already taken. fromDefinitions adds every
 * accepted name to its own copy of the taken list, so a later line with the same name is refused.
 */
#include "signal/customalgorithmdefinitions.h"

#include "signal/custommathalgorithm.h"
#include "signal/customrhythmalgorithm.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace CustomAlgorithmDefinitions {

QString sizeError(const QString &text)
{
    // Counted in UTF-8 bytes, not QChars: 150000 two-byte characters make 300000 bytes, above the
    // 262144-byte bound, and the text is refused.
    const qsizetype bytes = text.toUtf8().size();
    if (bytes <= MaxDefinitionBytes)
        return {};
    return QStringLiteral("the algorithm definitions (%1 bytes) are longer than %2 bytes")
        .arg(bytes)
        .arg(MaxDefinitionBytes);
}

QStringList definitionLines(const QString &text, qsizetype *cut)
{
    QStringList lines;
    qsizetype left = 0;
    for (const QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Lines past the bound are still counted, so cut reports 5 when 1005 non-empty lines
        // arrive.
        if (lines.size() < MaxDefinitions)
            lines.append(line.toString());
        else
            ++left;
    }
    if (cut)
        *cut = left;
    return lines;
}

Made fromDefinition(const QString &line, const QStringList &takenNames)
{
    Made made;
    const QString type
        = QJsonDocument::fromJson(line.toUtf8()).object().value(QLatin1String("type")).toString();
    if (type.compare(QLatin1String("Math"), Qt::CaseInsensitive) == 0)
        made.algorithm.reset(CustomMathAlgorithm::fromJsonString(line, &made.error));
    else if (type.compare(QLatin1String("Rhythm"), Qt::CaseInsensitive) == 0)
        made.algorithm.reset(CustomRhythmAlgorithm::fromJsonString(line, &made.error));
    else
        made.error
            = QStringLiteral("the definition is no JSON object of type \"Math\" or \"Rhythm\"");
    if (!made.algorithm)
        return made;
    // The kinds' parsers checked only the name's form; the collision with takenNames is checked
    // here, so a collision also discards an algorithm that parsed.
    made.error = CustomBCIAlgorithm::nameError(made.algorithm->name(), takenNames);
    if (!made.error.isEmpty())
        made.algorithm.reset();
    return made;
}

std::vector<std::unique_ptr<CustomBCIAlgorithm>> fromDefinitions(
    const QStringList &lines, const QStringList &takenNames, QStringList *errors)
{
    std::vector<std::unique_ptr<CustomBCIAlgorithm>> algorithms;
    QStringList taken = takenNames;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        Made made = fromDefinition(lines.at(i), taken);
        if (!made.algorithm) {
            if (errors)
                errors->append(QStringLiteral("line %1: %2").arg(i + 1).arg(made.error));
            continue;
        }
        taken.append(made.algorithm->name());
        algorithms.push_back(std::move(made.algorithm));
    }
    return algorithms;
}

} // namespace CustomAlgorithmDefinitions
