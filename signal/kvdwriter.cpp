/*
 * Builds the column list of a KVD table from channel and algorithm names, gives each column a
 * number format, and hands the table to a NumericTableCSV that writes one text row at a time.
 * start must run first: until it creates the table, the other methods do nothing and report 0,
 * false or an empty text. Each writeLastLine drops the table's rows afterwards, so the next row is
 * again row 0.
 */
#include "signal/kvdwriter.h"

#include "signal/numerictablecsv.h"
#include "signal/signallog.h"

KVDWriter::KVDWriter(QObject *parent)
    : QObject(parent)
{ }

KVDWriter::~KVDWriter() = default;

void KVDWriter::start(const QString &path, const QList<QString> &channels,
    const QList<QString> &algorithms, bool withQuality)
{
    // Returns before anything changes: the path and any table from an earlier start stay as they
    // were.
    if (channels.isEmpty()) {
        qCDebug(lcSignal) << "No channels provided";
        return;
    }
    m_path = path;

    static const QList<QString> perChannel {QStringLiteral("alpha"), QStringLiteral("beta"),
        QStringLiteral("gamma"), QStringLiteral("delta"), QStringLiteral("theta"),
        QStringLiteral("spectrum_power")};
    static const QList<QString> common {QStringLiteral("meditation"),
        QStringLiteral("meditation_thr_min"), QStringLiteral("meditation_thr_max"),
        QStringLiteral("concentration"), QStringLiteral("concentration_thr_min"),
        QStringLiteral("concentration_thr_max"), QStringLiteral("spectrum_power")};

    QList<QString> columns {QStringLiteral("timestamp")};
    for (const QString &channel : channels)
        for (const QString &name : perChannel)
            columns.append(name + u'_' + channel);
    columns += common;
    columns += algorithms;

    m_table = std::make_unique<NumericTableCSV>();
    m_table->setCellFormat(0, NumericTableCSV::CellNumberFormat_Int64);
    // Every column built so far, all but the timestamp, gets two decimals; the quality columns are
    // appended after this loop with their own integer format.
    for (int c = 1; c < columns.size(); ++c)
        m_table->setCellFormat(c, NumericTableCSV::CellNumberFormat_Double_2precision);
    if (withQuality) {
        for (const QString &channel : channels) {
            // The format is set at the index the column is about to take: one channel and no
            // algorithms give 1 + 6 + 7 = 14 columns, so "Q_<ch>" lands at index 14.
            m_table->setCellFormat(int(columns.size()), NumericTableCSV::CellNumberFormat_Int8);
            columns.append(QStringLiteral("Q_") + channel);
        }
    }
    m_table->setHeaders(columns);
    if (!path.isEmpty())
        m_table->startContinuousRecord(path, true);
}

int KVDWriter::count() const
{
    return m_table ? m_table->count() : 0;
}

void KVDWriter::setValue(int row, const QString &column, const QVariant &value)
{
    if (m_table)
        m_table->setValue(row, column, value);
}

bool KVDWriter::writeLastLine()
{
    if (!m_table)
        return false;
    const bool written = m_table->writeLastLine();
    // Cleared whether or not the write succeeded, so count() falls back to 0 and a failed row is
    // not written a second time.
    m_table->resetValues();
    return written;
}

QString KVDWriter::errorString() const
{
    return m_table ? m_table->continuousError() : QString();
}

bool KVDWriter::stopWriting()
{
    return m_table && m_table->stopWriting();
}
