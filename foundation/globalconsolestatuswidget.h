#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

// A two-column board of the console's named averages or statuses (name, value), rebuilt when a
// new name appears and updated value by value. GUI thread; console signals from other threads
// arrive queued.
class GlobalConsoleStatusWidget : public QWidget
{
    Q_OBJECT
public:
    enum ViewType { Averages = 0, Status = 1 };
    Q_ENUM(ViewType)

    explicit GlobalConsoleStatusWidget(ViewType type = Status, QWidget *parent = nullptr);

    ViewType viewType() const { return m_type; }
    // The value shown for the name; "" when the name is not on the board.
    QString shownValue(const QString &name) const;
    // The names on the board, ascending.
    QList<QString> shownNames() const { return m_values.keys(); }

public slots:
    void refill();
    // Shows the value when the name is on the board.
    void update(const QString &name, const QString &value);
    // Averages: the value in fixed-point notation with the set number of decimals.
    void update(const QString &name, double value);
    // Reads every shown name's current value from the console.
    void updateAll();
    // Decimals of averages (2 at start); shown values change on their next update.
    void setPrecision(uchar decimals);

private:
    QMap<QString, QLabel *> m_values;
    QList<QLabel *> m_created;
    QGridLayout *m_layout = nullptr;
    ViewType m_type;
    uchar m_decimals = 2;
};
