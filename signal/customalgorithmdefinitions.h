#pragma once

#include "signal/custombcialgorithm.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Makes user-defined algorithms from their definition lines (one JSON object per line, "type"
// "Math" or "Rhythm"), the way the setting CustomAlgorithms and the online definitions hand them
// over. Formulas read algorithm values by name with letter case ignored, so two algorithms whose
// names differ only in letter case would read each other's values: a definition whose name
// collides with one already taken is refused like a malformed one.
//
// Stateless; any thread. Nothing is registered anywhere: a refused definition changes nothing,
// and the caller hands the algorithms it gets to the engine.
namespace CustomAlgorithmDefinitions {

// Bounds of a set of definitions: it is kept in the settings file and applied to every engine at
// each start and change, so neither may grow with what a service sends.
constexpr qsizetype MaxDefinitionBytes = 256 * 1024; // of UTF-8, the whole text
constexpr qsizetype MaxDefinitions = 1000; // lines applied; the rest is cut

// Why a text is refused as a whole (longer than MaxDefinitionBytes); empty when it may be kept.
QString sizeError(const QString &text);
// The definition lines of a text: split at line feeds, trimmed, empty lines left out, at most
// MaxDefinitions of them; cut (optional) gets how many lines were left out past the bound.
QStringList definitionLines(const QString &text, qsizetype *cut = nullptr);

struct Made
{
    std::unique_ptr<CustomBCIAlgorithm> algorithm; // null when refused
    QString error; // why the definition was refused; empty when accepted
};

// The algorithm of one line; refused when the line is malformed (see the kinds' fromJsonString)
// or its name equals one of takenNames, letter case ignored.
Made fromDefinition(const QString &line, const QStringList &takenNames = {});

// The algorithms of every line, in order: each name is checked against takenNames and the names
// accepted before it. A refused line is left out and its reason, prefixed with its line number
// (from 1), appended to errors when given.
std::vector<std::unique_ptr<CustomBCIAlgorithm>> fromDefinitions(
    const QStringList &lines, const QStringList &takenNames = {}, QStringList *errors = nullptr);

} // namespace CustomAlgorithmDefinitions
