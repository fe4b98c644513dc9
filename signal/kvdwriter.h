#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class NumericTableCSV;

// Writes the KVD table of a recording (".kvd"): a ";"-separated text table with one row per
// processing step. Columns, in order: "timestamp" (ms since the epoch, integer); per channel
// "alpha_<ch>", "beta_<ch>", "gamma_<ch>", "delta_<ch>", "theta_<ch>", "spectrum_power_<ch>"
// (rhythm shares in percent and spectrum power, two decimals); "meditation",
// "meditation_thr_min", "meditation_thr_max", "concentration", "concentration_thr_min",
// "concentration_thr_max", "spectrum_power" (two decimals); one column per user-defined
// algorithm (two decimals); with quality "Q_<ch>" per channel (integer 0 ... 100).
// Channel and algorithm names are used as they are.
//
// A thin owner of a NumericTableCSV written continuously: the caller fills one row per step
// (setValue with row = count()) and appends it with writeLastLine(); cells not set hold 0.
// A row is kept only until it is written, so a recording of any length holds one row at most.
// Only the recording's writer thread uses it.
class KVDWriter : public QObject
{
    Q_OBJECT
public:
    explicit KVDWriter(QObject *parent = nullptr);
    ~KVDWriter() override;

    // Builds the columns and, for a non-empty path, creates the file (and its folder) and
    // writes the header line. Without channels nothing is created ("No channels provided").
    void start(const QString &path, const QList<QString> &channels,
        const QList<QString> &algorithms, bool withQuality);

    int count() const; // rows not yet written; 0 without a table
    void setValue(int row, const QString &column, const QVariant &value);
    // Appends the last row to the file and forgets the rows; false without a table or a file.
    bool writeLastLine();
    QString errorString() const; // the system's reason for a failed writeLastLine()
    bool stopWriting(); // false without a table or without a file
    QString path() const { return m_path; }

private:
    std::unique_ptr<NumericTableCSV> m_table;
    QString m_path;
};
