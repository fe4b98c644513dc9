/*
 * Renders the API reference page. build loads the template or falls back to a skeleton, then walks
 * the server's categories depth first. For each category it writes the heading, the description,
 * the sub-categories and then the commands of that category, and at the end it writes the commands
 * that no category claimed. A working copy of the command list shrinks as commands are taken, so
 * each command is written at most once. Placeholders are replaced last, so those inside category
 * descriptions, such as "$port" in the intro, are filled in too.
 */
#include "api/apireferencebuilder.h"

#include "api/htwscommand.h"
#include "api/htwscommandcategory.h"
#include "api/htwsserver.h"

#include <QFile>

#ifndef ORVEX_VERSION
// Gives "$version" some text when the build defines no version.
#define ORVEX_VERSION "0.0.0"
#endif

namespace {

// Text for an attribute value in double quotes: double quotes become single ones (as clients of
// the page expect), the rest is escaped so that no description can open an element or attribute.
QString attributeText(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1Char('\''));
    return quoted.toHtmlEscaped();
}

} // namespace

APIReferenceBuilder::APIReferenceBuilder(
    const QString &templatePath, HTWSServer *server, QObject *parent)
    : QObject(parent)
    , server(server)
    , templatePath(templatePath)
{ }

QString APIReferenceBuilder::build()
{
    QString page = QStringLiteral("<html><head></head><body><commands/></body></html>");
    if (!templatePath.isEmpty()) {
        QFile file(templatePath);
        if (file.open(QIODevice::ReadOnly))
            page = QString::fromUtf8(file.readAll());
    }
    QList<HTWSCommand *> remaining = server->commands;
    QString written;
    // Only categories at depth 2 are numbered 1, 2, 3 and so on; nested categories are written
    // with number 0, which writeCategory does not print.
    int number = 1;
    for (HTWSCommandCategory *category : std::as_const(server->categories))
        writeCategory(written, category, remaining, 2, number++);
    for (HTWSCommand *command : std::as_const(remaining))
        writeCommand(written, command);

    page.replace(QStringLiteral("<commands/>"), written);
    page.replace(QStringLiteral("$version"), QStringLiteral(ORVEX_VERSION));
    page.replace(QStringLiteral("$port"), QString::number(server->portHTTP()));
    page.replace(QStringLiteral("$Arguments"), tr("Arguments"));
    page.replace(QStringLiteral("$Returns"), tr("Returns"));
    page.replace(QStringLiteral("$Usage"), tr("Usage"));
    page.replace(QStringLiteral("$or"), tr("or"));
    return page;
}

void APIReferenceBuilder::writeCategory(QString &page, HTWSCommandCategory *category,
    QList<HTWSCommand *> &remaining, int depth, int number)
{
    page += QStringLiteral("<h%1>").arg(depth);
    if (depth == 2)
        page += QStringLiteral("%1. ").arg(number);
    page += category->name + QStringLiteral("</h%1>\n").arg(depth);
    if (!category->description.isEmpty())
        page += category->description + QStringLiteral("<br/><br/>\n");
    for (HTWSCommandCategory *child : std::as_const(category->children))
        writeCategory(page, child, remaining, depth + 1, 0);
    for (auto it = remaining.begin(); it != remaining.end();) {
        // A command is written under the first category that matches it and then erased, so later
        // categories and the final loop no longer see it. erase returns the next element, which is
        // why the iterator advances only in the else branch.
        if ((*it)->category() == category) {
            writeCommand(page, *it);
            it = remaining.erase(it);
        } else {
            ++it;
        }
    }
}

void APIReferenceBuilder::writeCommand(QString &page, HTWSCommand *command)
{
    // Secret commands write nothing, yet the caller still erases them from the remaining list.
    if (command->isSecret())
        return;
    page += QStringLiteral("<cmd");
    const QString description = command->getDescription();
    if (!description.isEmpty())
        page += QStringLiteral(" desc=\"") + attributeText(description) + QLatin1Char('"');
    const QMap<QString, QString> args = command->getArgumentDescriptions();
    if (!args.isEmpty())
        writeAttribute(page, args, QStringLiteral("arg"));
    const QMap<QString, QString> returns = command->getReturnsDescriptions();
    if (!returns.isEmpty())
        writeAttribute(page, returns, QStringLiteral("returns"));
    // The declared name, escaped, becomes the element text, while the description, arguments and
    // returns go into attributes.
    page += QLatin1Char('>') + command->declaredName().toHtmlEscaped() + QStringLiteral("</cmd>\n");
}

void APIReferenceBuilder::writeAttribute(
    QString &page, const QMap<QString, QString> &descriptions, const QString &attribute)
{
    QStringList pairs;
    for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it)
        pairs << attributeText(it.key()) + QStringLiteral(" - ") + attributeText(it.value());
    page += QLatin1Char(' ') + attribute + QStringLiteral("=\"") + pairs.join(QLatin1Char('|'))
        + QLatin1Char('"');
}
