/*
 * Builds a grid of name and value labels from the console's average or status names and keeps the
 * values current. refill() deletes the labels it created before, rebuilds sorted rows and reads
 * every value through updateAll(). The constructor calls it once and then connects queued signals:
 * a new name triggers refill, and each update changes one label.
 */
#include "foundation/globalconsolestatuswidget.h"

#include "foundation/globalconsole.h"

#include <QGridLayout>
#include <QLabel>

GlobalConsoleStatusWidget::GlobalConsoleStatusWidget(ViewType type, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QGridLayout(this))
    , m_type(type)
{
    refill();
    GlobalConsole *console = GlobalConsole::Instance();
    if (type == Averages) {
        connect(console, &GlobalConsole::newAverageName, this, &GlobalConsoleStatusWidget::refill,
            Qt::QueuedConnection);
        connect(console, &GlobalConsole::updatedAverage, this,
            qOverload<const QString &, double>(&GlobalConsoleStatusWidget::update),
            Qt::QueuedConnection);
    } else {
        connect(console, &GlobalConsole::newStatusName, this, &GlobalConsoleStatusWidget::refill,
            Qt::QueuedConnection);
        connect(console, &GlobalConsole::updatedStatus, this,
            qOverload<const QString &, const QString &>(&GlobalConsoleStatusWidget::update),
            Qt::QueuedConnection);
    }
}

QString GlobalConsoleStatusWidget::shownValue(const QString &name) const
{
    const QLabel *label = m_values.value(name);
    return label ? label->text() : QString();
}

void GlobalConsoleStatusWidget::refill()
{
    // Only the labels this widget created are deleted, and the name map is emptied with them, so
    // no pointer to a deleted label stays behind.
    qDeleteAll(m_created);
    m_created.clear();
    m_values.clear();
    QStringList names
        = m_type == Averages ? GlobalConsole::getAverageNames() : GlobalConsole::getStatusNames();
    // Sorted so the rows follow the ascending order of shownNames().
    names.sort();
    for (int row = 0; row < names.size(); ++row) {
        auto *name = new QLabel(names[row], this);
        name->setStyleSheet(QStringLiteral("color: #036"));
        auto *value = new QLabel(this);
        m_layout->addWidget(name, row, 0);
        m_layout->addWidget(value, row, 1, 1, 1, Qt::AlignRight);
        m_created << name << value;
        m_values.insert(names[row], value);
    }
    updateAll();
}

void GlobalConsoleStatusWidget::update(const QString &name, const QString &value)
{
    // An update for a new name is emitted before its new-name signal, so it finds no label and is
    // ignored; the refill that follows reads the value.
    if (QLabel *label = m_values.value(name))
        label->setText(value);
}

void GlobalConsoleStatusWidget::update(const QString &name, double value)
{
    // With 2 decimals, 3.14159 shows as "3.14".
    update(name, QString::number(value, 'f', m_decimals));
}

void GlobalConsoleStatusWidget::updateAll()
{
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (m_type == Averages)
            update(it.key(), GlobalConsole::getAverage(it.key()));
        else
            update(it.key(), GlobalConsole::getStatus(it.key()));
    }
}

void GlobalConsoleStatusWidget::setPrecision(uchar decimals)
{
    m_decimals = decimals;
}
